#pragma once
// Asks the disk tool about one volume (`info -plist TARGET`) and keeps the few
// facts the host relies on. The tool runs as a child with an empty
// environment under a deadline; its property list is read by a small parser
// of our own, and every way the run can fail is a DiskInfoError.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessal_card::volume::diskutil {

struct DiskInfo {
    std::string volume_uuid;  // upper-case 8-4-4-4-12
    std::uint64_t size = 0;
    bool removable = false;
    bool internal = false;
    std::string volume_name;
    std::string device_node;
    std::string filesystem_name;
    bool operator==(const DiskInfo&) const = default;
};

struct DiskInfoError {
    enum class Kind : std::uint8_t { Run, Timeout, Failed, TooLarge, Unreadable, Missing };
    Kind kind;
    // Run: the system error's text; Failed: the tool's error output or the
    // system error's text; Unreadable: what is wrong; Missing: the key.
    std::string member;

    std::string text() const;
    bool operator==(const DiskInfoError&) const = default;
};

inline constexpr std::size_t output_limit = 262144;
inline constexpr std::size_t read_limit = output_limit + 1;
inline constexpr std::size_t error_output_limit = 512;
inline constexpr std::chrono::milliseconds poll_interval{10};

using Result = std::expected<DiskInfo, DiskInfoError>;
// What the volume description asks the tool: (path, time-out).
using DiskInfoFn = std::function<Result(const std::string&, std::chrono::milliseconds)>;

// Runs `program info -plist target` under the time-out.
Result disk_info_with(const std::string& program, const std::string& target, std::chrono::milliseconds timeout);

// The property list's facts, or Unreadable / Missing.
Result parse(std::string_view text);

// The five XML entities, each in a pass of its own, "&amp;" last.
std::string unescape(std::string_view text);

// The parser's pieces, for tests.
struct Token {
    enum class Kind : std::uint8_t { Start, End, EmptyElement, CharData };
    Kind kind;
    std::string text;  // the name of a tag, or the raw characters
    bool operator==(const Token&) const = default;
};

struct Ignored {
    bool operator==(const Ignored&) const = default;
};
using Value = std::variant<std::int64_t, bool, Ignored, std::string>;

std::expected<std::vector<Token>, DiskInfoError> tokenize(std::string_view text);
std::expected<std::map<std::string, Value>, DiskInfoError> read_dictionary(const std::vector<Token>& tokens);

}  // namespace tessal_card::volume::diskutil
