#pragma once
// Two versions of a card's options.txt compared as the musician needs them
// told: which settings changed value, how the header line changed (its first
// field names the reel the module has loaded), how many other lines stand on
// one side only, whether the line endings changed, and whether the loaded
// reel is the one and only difference. Any bytes compare; nothing is refused.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessal_store::returns::settings {

enum class Ending : std::uint8_t { Lf, Crlf };

// One line as the line count compares it: its key when it is an entry, and
// its bytes with the value of a key's first entry (or the header's first
// field) cut out and a NUL byte in its place.
struct ParsedLine {
    std::optional<std::string> key;
    std::string shape;
    bool operator==(const ParsedLine&) const = default;
};

// One settings file; texts are UTF-8, every malformed stretch of the bytes
// replaced by U+FFFD.
struct Parsed {
    std::optional<std::string> header;
    std::vector<ParsedLine> lines;
    // The first value of each key.
    std::map<std::string, std::string> values;
    // The distinct endings of terminated lines, LF before CRLF.
    std::vector<Ending> endings;

    static Parsed of(std::string_view bytes);
    // The shapes of `lines` that take part in the count of other lines: every
    // line without a key, and every line whose key the other side also has.
    static std::vector<std::string> compared(const std::vector<ParsedLine>& lines, const Parsed& other);
};

struct SettingChange {
    std::string key;
    std::optional<std::string> before;  // absent: not in the earlier file
    std::optional<std::string> after;
    bool operator==(const SettingChange&) const = default;
};

struct HeaderChange {
    std::optional<std::string> before;
    std::optional<std::string> after;
    bool loaded_reel = false;  // the first fields differ
    bool other = false;        // any other field differs
    bool operator==(const HeaderChange&) const = default;
};

struct SettingsDiff {
    std::vector<SettingChange> changes;  // by key
    std::optional<HeaderChange> header;
    std::uint32_t other_lines = 0;
    bool line_endings = false;
    bool only_loaded_reel = false;
    bool operator==(const SettingsDiff&) const = default;
};

SettingsDiff diff_settings(std::string_view before, std::string_view after);

// The byte range of the header's first field; none when the first line is no
// header or holds only white space.
std::optional<std::pair<std::size_t, std::size_t>> first_field(std::string_view bytes);

// Up to this many lines a side, the lines in common are the longest common
// subsequence; beyond it they are counted as a multiset.
inline constexpr std::size_t most_ordered_lines = 2'000;

}  // namespace tessal_store::returns::settings
