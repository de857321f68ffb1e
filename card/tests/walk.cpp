// A test fixture, not the publish engine: prints a plan's canonical bytes,
// creates and appends journals, and walks one plan onto a mounted card in the
// order of the journal's records, announcing each step on standard output
// and waiting for a line on standard input before it goes on, so that a test
// can kill it at any step.
//
//   tessal-card-walk canonical < PLAN          the canonical bytes, a line feed, the id
//   tessal-card-walk create JOURNALS < PLAN    creates the journal ("journal-new" is announced)
//   tessal-card-walk append JOURNALS ID < RECORDS
//                                              one record's JSON a line; prints "next N"
//   tessal-card-walk walk JOURNALS MOUNT PLANFILE
//                                              announces: start, journal-new, created, run,
//                                              precondition, then per target staging, half,
//                                              written, staged, cleaned, publishing, renamed,
//                                              published, flushed, read_back; then done
#include "card/journal/store.hpp"
#include "card/plan/compile.hpp"
#include "card/publish/medium.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"
#include "platform/rename.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

namespace journal = tessal_card::journal;
namespace plan = tessal_card::plan;
namespace event = journal::record::event;
using tessal_card::publish::medium::CardRoot;

// Every failure ends the process with status 1 and a line on standard error, so a test can tell a
// failed walk from a stop, which walk reports with status 2, and from success at 0.
[[noreturn]] void die(const std::string& why) {
    std::cerr << "error " << why << "\n";
    std::exit(1);
}

// Says where the walk stands and waits for the go-ahead; goes on at once
// when nobody listens.
void announce(const char* step) {
    // The flush matters: the driving test reads this line through a pipe and would otherwise wait
    // on a buffered step while the walk waits for its go-ahead.
    std::cout << step << "\n" << std::flush;
    std::string line;
    // Whatever the line says is ignored; only its arrival counts.
    std::getline(std::cin, line);
}

// Reads the stream to its end into one string, binary bytes included.
std::string slurp(std::istream& in) { return {std::istreambuf_iterator<char>(in), {}}; }

// Parses a plan from its JSON text; a plan that does not parse ends the process with the parser's
// message.
plan::types::WritePlan plan_from(const std::string& text) {
    auto plan = plan::types::read_plan(std::string_view(text));
    if (!plan) die(plan.error().message);
    return std::move(*plan);
}

// Opens the journal folder or ends the process; every mode but canonical starts here.
journal::store::JournalStore store_at(const std::string& folder) {
    auto store = journal::store::JournalStore::open(folder);
    if (!store) die(store.error().text());
    return std::move(*store);
}

// A File content is read whole from its path when the walk reaches it; any other content is taken
// as hex-encoded Bytes and decoded, and hex that does not decode ends the process.
std::string bytes_of(const plan::types::Content& content) {
    if (const auto* file = std::get_if<plan::types::content::File>(&content)) {
        std::ifstream in(file->path, std::ios::binary);
        if (!in) die("cannot read " + file->path);
        return slurp(in);
    }
    auto bytes = plan::compile::from_hex(std::get<plan::types::content::Bytes>(content).hex);
    if (!bytes) die("the plan's settings bytes are not hex");
    return *bytes;
}

// Turns the card's digest of a name into the plan's Expected form so it compares directly with a
// target's expected state: no digest means absent, otherwise the size and SHA-256 found; a failed
// digest ends the process.
plan::types::Expected found_at(const CardRoot& root, const std::string& name) {
    auto digest = root.digest(name);
    if (!digest) die("digest " + name + ": " + digest.error().text());
    if (!*digest) return plan::types::Expected::absent();
    return plan::types::Expected::of((*digest)->bytes, (*digest)->sha256);
}

