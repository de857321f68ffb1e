/*
 * Builds the refusal messages, plain value readers and record checks that the strict plan and
 * journal readers share. The message builders all go through name_list so that expected names read
 * the same way everywhere. tag_of turns a tagged record's tag into an index into its variant list.
 * Members::of refuses any unexpected member before anything is read, and done reports a value
 * refusal ahead of a missing member. parse refuses repeated members, so Members never has to
 * handle them.
 */
#include "card/plan/strict.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tessal_card::plan::strict {

namespace json = tessal_platform::json;

std::string name_list(Names names) {
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The separator goes in front of each name after the first, so the text never ends with a
        // comma.
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

ReadError missing_field(std::string_view name) { return {fmt::format("missing field `{}`", name)}; }

ReadError unknown_field(std::string_view name, Names expected) {
    // Records with no members, such as Expected's absent variant, pass an empty list, and any
    // member they carry lands here.
    if (expected.empty()) return {fmt::format("unknown field `{}`, there are no fields", name)};
    return {fmt::format("unknown field `{}`, expected {}", name, name_list(expected))};
}

ReadError unknown_variant(std::string_view name, Names expected) {
    return {fmt::format("unknown variant `{}`, expected {}", name, name_list(expected))};
}

ReadError invalid_type(const Value& value, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", json::describe(value), expected)};
}

Read<std::uint64_t> u64(const Value& value) { return json::read_unsigned(value, 64); }

Read<std::uint32_t> u32(const Value& value) {
    // The width given to read_unsigned is 32, and the result is narrowed to std::uint32_t only
    // once that read has succeeded.
    auto n = json::read_unsigned(value, 32);
    if (!n) return std::unexpected(n.error());
    return static_cast<std::uint32_t>(*n);
}

Read<std::int64_t> i64(const Value& value) { return json::read_signed(value, 64); }

Read<bool> boolean(const Value& value) { return json::read_bool(value); }

Read<std::string> text(const Value& value) { return json::read_string(value); }

Read<tessal_store::snapshots::Sha256> digest(const Value& value) {
    return tessal_store::snapshots::digest::read_json(value);
}

// There are three refusals: the tag member is missing, it is not a string, or it names no variant.
// Member order plays no part, because the tag is looked up by name.
Read<std::size_t> tag_of(const Value& object, std::string_view tag, Names variants) {
    auto at = object.find(tag);
    if (at == object.end()) return std::unexpected(missing_field(tag));
    if (!at->is_string()) return std::unexpected(invalid_type(*at, "variant identifier"));
    const auto& name = at->get_ref<const std::string&>();
    auto found = std::find(variants.begin(), variants.end(), name);
    if (found == variants.end()) return std::unexpected(unknown_variant(name, variants));
    // The index follows the order of `variants`. For example, "replace" against {"add", "replace",
    // "untouched", "macos_removes"} gives 1.
    return static_cast<std::size_t>(found - variants.begin());
}

Read<Members> Members::of(const Value& value, std::string_view what, Names names, std::string_view tag) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, what));
    for (const auto& [key, member] : value.items()) {
        // An empty `tag` sets nothing aside, so every member must then appear in `names`.
        if (!tag.empty() && key == tag) continue;
        // Only the first unlisted member is reported, taken in the order the object iterates its
        // items.
        if (std::find(names.begin(), names.end(), key) == names.end())
            return std::unexpected(unknown_field(key, names));
    }
    // Members keeps only a pointer to `value`, so the value must outlive the Members built from
    // it.
    return Members(value);
}

const Value* Members::find(std::string_view name) const {
    auto at = object_->find(name);
    return at == object_->end() ? nullptr : &*at;
}

// A bad value recorded by take is reported before a missing member. So a record that lacks `size`
// and also has a bad `sha256` reports the `sha256` error.
Read<void> Members::done() const {
    if (error_) return std::unexpected(*error_);
    if (missing_) return std::unexpected(missing_field(*missing_));
    return {};
}

Read<Value> parse(std::string_view text) { return json::parse(text, json::Duplicates::refuse); }

}  // namespace tessal_card::plan::strict
