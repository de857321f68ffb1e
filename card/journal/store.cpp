/*
 * Keeps one append-only journal file per write plan in a folder, with each line holding a JSON
 * envelope, a tab, the lowercase SHA-256 hex of that JSON and a line feed. `JournalStore::open`
 * fixes the folder's canonical path. `create` writes the plan line under a "journal-new" name and
 * flushes it, then links or renames it to the plan's name. `Journal::append` adds one flushed line
 * per record. `read_file` and `read_bytes` verify every complete line before handing back a
 * `JournalRead`, and `reopen` and `of_card` build on that result.
 */
#include "card/journal/store.hpp"

#include "platform/files.hpp"
#include "platform/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessal_card::journal::store {

namespace {

namespace fs = std::filesystem;
namespace strict = plan::strict;
using tessal_platform::IoError;
using tessal_platform::IoKind;

// The only member names `read_envelope` accepts; any other key fails with an unknown-field message
// that becomes the damage reason.
constexpr std::array<std::string_view, 2> envelope_names = {"seq", "record"};

JournalError damaged(std::uint64_t line, std::string reason) {
    return JournalError{error::Damaged{line, std::move(reason)}};
}

JournalError io_error(const fs::path& path, IoError error) {
    return JournalError{error::Io{path.string(), std::move(error)}};
}

// Writes every byte, repeating short and interrupted writes.
std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        // A write of zero bytes is reported as an error instead of retried, so the loop cannot
        // spin without making progress.
        if (n == 0) return std::unexpected(IoError{IoKind::WriteZero, "failed to write whole buffer"});
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Appends the checksum and the line feed to the envelope at `start`.
void seal(std::string& out, std::size_t start) {
    // The checksum covers only the bytes from `start` on, so each line's sum depends on its own
    // JSON and not on the lines already in `out`.
    const auto sum = tessal_platform::sha256(std::string_view(out).substr(start));
    out += '\t';
    tessal_platform::append_hex(out, sum);
    out += '\n';
}

bool lowercase_hex(std::string_view text) {
    // An empty string passes, since `all_of` over no characters is true; `writable` checks for
    // exactly 64 characters first.
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A plan this build writes: its format and schema, a well-formed card-set
// digest, and targets in strictly ascending order.
bool writable(const WritePlan& plan) {
    // Both must equal this build's constants exactly, so older and newer plans are both refused
    // here.
    if (plan.format != plan::types::plan_format || plan.schema != plan::types::plan_schema) return false;
    if (plan.card_set.digest.size() != 64 || !lowercase_hex(plan.card_set.digest)) return false;
    // Strictly ascending also rules out two equal targets; a plan with zero or one target passes
    // this loop untouched.
    for (std::size_t i = 1; i < plan.targets.size(); ++i)
        if (!(plan.targets[i - 1].target < plan.targets[i].target)) return false;
    return true;
}

// The schema of a plan line written by a newer build, when line 1 is one.
std::optional<std::uint64_t> newer_schema(std::string_view json) {
    // A loose parse that ignores unknown fields, so a plan whose members this build does not know
    // can still be recognised as newer.
    auto value = tessal_platform::json::parse(json);
    if (!value || !value->is_object()) return std::nullopt;
    auto record = value->find("record");
    if (record == value->end() || !record->is_object()) return std::nullopt;
    auto plan = record->find("plan");
    auto event = record->find("event");
    if (plan == record->end() || !plan->is_object() || event == record->end() || *event != "plan")
        return std::nullopt;
    auto schema = plan->find("schema");
    auto format = plan->find("format");
    if (schema == plan->end() || !schema->is_number_unsigned() || format == plan->end() ||
        *format != plan::types::plan_format)
        return std::nullopt;
    const auto number = schema->get<std::uint64_t>();
    // Only schema 2 or more counts as newer; a lower number falls through to the strict read and
    // its own error.
    if (number < 2) return std::nullopt;
    return number;
}

struct Envelope {
    std::uint64_t seq = 0;
    Record record;
};

strict::Read<Envelope> read_envelope(std::string_view json) {
    // The strict reader refuses unknown members, reports missing ones through `result`, and its
    // message becomes the `Damaged` reason for the line.
    auto value = strict::parse(json);
    if (!value) return std::unexpected(value.error());
    auto m = strict::Members::of(*value, "struct Envelope", envelope_names);
    if (!m) return std::unexpected(m.error());
    Envelope out;
    m->need("seq", out.seq, strict::u64);
    m->need("record", out.record, record::read);
    return m->result(std::move(out));
}

bool is_journal_name(std::string_view name) {
    const auto dot = name.rfind('.');
    // "x.journal" matches, but ".journal" (dot at 0) and "x.journal-new" (suffix longer than
    // "journal") do not.
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "journal";
}

// Whether `inner` lies at or below `outer`, compared component by component.
bool lies_below(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    // Components are compared whole, so "/Volumes/AB/j" does not lie below "/Volumes/A": "AB"
    // differs from "A".
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        // `std::filesystem` yields an empty final element for a path ending in a separator;
        // skipping it keeps "/a/" equal in effect to "/a".
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

}  // namespace

JournalError JournalError::io(const fs::path& path, int err) { return io_error(path, IoError::from_errno(err)); }

std::string JournalError::text() const {
    // Each alternative of the variant has its own sentence; the last branch serves
    // `error::Encode`.
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, error::Io>)
                return fmt::format("journal {}: {}", e.path, e.error.text());
            else if constexpr (std::is_same_v<E, error::Damaged>)
                return fmt::format("the journal is damaged at line {}: {}", e.line, e.reason);
            else if constexpr (std::is_same_v<E, error::Exists>)
                return fmt::format("a journal for this plan exists: {}", e.path);
            else if constexpr (std::is_same_v<E, error::NeverStarted>)
                return fmt::format("the plan was never started (its journal {} holds no plan)", e.path);
            else if constexpr (std::is_same_v<E, error::OnCard>)
                return fmt::format("the journal folder {} is on the card being written; it must be on the Mac", e.path);
            else
                return fmt::format("the plan could not be encoded: {}", e.message);
        },
        value);
}

