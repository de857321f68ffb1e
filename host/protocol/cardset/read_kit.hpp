#pragma once
// How the card-set readers walk an object: members in the order the parsed
// value holds them, each read by its member's reader as soon as its name is
// met; an unknown name refuses at once, a missing required member only after
// every present member read well.
#include "card/plan/strict.hpp"
#include "host/protocol/cardset/wire.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

namespace tessal_host::protocol::cardset::wire::kit {

using Names = std::span<const std::string_view>;

template <class T>
Read<void> into(std::optional<T>& out, Read<T> got) {
    if (!got) return std::unexpected(std::move(got).error());
    out = std::move(*got);
    return {};
}

// `read_one(index, value)` for each member but `tag`; `required[i]` false
// lets member i be absent.
template <class F>
Read<void> members(const Value& v, std::string_view tag, Names names, F&& read_one,
                   std::span<const bool> optional = {}) {
    std::array<bool, 4> seen{};
    for (const auto& [key, value] : v.items()) {
        if (!tag.empty() && key == tag) continue;
        auto at = std::find(names.begin(), names.end(), key);
        if (at == names.end()) return std::unexpected(tessal_card::plan::strict::unknown_field(key, names));
        const auto i = static_cast<std::size_t>(at - names.begin());
        if (auto read = read_one(i, value); !read) return read;
        seen[i] = true;
    }
    for (std::size_t i = 0; i < names.size(); ++i)
        if (!seen[i] && !(i < optional.size() && optional[i]))
            return std::unexpected(tessal_card::plan::strict::missing_field(names[i]));
    return {};
}

// The tag of an internally tagged enumeration `what`: its index in `variants`.
Read<std::size_t> tag(const Value& v, std::string_view tag, Names variants, std::string_view what);

}  // namespace tessal_host::protocol::cardset::wire::kit
