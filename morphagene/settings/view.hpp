#pragma once
// Describes an options.txt as the module would read it: the header, what a
// comment claims about the firmware, and for each catalog key whether the
// file holds a usable value, an unusable one, none, or several candidates.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morphagene/options/digest.hpp"
#include "morphagene/options/profile.hpp"
#include "morphagene/options/tokenizer.hpp"
#include "morphagene/settings/issue.hpp"

namespace tessal_morphagene::settings::view {

enum class CurrentProblem : std::uint8_t { Malformed = 0, OutOfRange = 1 };

namespace current {
struct Value {
    std::string text;       // canonical text of the file's value
    std::size_t line = 0;   // counted from 1
    bool operator==(const Value&) const = default;
};
struct Invalid {
    std::string value;      // the file's token
    std::size_t line = 0;
    CurrentProblem problem = CurrentProblem::Malformed;
    bool operator==(const Invalid&) const = default;
};
struct Absent {
    bool operator==(const Absent&) const = default;
};
struct Duplicate {
    std::vector<std::size_t> lines;  // every line that mentions the key
    bool operator==(const Duplicate&) const = default;
};
struct Ambiguous {
    std::size_t line = 0;
    bool operator==(const Ambiguous&) const = default;
};
}  // namespace current

using Current = std::variant<current::Value, current::Invalid, current::Absent, current::Duplicate,
                             current::Ambiguous>;

struct SettingState {
    std::string key;
    Current current;
    bool operator==(const SettingState&) const = default;
};

struct FileView {
    std::vector<std::string> header;
    std::vector<SettingState> settings;  // one per catalog entry, display order
    std::optional<std::uint32_t> firmware;
    options::digest::Sha256Digest sha256;
    std::size_t size = 0;
    std::size_t unknown_lines = 0;
};

std::expected<FileView, issue::FileIssue> open(std::string_view bytes,
                                               const options::profile::FirmwareProfile& firmware);

// Lines the catalog does not account for: every Malformed and Other line, and
// every Entry line whose key is no catalog entry, byte for byte.
std::size_t unknown_lines(const options::tokenizer::Document& document,
                          const options::profile::FirmwareProfile& firmware);

// The firmware version the first comment of the form "// firmware version N"
// claims (any ASCII case, 1 to 9 digits), if any.
std::optional<std::uint32_t> firmware_claim(const options::tokenizer::Document& document);

}  // namespace tessal_morphagene::settings::view