std::expected<void, JournalError> append_line(std::string& out, std::uint64_t seq, const Record& record) {
    const std::size_t start = out.size();
    out += "{\"seq\":";
    fmt::format_to(std::back_inserter(out), "{}", seq);
    out += ",\"record\":";
    if (auto written = record::write(out, record); !written) {
        // Cuts off the partial envelope so that `out` ends at a whole line again when encoding
        // fails.
        out.resize(start);
        return std::unexpected(JournalError{error::Encode{written.error().message}});
    }
    out += '}';
    seal(out, start);
    return {};
}

std::expected<std::string, JournalError> line(std::uint64_t seq, const Record& record) {
    std::string out;
    if (auto made = append_line(out, seq, record); !made) return std::unexpected(made.error());
    return out;
}

std::expected<void, JournalError> Journal::append(const Record& record) {
    std::string bytes;
    // The line is built whole before anything is written, so an encoding failure touches nothing
    // on disk.
    if (auto made = append_line(bytes, next_, record); !made) return made;
    // A short write can leave bytes without their final line feed; a later read counts them as a
    // torn tail, and `reopen` cuts them off.
    if (auto written = write_all(file_.get(), bytes); !written) return std::unexpected(io_error(path_, written.error()));
    if (auto flushed = tessal_platform::full_flush(file_.get()); !flushed)
        return std::unexpected(JournalError::io(path_, flushed.error().code));
    // Advanced only after the write and the flush both succeed, so a failed append leaves the next
    // sequence number unchanged (the full-disk test checks this).
    ++next_;
    return {};
}

