#pragma once
// The write journals on this computer: one append-only file per plan, named by
// the plan's identifier, in the journals folder of the write records. Each
// line is the compact JSON envelope {"seq":N,"record":{...}}, a tab, the
// SHA-256 of that JSON in lowercase hex and a line feed; line 1 carries the
// plan. Every line is flushed to the device before the write goes on, and a
// journal is read back only when every complete line verifies.
//
// The journals folder must never lie on the card being written
// (`JournalStore::ensure_off`).
#include "card/journal/record.hpp"
#include "platform/io_error.hpp"
#include "platform/unique_fd.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessal_card::journal::store {

using plan::slot::Slot;
using plan::types::WritePlan;
using record::Record;
using tessal_store::snapshots::Sha256;

namespace error {
struct Io {
    std::string path;
    tessal_platform::IoError error;
    bool operator==(const Io&) const = default;
};
struct Damaged {
    std::uint64_t line = 0;  // counted from 1; 0 when the whole file is refused
    std::string reason;
    bool operator==(const Damaged&) const = default;
};
struct Exists { std::string path; bool operator==(const Exists&) const = default; };
struct NeverStarted { std::string path; bool operator==(const NeverStarted&) const = default; };
struct OnCard { std::string path; bool operator==(const OnCard&) const = default; };
struct Encode { std::string message; bool operator==(const Encode&) const = default; };
}  // namespace error

struct JournalError {
    std::variant<error::Io, error::Damaged, error::Exists, error::NeverStarted, error::OnCard, error::Encode> value;

    static JournalError io(const std::filesystem::path& path, int err);
    std::string text() const;
    template <class T>
    const T* as() const { return std::get_if<T>(&value); }
    bool operator==(const JournalError&) const = default;
};

// A journal that verified.
struct JournalRead {
    WritePlan plan;
    std::vector<Record> records;  // lines 2 onward
    Sha256 id;                    // of the plan read, computed again
    std::uint64_t valid_len = 0;  // up to and including the last complete line's line feed
    bool torn = false;            // bytes after the last line feed were ignored
};

// The largest journal read; one byte more is read to tell.
inline constexpr std::uint64_t largest_journal = 16'777'216;
// The most folder entries `of_card` looks at.
inline constexpr std::size_t most_entries = 10'000;

// One plan's journal, open for appending; closed when it goes.
class Journal {
public:
    Journal(std::filesystem::path path, std::uint64_t next, tessal_platform::UniqueFd file)
        : path_(std::move(path)), next_(next), file_(std::move(file)) {}

    // One line: written whole, then flushed to the device; only then does
    // `next` advance.
    std::expected<void, JournalError> append(const Record& record);

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t next() const { return next_; }

private:
    std::filesystem::path path_;
    std::uint64_t next_;
    tessal_platform::UniqueFd file_;
};

struct Reopened {
    Journal journal;
    JournalRead read;
};

struct CardJournals {
    std::vector<JournalRead> journals;
    std::vector<std::string> unreadable;  // paths, in listing order
};

// Which slot files, with which SHA-256, this host wrote and read back on a
// card; and the journals that could not be read.
struct WroteOn {
    std::map<Slot, std::set<Sha256>> slots;
    std::vector<std::string> unreadable;
};

class JournalStore {
public:
    // Creates the folder (and its parents) when missing; keeps its canonical path.
    static std::expected<JournalStore, JournalError> open(const std::filesystem::path& folder);

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path path_of(const Sha256& id) const;

    // Refuses a journals folder on the card's device or below its mount path.
    std::expected<void, JournalError> ensure_off(const std::filesystem::path& card_mount) const;
    // false: no file, create by linking; true: a file without a complete
    // line, which may be replaced; else `Exists` or `Io`.
    std::expected<bool, JournalError> may_create(const std::filesystem::path& journal, const Sha256& id) const;
    // The plan's journal with the plan as line 1, made under "journal-new",
    // flushed, then linked (or renamed) to its name; the folder flushed.
    std::expected<Journal, JournalError> create(const WritePlan& plan) const;
    // The plan's journal for appending, with a torn last line cut off.
    std::expected<Reopened, JournalError> reopen(const Sha256& id) const;
    // The verified journals whose plan names the volume UUID.
    std::expected<CardJournals, JournalError> of_card(std::string_view uuid) const;
    std::expected<WroteOn, JournalError> tessal_wrote_on(std::string_view uuid, std::uint64_t media_bytes) const;

private:
    explicit JournalStore(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// The bytes of one line.
std::expected<std::string, JournalError> line(std::uint64_t seq, const Record& record);
// Appends one line to `out`.
std::expected<void, JournalError> append_line(std::string& out, std::uint64_t seq, const Record& record);

// Reads and verifies a journal; with an expected identifier, its plan must be that one.
std::expected<JournalRead, JournalError> read_file(const std::filesystem::path& path,
                                                   const std::optional<Sha256>& expected_id = std::nullopt);
// The same checks on bytes already read (at most `largest_journal` + 1 of them).
std::expected<JournalRead, JournalError> read_bytes(std::string_view bytes, const std::filesystem::path& path,
                                                    const std::optional<Sha256>& expected_id);

namespace detail {
// Called between the flush of a new journal's "journal-new" file and its
// link to the final name; tests stop a process there.
inline void (*creation_hook)() = nullptr;
}  // namespace detail

}  // namespace tessal_card::journal::store
