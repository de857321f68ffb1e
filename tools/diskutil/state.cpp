/*
 * Keeps the disk tool's state as JSON in one file under state_folder. to_text and from_text
 * convert a State to and from that text. Locked::open takes an exclusive flock on a lock file
 * beside the state file and then reads the state, so a caller reads, changes state() and calls
 * save while holding the lock. save writes the whole state to a temporary file, flushes it and
 * renames it over the state file, so a reader finds either the old text or the new text, never a
 * part. Changes that are not saved are lost when the Locked goes.
 */
#include "tools/diskutil/state.hpp"

#include "platform/files.hpp"
#include "platform/json.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessal_diskutil {

namespace json = tessal_platform::json;

namespace {

// Indexed by the enum's numeric value, so the order must match Phase and FaultKind. from_text
// searches these same tables, so each name read back maps to the same enumerator.
const char* const phase_names[] = {"attaching", "attached", "ejected"};
const char* const fault_names[] = {"hang", "fail", "print", "uuid", "clone", "unidentified", "stay-listed"};

// An absent process is written as JSON null, which process_of reads back as nullopt because null
// is not an object.
json::Ordered process_json(const std::optional<ProcessId>& p) {
    if (!p) return nullptr;
    return json::Ordered{{"pid", p->pid}, {"start", p->start}};
}

std::optional<ProcessId> process_of(const json::Value& v) {
    if (!v.is_object()) return std::nullopt;
    // Missing keys fall back to 0 here instead of failing the whole read, unlike the disk fields
    // read with at().
    return ProcessId{v.value("pid", 0), v.value("start", 0ULL)};
}

std::string state_file() { return std::string(state_folder) + "/state.json"; }

}  // namespace

// Returns the first record with that number, or nullptr. The pointer lasts only until disks is
// next resized or erased from.
Disk* State::find(int number) {
    for (auto& disk : disks)
        if (disk.number == number) return &disk;
    return nullptr;
}

std::string to_text(const State& state) {
    json::Ordered disks = json::Ordered::array();
    for (const auto& d : state.disks) {
        disks.push_back(json::Ordered{
            {"number", d.number},           {"image", d.image},
            {"name", d.name},               {"fixed", d.fixed},
            {"whole_disk", d.whole_disk},   {"loop", d.loop},
            {"mount_point", d.mount_point}, {"made_folder", d.made_folder},
            {"read_only", d.read_only},     {"daemon", process_json(d.daemon)},
            {"phase", phase_names[static_cast<int>(d.phase)]},
            {"attacher", process_json(d.attacher)},
            {"owner", process_json(d.owner)},
        });
        // Written only when a check ran, and read as absent otherwise, so
        // that older builds of the stand-in sharing this file still read it.
        if (!d.check.empty()) {
            disks.back()["check"] = d.check;
            disks.back()["check_output"] = d.check_output;
        }
    }
    json::Ordered faults = json::Ordered::array();
    for (const auto& f : state.faults) {
        faults.push_back(json::Ordered{{"verb", f.verb},
                                       {"disk", f.disk},
                                       {"from", f.from},
                                       {"calls", f.calls},
                                       {"caller", f.caller},
                                       {"kind", fault_names[static_cast<int>(f.kind)]},
                                       {"argument", f.argument}});
    }
    // Dumped with a one-space indent and a trailing newline, giving a multi-line file.
    return json::Ordered{{"disks", disks}, {"faults", faults}}.dump(1) + "\n";
}