std::expected<JournalRead, JournalError> read_file(const fs::path& path, const std::optional<Sha256>& expected_id) {
    auto fd = tessal_platform::open_file(path, O_RDONLY);
    if (!fd) return std::unexpected(JournalError::io(path, fd.error().code));
    // One byte past the largest allowed journal: a file of exactly 16777216 bytes reads whole, and
    // a bigger one stops at 16777217, which `read_bytes` refuses.
    constexpr std::size_t limit = largest_journal + 1;
    std::string bytes;
    struct stat st{};
    if (::fstat(fd->get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, limit));
    std::size_t used = 0;
    while (used < limit) {
        // The buffer grows by doubling from 64 KiB (65536, 131072, ...) up to `limit`, so an
        // endless source such as /dev/zero stops after `limit` bytes.
        if (bytes.size() == used) bytes.resize(std::min(limit, std::max<std::size_t>(used * 2, 65536)));
        const ssize_t n = ::read(fd->get(), bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(JournalError::io(path, errno));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
    // Closes the file before parsing, so it is not held open while the lines are checked.
    fd->reset();
    return read_bytes(bytes, path, expected_id);
}

std::expected<JournalRead, JournalError> read_bytes(std::string_view bytes, const fs::path& path,
                                                    const std::optional<Sha256>& expected_id) {
    if (bytes.size() > largest_journal)
        return std::unexpected(damaged(0, fmt::format("larger than {} bytes", largest_journal)));
    const std::size_t last_feed = bytes.rfind('\n');
    // An empty file, or one whose only line never got its line feed, holds no plan and counts as
    // never started, not as damaged.
    if (last_feed == std::string_view::npos) return std::unexpected(JournalError{error::NeverStarted{path.string()}});

    std::optional<WritePlan> plan;
    std::vector<Record> records;
    std::uint64_t number = 0;
    // Only lines up to the last line feed are checked; any bytes after it are a torn tail and are
    // never parsed, even if they are not JSON.
    for (std::size_t start = 0; start <= last_feed;) {
        const std::size_t end = bytes.find('\n', start);
        const std::string_view text = bytes.substr(start, end - start);
        start = end + 1;
        ++number;
        // Splits at the last tab, because JSON may carry tabs as whitespace between its own
        // tokens.
        const std::size_t tab = text.rfind('\t');
        if (text.empty() || tab == std::string_view::npos) return std::unexpected(damaged(number, "no checksum"));
        const std::string_view json = text.substr(0, tab);
        const std::string_view sum = text.substr(tab + 1);
        // The hex must match exactly, so an uppercase checksum fails even though it names the same
        // digest.
        if (sum.size() != 64 || sum != tessal_platform::to_hex(tessal_platform::sha256(json)))
            return std::unexpected(damaged(number, "checksum does not match"));
        if (number == 1) {
            // Checked before the strict read, so a newer plan gets a message naming its schema
            // instead of an unknown-field error.
            if (auto schema = newer_schema(json))
                return std::unexpected(damaged(
                    1, fmt::format("written by a newer Tessal (write plan schema {}); this Tessal reads schema {} "
                                   "and has not changed it",
                                   *schema, plan::types::plan_schema)));
        }
        auto envelope = read_envelope(json);
        if (!envelope) return std::unexpected(damaged(number, envelope.error().message));
        // Line N must carry seq N−1, so the plan line has seq 0; a missing, repeated or reordered
        // line fails here.
        if (envelope->seq != number - 1) return std::unexpected(damaged(number, "out of sequence"));
        if (auto* plan_record = std::get_if<record::event::Plan>(&envelope->record)) {
            if (plan) return std::unexpected(damaged(number, "a second plan"));
            if (!writable(plan_record->plan))
                return std::unexpected(damaged(number, "the plan is not one this build writes"));
            plan = std::move(plan_record->plan);
        } else {
            // Any record ahead of the plan is refused, which is why `plan` is always set when the
            // loop ends.
            if (!plan) return std::unexpected(damaged(number, "the first record is not the plan"));
            records.push_back(std::move(envelope->record));
        }
    }
    JournalRead read;
    // Example: with 300 bytes and the last line feed at index 279, `valid_len` is 280 and `torn`
    // is true.
    read.torn = last_feed + 1 != bytes.size();
    read.valid_len = last_feed + 1;
    // The identifier is computed again from the plan that was read, not taken from the file name.
    auto id = plan->id();
    if (!id) return std::unexpected(JournalError{error::Encode{id.error().message}});
    if (expected_id && *expected_id != *id)
        return std::unexpected(damaged(1, "the plan is not the one this journal is named for"));
    read.id = *id;
    read.plan = std::move(*plan);
    read.records = std::move(records);
    return read;
}

std::expected<JournalStore, JournalError> JournalStore::open(const fs::path& folder) {
    std::error_code ec;
    // Missing parents are created too; an existing regular file on the way makes this fail with
    // `Io`.
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(JournalError::io(folder, ec.value()));
    // The canonical path resolves symbolic links, so the path comparison in `ensure_off` sees
    // where the folder really lies.
    auto canonical = fs::canonical(folder, ec);
    if (ec) return std::unexpected(JournalError::io(folder, ec.value()));
    return JournalStore(std::move(canonical));
}

fs::path JournalStore::path_of(const Sha256& id) const { return path_ / (id.to_hex() + ".journal"); }

std::expected<void, JournalError> JournalStore::ensure_off(const fs::path& card_mount) const {
    struct stat card{};
    if (::stat(card_mount.c_str(), &card) != 0) return std::unexpected(JournalError::io(card_mount, errno));
    struct stat folder{};
    if (::stat(path_.c_str(), &folder) != 0) return std::unexpected(JournalError::io(path_, errno));
    std::error_code ec;
    const auto canonical = fs::canonical(card_mount, ec);
    if (ec) return std::unexpected(JournalError::io(card_mount, ec.value()));
    // The whole device number: a 32-bit cut could make two devices look alike.
    if (folder.st_dev == card.st_dev || lies_below(path_, canonical))
        return std::unexpected(JournalError{error::OnCard{path_.string()}});
    return {};
}

std::expected<bool, JournalError> JournalStore::may_create(const fs::path& journal, const Sha256& id) const {
    auto read = read_file(journal, id);
    // A journal that verifies already exists and is never replaced.
    if (read) return std::unexpected(JournalError{error::Exists{journal.string()}});
    if (const auto* io = read.error().as<error::Io>()) {
        // No file at all: the caller creates the name by linking.
        if (io->error.kind == IoKind::NotFound) return false;
        return std::unexpected(read.error());
    }
    // A file without a complete line holds no plan and may be renamed over.
    if (read.error().as<error::NeverStarted>()) return true;
    // A damaged file that has at least one line counts as existing too, so its bytes are kept.
    return std::unexpected(JournalError{error::Exists{journal.string()}});
}

std::expected<Journal, JournalError> JournalStore::create(const WritePlan& plan) const {
    auto canonical = plan.canonical();
    if (!canonical) return std::unexpected(JournalError{error::Encode{canonical.error().message}});
    const Sha256 id = Sha256::of(*canonical);
    const fs::path final_path = path_of(id);
    // Checked before anything is written, so an existing journal leaves no "journal-new" file
    // behind.
    if (auto may = may_create(final_path, id); !may) return std::unexpected(may.error());

    const fs::path new_path = path_ / (id.to_hex() + ".journal-new");
    // `O_TRUNC` empties any earlier "journal-new" left by a failed attempt, so it is reused from
    // zero.
    auto file = tessal_platform::open_file(new_path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!file) return std::unexpected(JournalError::io(new_path, file.error().code));
    // The same bytes as `line(0, Plan{plan})`, without copying the plan.
    std::string first = "{\"seq\":0,\"record\":{\"event\":\"plan\",\"plan\":";
    first += *canonical;
    first += "}}";
    seal(first, 0);
    if (auto written = write_all(file->get(), first); !written)
        return std::unexpected(io_error(new_path, written.error()));
    if (auto flushed = tessal_platform::full_flush(file->get()); !flushed)
        return std::unexpected(JournalError::io(new_path, flushed.error().code));
    if (detail::creation_hook) detail::creation_hook();

    // Checked again because the final name may have changed since the first check; `link` below
    // still fails with `EEXIST` if a file appears in between.
    auto may = may_create(final_path, id);
    if (!may) return std::unexpected(may.error());
    if (*may) {
        if (::rename(new_path.c_str(), final_path.c_str()) != 0)
            return std::unexpected(JournalError::io(final_path, errno));
    } else {
        // `link` never replaces an existing name, unlike `rename`; "journal-new" is unlinked only
        // after the link succeeds.
        if (::link(new_path.c_str(), final_path.c_str()) != 0) {
            if (errno == EEXIST) return std::unexpected(JournalError{error::Exists{final_path.string()}});
            return std::unexpected(JournalError::io(final_path, errno));
        }
        if (::unlink(new_path.c_str()) != 0) return std::unexpected(JournalError::io(new_path, errno));
    }
    // Flushes the folder so the new name itself reaches the device, not just the file's bytes.
    if (auto flushed = tessal_platform::full_flush_folder(path_); !flushed)
        return std::unexpected(JournalError::io(path_, flushed.error().code));
    return Journal(final_path, 1, std::move(*file));
}

std::expected<Reopened, JournalError> JournalStore::reopen(const Sha256& id) const {
    const fs::path path = path_of(id);
    // Passing `id` makes a file whose plan is not the one named refuse to reopen.
    auto read = read_file(path, id);
    if (!read) return std::unexpected(read.error());
    auto file = tessal_platform::open_file(path, O_WRONLY | O_APPEND, 0666);
    if (!file) return std::unexpected(JournalError::io(path, file.error().code));
    if (read->torn) {
        // Refuses a length that `off_t` cannot hold before the cast below.
        if (read->valid_len > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
            return std::unexpected(JournalError::io(path, EFBIG));
        // Cuts the torn tail, so the next line starts right after the last verified line feed.
        while (::ftruncate(file->get(), static_cast<off_t>(read->valid_len)) != 0) {
            if (errno != EINTR) return std::unexpected(JournalError::io(path, errno));
        }
        if (auto flushed = tessal_platform::full_flush(file->get()); !flushed)
            return std::unexpected(JournalError::io(path, flushed.error().code));
    }
    const std::uint64_t next = read->records.size() + 1;
    return Reopened{Journal(path, next, std::move(*file)), std::move(*read)};
}

std::expected<CardJournals, JournalError> JournalStore::of_card(std::string_view uuid) const {
    auto folder = tessal_platform::open_folder(path_);
    if (!folder) return std::unexpected(JournalError::io(path_, folder.error().code));
    DIR* dir = ::fdopendir(folder->get());
    if (!dir) return std::unexpected(JournalError::io(path_, errno));
    // After a successful `fdopendir` the descriptor belongs to `dir`, and `closedir` closes it.
    folder->release();
    std::vector<std::string> names;
    for (;;) {
        // `readdir` returns null both at the end and on error; clearing `errno` first tells the
        // two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            const int err = errno;
            ::closedir(dir);
            if (err != 0) return std::unexpected(JournalError::io(path_, err));
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
        // At most `most_entries` names are gathered; entries past that are never looked at.
        if (names.size() == most_entries) {
            ::closedir(dir);
            break;
        }
    }
    CardJournals out;
    for (const auto& name : names) {
        if (!is_journal_name(name)) continue;
        const fs::path path = path_ / name;
        // Read without an expected identifier, so a journal copied under another plan's name still
        // counts by the plan inside it.
        auto read = read_file(path);
        if (!read) {
            // Files that never started are skipped silently; any other failure is reported by
            // path.
            if (!read.error().as<error::NeverStarted>()) out.unreadable.push_back(path.string());
            continue;
        }
        // The UUID must match exactly, so one that differs only in letter case belongs to another
        // card.
        if (read->plan.volume.uuid == uuid) out.journals.push_back(std::move(*read));
    }
    return out;
}

}  // namespace tessal_card::journal::store
