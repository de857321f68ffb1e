#pragma once
// The strict readers' common steps, for every domain's requests: integers at
// their width, closed objects, tags, bounded lists. The frame has parsed the
// line already (a repeated member keeps its last value), so these readers walk
// a parsed value; their texts stay inside the host unless a type fixes them.
// Part of the floor under the domains: it knows no domain.
#include "platform/json.hpp"

#include <algorithm>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessal_host::protocol::common::read {

using Value = tessal_platform::json::Value;
using Error = tessal_platform::json::ReadError;
template <class T>
using Read = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

// Takes the value out of `expr`, or returns its error from the enclosing reader.
#define TESSAL_READ(var, expr)                                        \
    auto var##_read = (expr);                                         \
    if (!var##_read) return std::unexpected(std::move(var##_read).error()); \
    auto var = std::move(*var##_read)

Read<std::uint32_t> u32(const Value& v);
Read<std::int32_t> i32(const Value& v);
Read<bool> boolean(const Value& v);

// The members of one tagged value, named in a table of the variant's members:
// by name in an object, or by place after the tag in an array.
class Fields {
public:
    // An object whose every member is `tag` or one of `names` (no tag when empty).
    static Read<Fields> object(const Value& v, std::string_view tag, std::span<const std::string_view> names);
    // An array of the tag and exactly one value per member, in table order;
    // `optional_tail` members at the end may be left off.
    static Read<Fields> array(const Value& v, std::span<const std::string_view> names, std::size_t optional_tail = 0);

    // Member `i` of the table; refused as missing when absent.
    Read<const Value*> at(std::size_t i) const;
    // Member `i`, or null when absent.
    const Value* find(std::size_t i) const;

    Read<std::uint32_t> u32(std::size_t i) const;
    Read<std::int32_t> i32(std::size_t i) const;
    // A flag that reads as false when absent.
    Read<bool> flag(std::size_t i) const;
    template <class F>
    auto with(std::size_t i, F&& reader) const -> decltype(reader(std::declval<const Value&>())) {
        TESSAL_READ(v, at(i));
        return reader(*v);
    }

private:
    Fields(const Value& v, std::span<const std::string_view> names, bool is_array)
        : value_(&v), names_(names), array_(is_array) {}
    const Value* value_;
    std::span<const std::string_view> names_;
    bool array_;
};

// The variant named by the tag's text, as its index in `names`.
Read<std::size_t> tag_text(const Value& tag, std::span<const std::string_view> names, std::string_view what);
// The variant that the object `v` names by its member `tag`, as its index in
// `names`: "invalid type: …, expected <expected>" when `v` is not an object,
// "missing field `<tag>`" when it has no such member, then as `tag_text`.
Read<std::size_t> tag_member(const Value& v, std::string_view tag, std::span<const std::string_view> names,
                             std::string_view expected, std::string_view what);

// A JSON array of at most `max` items, each read by `item`; the count is
// judged after every item has read, with "<type> holds at most <max> items".
// "<type> must be a sequence", "<type> holds at most <max> items".
std::unexpected<Error> not_a_list(std::string_view type_name);
std::unexpected<Error> too_many(std::string_view type_name, std::size_t max);

template <class T, class F>
Read<std::vector<T>> list(const Value& v, std::size_t max, std::string_view type_name, F&& item) {
    if (!v.is_array()) return not_a_list(type_name);
    std::vector<T> out;
    out.reserve(std::min(v.size(), max));
    for (const auto& x : v) {
        TESSAL_READ(one, item(x));
        out.push_back(std::move(one));
    }
    if (out.size() > max) return too_many(type_name, max);
    return out;
}

}  // namespace tessal_host::protocol::common::read