std::optional<State> from_text(const std::string& text) {
    auto root = json::parse(text);
    // Text that does not parse, or whose root is not an object, is rejected before any field is
    // read. An object without "disks" or "faults" reads as an empty list of each.
    if (!root || !root->is_object()) return std::nullopt;
    State state;
    try {
        for (const auto& d : root->value("disks", json::Value::array())) {
            Disk disk;
            // at() and get<>() throw on a missing key or a wrong type. The catch below turns that
            // into nullopt, so one bad record rejects the whole file, not just that disk.
            disk.number = d.at("number").get<int>();
            disk.image = d.at("image").get<std::string>();
            disk.name = d.at("name").get<std::string>();
            disk.fixed = d.at("fixed").get<bool>();
            disk.whole_disk = d.at("whole_disk").get<bool>();
            disk.loop = d.at("loop").get<std::string>();
            disk.mount_point = d.at("mount_point").get<std::string>();
            disk.made_folder = d.at("made_folder").get<bool>();
            disk.read_only = d.at("read_only").get<bool>();
            disk.daemon = process_of(d.at("daemon"));
            const auto phase = d.at("phase").get<std::string>();
            // A phase name not in the table leaves the Disk default, Attaching.
            for (int i = 0; i < 3; ++i)
                if (phase == phase_names[i]) disk.phase = static_cast<Phase>(i);
            disk.attacher = process_of(d.at("attacher"));
            disk.owner = process_of(d.at("owner"));
            // Read with a default so records written without these keys, as to_text does when no
            // check ran, read as an empty check.
            disk.check = d.value("check", std::string());
            disk.check_output = d.value("check_output", std::string());
            state.disks.push_back(std::move(disk));
        }
        for (const auto& f : root->value("faults", json::Value::array())) {
            Fault fault;
            fault.verb = f.at("verb").get<std::string>();
            fault.disk = f.at("disk").get<int>();
            fault.from = f.at("from").get<std::uint32_t>();
            fault.calls = f.at("calls").get<std::uint32_t>();
            fault.caller = f.at("caller").get<pid_t>();
            const auto kind = f.at("kind").get<std::string>();
            // A kind name not in the table leaves the Fault default, Fail.
            for (int i = 0; i < 7; ++i)
                if (kind == fault_names[i]) fault.kind = static_cast<FaultKind>(i);
            fault.argument = f.at("argument").get<std::string>();
            state.faults.push_back(std::move(fault));
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return state;
}

std::expected<Locked, std::string> Locked::open() {
    // EEXIST is accepted so every run after the first reuses the folder.
    if (::mkdir(state_folder, 0755) != 0 && errno != EEXIST)
        return std::unexpected(std::string("cannot make ") + state_folder);
    auto lock = tessal_platform::open_file(std::string(state_folder) + "/lock", O_RDWR | O_CREAT, 0644);
    if (!lock) return std::unexpected("cannot open the state lock: " + lock.error().text());
    // flock blocks until every other holder has let go. A signal that interrupts the wait only
    // restarts it.
    while (::flock(lock->get(), LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected("cannot lock the state: " + tessal_platform::os_error_text(errno));
    }
    State state;
    std::ifstream in(state_file());
    // A missing state file is an empty state. A file that exists but does not parse is an error,
    // so every verb fails until the file is fixed or removed.
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        auto read = from_text(text.str());
        if (!read) return std::unexpected(state_file() + " is not a state file");
        state = std::move(*read);
    }
    return Locked(std::move(*lock), std::move(state));
}

std::expected<void, std::string> Locked::save() {
    const std::string final_name = state_file();
    // One shared temporary name is enough because save runs only while this object holds the
    // exclusive lock.
    const std::string temporary = final_name + ".new";
    {
        auto fd = tessal_platform::open_file(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!fd) return std::unexpected("cannot write the state: " + fd.error().text());
        const std::string text = to_text(state_);
        std::size_t done = 0;
        // write may take fewer bytes than asked, so the loop continues from `done` until the whole
        // text is out. A write of zero bytes is treated as a failure so the loop cannot spin.
        while (done < text.size()) {
            const ssize_t n = ::write(fd->get(), text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::unexpected("cannot write the state: " + tessal_platform::os_error_text(errno));
            done += static_cast<std::size_t>(n);
        }
        // Flushed before the rename so the new name never points at text that has not reached the
        // disk.
        if (auto flushed = tessal_platform::full_flush(fd->get()); !flushed)
            return std::unexpected("cannot flush the state: " + flushed.error().text());
    }
    // Renaming within one folder replaces the state file in a single step. When any earlier step
    // fails, the old state file is left as it was.
    if (::rename(temporary.c_str(), final_name.c_str()) != 0)
        return std::unexpected("cannot replace the state: " + tessal_platform::os_error_text(errno));
    return {};
}

}  // namespace tessal_diskutil
