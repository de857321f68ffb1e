#pragma once
// What moved on a card between two walks: every display path that is new,
// gone or different in the second inventory. Only the kind of each entry and,
// for regular files, the facts the walk recorded are looked at; clutter is
// left out.
#include "card/inventory/walk.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tessal_card::inventory::compare {

struct Difference {
    enum class Kind : std::uint8_t { Changed = 0, Appeared = 1, Vanished = 2 };
    Kind kind;
    std::string path;  // display path
    bool operator==(const Difference&) const = default;
};

// The differences in byte order of their paths, each path at most once.
std::vector<Difference> compare(const Inventory& first, const Inventory& second);

}  // namespace tessal_card::inventory::compare