// Loops because write may accept fewer bytes than asked; each pass drops what was written. A zero
// or negative return ends the process, which is where a pulled card shows up.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) die("write to the card failed");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Each journal record is appended before its step is announced, so a kill right after an
// announcement leaves that step's record in the journal, and records of intent such as Staging and
// Publishing come before the card is touched.
int walk(const std::string& journals, const std::string& mount, const std::string& plan_file) {
    std::ifstream in(plan_file, std::ios::binary);
    const auto plan = plan_from(slurp(in));
    const auto store = store_at(journals);
    // An error from the store's check against the mount ends the walk before the card root is
    // opened or any journal exists.
    if (auto off = store.ensure_off(mount); !off) die(off.error().text());
    auto root = CardRoot::open(mount);
    if (!root) die(root.error().text());

    announce("start");
    // The hook runs inside create, so the test can kill the walk while the journal-new file exists
    // and before create completes.
    journal::store::detail::creation_hook = [] { announce("journal-new"); };
    auto created = store.create(plan);
    if (!created) die(created.error().text());
    auto& log = *created;
    auto append = [&](const journal::record::Record& r, const char* step) {
        if (auto appended = log.append(r); !appended) die(appended.error().text());
        announce(step);
    };
    announce("created");

    // Six random bytes make the run's token, which goes into the Run record and into every
    // temporary's name, keeping one run's temporaries apart from another's.
    std::array<std::uint8_t, 6> random{};
    if (!tessal_platform::fill_random(random)) die("no random bytes");
    const auto token = plan::slot::Token::from_bytes(random);
    append(event::Run{1, token}, "run");

    // Two checks come before anything is written: every target must look as the plan expects, and
    // every file the plan leaves untouched must be present with its planned SHA-256; each mismatch
    // is recorded with what was found, a missing untouched file as no hash.
    event::Precondition precondition{1, {}, {}};
    for (const auto& target : plan.targets) {
        auto found = found_at(*root, target.target.file_name());
        if (found != target.expected) precondition.changed.push_back({target.target, target.expected, found});
    }
    for (const auto& [target, sha256] : plan.untouched_targets()) {
        auto found = found_at(*root, target.file_name());
        if (!found.present || found.present->sha256 != sha256)
            precondition.untouched.push_back(
                {target.file_name(), sha256, found.present ? std::optional(found.present->sha256) : std::nullopt});
    }
    // The precondition record is appended whatever it shows; a failed one is followed by Stopped
    // and exit status 2 with the card untouched.
    const bool go_on = precondition.changed.empty() && precondition.untouched.empty();
    append(precondition, "precondition");
    if (!go_on) {
        append(event::Stopped{1, "the card changed"}, "stopped");
        return 2;
    }

    for (const auto& target : plan.targets) {
        const auto t = target.target;
        // Slot targets stage as a WAV named by slot code and token, the settings target as a text
        // file named by the token alone; slot code X and token T give tessal-tmp-X-T.wav.
        const std::string temp = t.slot() ? fmt::format("tessal-tmp-{}-{}.wav", t.slot()->code(), token.text())
                                          : fmt::format("tessal-tmp-options-{}.txt", token.text());
        // Content is loaded before the Staging record, so an unreadable source file ends the walk
        // before the journal names a temporary.
        const std::string bytes = bytes_of(target.new_file.content);
        append(event::Staging{1, t, temp}, "staging");
        // O_EXCL makes the create fail rather than reuse an existing file of the same name.
        auto file = tessal_platform::open_at(root->fd(), temp, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (!file) die("create " + temp + ": " + file.error().text());
        // Writing in two halves with an announcement between lets the test kill the walk while the
        // temporary holds only its first bytes; a 70000-byte reel is written as 35000 then 35000,
        // and an odd size puts the extra byte in the second half.
        const std::size_t half = bytes.size() / 2;
        write_all(file->get(), std::string_view(bytes).substr(0, half));
        announce("half");
        write_all(file->get(), std::string_view(bytes).substr(half));
        // The file is fully flushed and closed before Staged records its size and hash, so the
        // record never claims bytes the card may not yet hold.
        if (!tessal_platform::full_flush(file->get())) die("flush " + temp);
        file->reset();
        announce("written");
        append(event::Staged{1, t, temp, bytes.size(), plan::types::Sha256::of(bytes)}, "staged");
        // sidecar records whether a file named "._" plus the temporary's name was removed; a
        // failed unlink is not an error. The root is then flushed so the removal reaches the card
        // before Cleaned is appended.
        const bool sidecar = ::unlinkat(root->fd(), ("._" + temp).c_str(), 0) == 0;
        if (!tessal_platform::full_flush(root->fd())) die("flush the root");
        append(event::Cleaned{1, t, temp, sidecar}, "cleaned");
        // The target is checked again just before the rename, since the card may have changed
        // after the precondition; a mismatch stops the walk with status 2 and leaves the temporary
        // in place.
        if (found_at(*root, t.file_name()) != target.expected) {
            append(event::Stopped{1, t.file_name() + " changed"}, "stopped");
            return 2;
        }
        // A target the plan expects to exist is replaced with renameat, which overwrites; a new
        // one goes through rename_exclusive. The Publishing record carries this mode and is
        // written before the rename.
        const auto mode = target.expected.present ? journal::record::Mode::Replace : journal::record::Mode::Exclusive;
        append(event::Publishing{1, t, temp, mode}, "publishing");
        if (mode == journal::record::Mode::Replace) {
            if (::renameat(root->fd(), temp.c_str(), root->fd(), t.file_name().c_str()) != 0) die("rename " + temp);
        } else if (!tessal_platform::rename_exclusive(root->fd(), temp, root->fd(), t.file_name())) {
            die("rename " + temp);
        }
        announce("renamed");
        append(event::Published{1, t}, "published");
        // Published is appended after the rename but before the root flush, and Flushed only after
        // it, so the journal tells a rename that happened from one known to be on the card.
        if (!tessal_platform::full_flush(root->fd())) die("flush the root");
        append(event::Flushed{1, t}, "flushed");
        // The name is digested again and must match the planned size and hash; a mismatch is
        // recorded in ReadBack and ends the walk with status 2 before any later target.
        auto back = found_at(*root, t.file_name());
        const bool matches = back == plan::types::Expected::of(target.new_file.size, target.new_file.sha256);
        append(event::ReadBack{1, t, back.present ? std::optional(back.present->sha256) : std::nullopt, matches},
               "read_back");
        if (!matches) return 2;
    }
    // Written is appended only once every target has read back correctly; "done" is printed
    // without waiting for a reply.
    append(event::Written{1}, "written_all");
    std::cout << "done\n" << std::flush;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Each mode is chosen by its exact argument count as well as its name; anything else falls
    // through to the usage message and status 1.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "canonical") {
        const auto plan = plan_from(slurp(std::cin));
        auto bytes = plan.canonical();
        if (!bytes) die(bytes.error().message);
        // The second line is the SHA-256 of the canonical bytes, the identifier the append mode
        // takes.
        std::cout << *bytes << "\n" << plan::types::Sha256::of(*bytes).to_hex() << "\n";
        return 0;
    }
    if (args.size() == 2 && args[0] == "create") {
        const auto store = store_at(args[1]);
        const auto plan = plan_from(slurp(std::cin));
        // The same hook as in walk, so a test can kill create mode while the journal-new file
        // exists.
        journal::store::detail::creation_hook = [] { announce("journal-new"); };
        auto created = store.create(plan);
        if (!created) die(created.error().text());
        std::cout << "created " << created->path().string() << "\n";
        return 0;
    }
    if (args.size() == 3 && args[0] == "append") {
        const auto store = store_at(args[1]);
        auto id = plan::types::Sha256::from_hex(args[2]);
        if (!id) die("not a plan identifier: " + args[2]);
        // Appending needs an existing journal for this identifier; reopen fails otherwise and ends
        // the process.
        auto reopened = store.reopen(*id);
        if (!reopened) die(reopened.error().text());
        std::string line;
        // Each input line is one record: parsed as strict JSON, read as a record, then appended;
        // the first bad line ends the process, and the lines before it stay appended.
        while (std::getline(std::cin, line)) {
            auto value = plan::strict::parse(line);
            if (!value) die(value.error().message);
            auto record = journal::record::read(*value);
            if (!record) die(record.error().message);
            if (auto appended = reopened->journal.append(*record); !appended) die(appended.error().text());
        }
        // next() is the sequence number the following record would take.
        std::cout << "next " << reopened->journal.next() << "\n";
        return 0;
    }
    if (args.size() == 4 && args[0] == "walk") return walk(args[1], args[2], args[3]);
    die("usage: canonical | create JOURNALS | append JOURNALS ID | walk JOURNALS MOUNT PLANFILE");
}
