#pragma once
// The answer of a preview: the diff a profile would make to the settings file
// (nothing is written), or every reason it cannot be applied.
#include "host/protocol/settings/wire.hpp"
#include "host/text.hpp"

#include <cstdint>
#include <variant>
#include <vector>

namespace tessal_host::protocol::settings::wire {

// One named key's line before and after the profile.
struct DiffRow {
    SettingKey key;
    std::uint32_t line = 0;  // counted from 1
    text::Detail before;
    text::Detail after;
    bool changed = false;  // judged on the texts before they were made safe
    bool operator==(const DiffRow&) const = default;
};

// What is wrong with one entry (tag `problem`).
namespace entry_problem {
struct UnknownKey {
    bool operator==(const UnknownKey&) const = default;
};
struct DuplicateEntry {
    bool operator==(const DuplicateEntry&) const = default;
};
struct Malformed {
    bool operator==(const Malformed&) const = default;
};
struct OutOfRange {
    bool operator==(const OutOfRange&) const = default;
};
struct KeyAbsent {
    bool operator==(const KeyAbsent&) const = default;
};
struct DuplicateKeyInFile {
    std::vector<std::uint32_t> lines;  // the first eight
    bool operator==(const DuplicateKeyInFile&) const = default;
};
struct AmbiguousLine {
    std::uint32_t line = 0;
    bool operator==(const AmbiguousLine&) const = default;
};
}  // namespace entry_problem
using EntryProblem = std::variant<entry_problem::UnknownKey, entry_problem::DuplicateEntry, entry_problem::Malformed,
                                  entry_problem::OutOfRange, entry_problem::KeyAbsent,
                                  entry_problem::DuplicateKeyInFile, entry_problem::AmbiguousLine>;

enum class FileProblem : std::uint8_t { stale = 0, too_large = 1, missing_header = 2, no_file = 3 };

// One reason a profile cannot be previewed (tag `scope`).
namespace preview_issue {
struct Entry {
    SettingKey key;
    EntryProblem problem;
    bool operator==(const Entry&) const = default;
};
struct File {
    FileProblem problem;
    bool operator==(const File&) const = default;
};
}  // namespace preview_issue
using PreviewIssue = std::variant<preview_issue::Entry, preview_issue::File>;

// The diff, or every problem found (tag `outcome`).
namespace previewed {
struct Diff {
    text::Digest sha256_after;
    std::uint32_t size_before = 0;
    std::uint32_t size_after = 0;
    std::vector<DiffRow> rows;  // at most 16, in file order
    std::uint32_t untouched_settings = 0;
    std::uint32_t unknown_lines = 0;
    std::uint32_t bytes_replaced = 0;
    std::uint32_t bytes_written = 0;
    bool operator==(const Diff&) const = default;
};
struct Refused {
    std::vector<PreviewIssue> issues;  // at most 32
    bool operator==(const Refused&) const = default;
};
}  // namespace previewed
using Previewed = std::variant<previewed::Diff, previewed::Refused>;

void write(Writer& w, const Previewed& p);

Json previewed_schema(Generator& gen);
Json diff_row_schema(Generator& gen);
Json preview_issue_schema(Generator& gen);
Json entry_problem_schema(Generator& gen);
Json file_problem_schema(Generator& gen);

}  // namespace tessal_host::protocol::settings::wire
