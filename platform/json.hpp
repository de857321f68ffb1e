#pragma once
// The strict JSON reader and the writers that the wire and our files share.
//
// nlohmann/json does the parsing; this layer adds what the protocol relies on:
// a leading byte-order mark is not JSON, nesting of 128 levels or deeper is
// refused, `-0` is read as a float (so it never passes as an integer), a member
// given twice can be refused, and integers are range-checked to their width.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tessal_platform::json {

using Value = nlohmann::json;           // members kept in ascending byte order
using Ordered = nlohmann::ordered_json; // members kept in the order they were made

inline constexpr int max_depth = 127;   // 128 levels or deeper is refused

enum class Duplicates { last_wins, refuse };

struct ReadError {
    std::string message;
    const std::string& text() const { return message; }
};

// Parses exactly one JSON value; whitespace may surround it, nothing else.
std::expected<Value, ReadError> parse(std::string_view text, Duplicates dup = Duplicates::last_wins);
std::expected<Ordered, ReadError> parse_ordered(std::string_view text,
                                                Duplicates dup = Duplicates::last_wins);

// Compact text with every object's members in ascending byte order of their
// names, at every depth, whatever order they were built in. Strings escape
// only the quotation mark, the reverse solidus and characters below U+0020.
std::string canonical(const Value& value);
std::string canonical(const Ordered& value);

// Compact text keeping the value's own member order (wire answers).
// Fails only for a string that is not valid UTF-8.
std::expected<std::string, ReadError> compact(const Ordered& value);

// Typed readers of one member value, with texts in the shape the client's
// generated readers expect ("invalid type: string \"x\", expected u32").
std::expected<std::uint64_t, ReadError> read_unsigned(const Value& v, int bits);
std::expected<std::int64_t, ReadError> read_signed(const Value& v, int bits);
std::expected<bool, ReadError> read_bool(const Value& v);
std::expected<std::string, ReadError> read_string(const Value& v);

// "string \"x\"", "integer `5`", "map", "sequence", ... as such texts name a value.
std::string describe(const Value& v);

}  // namespace tessal_platform::json
