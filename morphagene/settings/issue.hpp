#pragma once
// The problems of a settings profile's entries and of the file it would be
// written to, shared by the entry checks and the preview.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tessal_morphagene::settings::issue {

struct EntryIssue {
    enum class Kind : std::uint8_t {
        UnknownKey = 0, DuplicateEntry = 1, Malformed = 2, OutOfRange = 3,  // of the entry
        KeyAbsent = 4, DuplicateKeyInFile = 5, AmbiguousLine = 6,          // of the file
    };
    Kind kind = Kind::UnknownKey;
    std::vector<std::size_t> lines;  // DuplicateKeyInFile: counted from 1
    std::size_t line = 0;            // AmbiguousLine: counted from 1

    bool operator==(const EntryIssue&) const = default;
};

enum class FileIssue : std::uint8_t { Stale = 0, TooLarge = 1, MissingHeader = 2 };

struct Issue {
    struct Entry {
        std::string key;  // as the entry wrote it
        EntryIssue problem;
        bool operator==(const Entry&) const = default;
    };
    std::variant<Entry, FileIssue> detail;

    const Entry* entry() const { return std::get_if<Entry>(&detail); }
    const FileIssue* file() const { return std::get_if<FileIssue>(&detail); }
    bool operator==(const Issue&) const = default;
};

}  // namespace tessal_morphagene::settings::issue
