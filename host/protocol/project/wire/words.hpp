#pragma once
// The words with which the project domain's readers refuse a request, in
// the JSON reader's templates: "missing field `x`", "unknown variant `x`,
// expected `a` or `b`" and the like. They stay inside the host: the frame
// answers every refused read with its own fixed text.
#include "platform/json.hpp"

#include <span>
#include <string>
#include <string_view>

namespace tessal_host::protocol::project::wire::words {

// What a reader expected, as the JSON reader lists names: "`a`", "`a` or
// `b`", "one of `a`, `b`, `c`".
inline std::string expected(std::span<const std::string_view> names) {
    const auto ticked = [](std::string_view n) { return "`" + std::string(n) + "`"; };
    if (names.size() == 1) return ticked(names[0]);
    if (names.size() == 2) return ticked(names[0]) + " or " + ticked(names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + ticked(names[i]);
    return out;
}

inline std::string invalid_type(const tessal_platform::json::Value& v, std::string_view what) {
    return "invalid type: " + tessal_platform::json::describe(v) + ", expected " + std::string(what);
}
inline std::string missing(std::string_view name) { return "missing field `" + std::string(name) + "`"; }
inline std::string unknown_variant(std::string_view found, std::span<const std::string_view> names) {
    return "unknown variant `" + std::string(found) + "`, expected " + expected(names);
}
inline std::string unknown_field(std::string_view found, std::span<const std::string_view> names) {
    if (names.empty()) return "unknown field `" + std::string(found) + "`, there are no fields";
    return "unknown field `" + std::string(found) + "`, expected " + expected(names);
}

// The index of the name a text value holds among `names`, or the words.
inline std::expected<std::size_t, std::string> variant_name(const tessal_platform::json::Value& v,
                                                            std::span<const std::string_view> names) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "variant identifier"));
    const auto& text = v.get_ref<const std::string&>();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return i;
    return std::unexpected(unknown_variant(text, names));
}

}  // namespace tessal_host::protocol::project::wire::words
