/*
 * Implements the strict readers. The integer readers return an in-range value directly and
 * otherwise defer to the platform's width-checked readers, which build the refusal text. Fields
 * checks the shape of an object or array once, then hands out members by their index in a name
 * table. The tag readers turn a tag string into its index in such a table, and every failure is a
 * ReadError made by `fail`.
 */
#include "host/protocol/common/read.hpp"

#include <algorithm>
#include <limits>

namespace tessal_host::protocol::common::read {

namespace json = tessal_platform::json;

Read<std::uint32_t> u32(const Value& v) {
    // The common case without building the refusal's words.
    if (v.is_number_unsigned()) {
        auto n = v.get_ref<const Value::number_unsigned_t&>();
        // A value above 4,294,967,295, or one that is not unsigned, falls through to
        // `read_unsigned`, which refuses it with its own words.
        if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
    }
    auto n = json::read_unsigned(v, 32);
    if (!n) return std::unexpected(std::move(n).error());
    return static_cast<std::uint32_t>(*n);
}

Read<std::int32_t> i32(const Value& v) {
    // An unsigned-typed value is checked against the int32 maximum only; a signed one against both
    // bounds. For example, -5 returns from the second branch, while 3,000,000,000 falls through to
    // `read_signed`.
    if (v.is_number_unsigned()) {
        auto n = v.get_ref<const Value::number_unsigned_t&>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return static_cast<std::int32_t>(n);
    } else if (v.is_number_integer()) {
        auto n = v.get_ref<const Value::number_integer_t&>();
        if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max())
            return static_cast<std::int32_t>(n);
    }
    auto n = json::read_signed(v, 32);
    if (!n) return std::unexpected(std::move(n).error());
    return static_cast<std::int32_t>(*n);
}

Read<bool> boolean(const Value& v) { return json::read_bool(v); }

Read<Fields> Fields::object(const Value& v, std::string_view tag, std::span<const std::string_view> names) {
    if (!v.is_object()) return fail("invalid type: " + json::describe(v) + ", expected a map");
    for (const auto& [name, value] : v.items()) {
        // The tag is skipped only when one is named. Any other name outside `names` is refused, so
        // objects are closed.
        if (!tag.empty() && name == tag) continue;
        if (std::find(names.begin(), names.end(), name) == names.end())
            return fail("unknown field `" + name + "`");
    }
    return Fields(v, names, false);
}

Read<Fields> Fields::array(const Value& v, std::span<const std::string_view> names, std::size_t optional_tail) {
    if (!v.is_array()) return fail("invalid type: " + json::describe(v) + ", expected a sequence");
    // For example, with three names and `optional_tail` 1, ["t",a,b] gives members 2 and is
    // accepted because 2+1 ≥ 3; ["t"] gives 0 and is refused.
    std::size_t members = v.size() - 1;  // the caller has read the tag, so the array is not empty
    if (members > names.size() || members + optional_tail < names.size())
        return fail("invalid length " + std::to_string(members) + ", expected " + std::to_string(names.size()) +
                    " members");
    return Fields(v, names, true);
}

const Value* Fields::find(std::size_t i) const {
    // In the array form, member i sits at position i + 1, after the tag, and a left-off tail
    // member reads as absent.
    if (array_) return i + 1 < value_->size() ? &(*value_)[i + 1] : nullptr;
    auto it = value_->find(names_[i]);
    return it == value_->end() ? nullptr : &*it;
}

Read<const Value*> Fields::at(std::size_t i) const {
    if (const Value* v = find(i)) return v;
    return fail("missing field `" + std::string(names_[i]) + "`");
}

Read<std::uint32_t> Fields::u32(std::size_t i) const { return with(i, read::u32); }
Read<std::int32_t> Fields::i32(std::size_t i) const { return with(i, read::i32); }

Read<bool> Fields::flag(std::size_t i) const {
    const Value* v = find(i);
    // Only an absent flag defaults to false; a present value that is not a boolean is refused.
    if (!v) return false;
    return boolean(*v);
}

Read<std::size_t> tag_text(const Value& tag, std::span<const std::string_view> names, std::string_view what) {
    if (!tag.is_string()) return fail("invalid type: " + json::describe(tag) + ", expected " + std::string(what));
    const auto& text = tag.get_ref<const std::string&>();
    auto it = std::find(names.begin(), names.end(), text);
    if (it == names.end()) return fail("unknown variant `" + text + "` of " + std::string(what));
    // The index is the position of the first matching name.
    return static_cast<std::size_t>(it - names.begin());
}

Read<std::size_t> tag_member(const Value& v, std::string_view tag, std::span<const std::string_view> names,
                             std::string_view expected, std::string_view what) {
    if (!v.is_object()) return fail("invalid type: " + json::describe(v) + ", expected " + std::string(expected));
    auto t = v.find(tag);
    // Only an object reaches this point, so a missing tag is reported by its name before its text
    // is judged.
    if (t == v.end()) return fail("missing field `" + std::string(tag) + "`");
    return tag_text(*t, names, what);
}

std::unexpected<Error> not_a_list(std::string_view type_name) {
    return fail(std::string(type_name) + " must be a sequence");
}

std::unexpected<Error> too_many(std::string_view type_name, std::size_t max) {
    return fail(std::string(type_name) + " holds at most " + std::to_string(max) + " items");
}

}  // namespace tessal_host::protocol::common::read
