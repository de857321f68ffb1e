#include "card/inventory/compare.hpp"

#include <map>

namespace tessal_card::inventory::compare {
namespace {

// Display path to item, clutter left out; of two items with one display path
// the later is kept.
std::map<std::string_view, const Item*> by_path(const Inventory& inventory) {
    std::map<std::string_view, const Item*> map;
    for (const auto& item : inventory.items)
        if (!item.clutter) map.insert_or_assign(item.display, &item);
    return map;
}

bool differs(const Item& a, const Item& b) {
    if (a.kind != b.kind) return true;
    if (a.kind != ItemKind::File) return false;
    if (a.size != b.size || a.modified_seconds != b.modified_seconds || a.modified_nanos != b.modified_nanos)
        return true;
    // An empty file's serial number alone says nothing about its content.
    return a.size != 0 && a.inode != b.inode;
}

}  // namespace

std::vector<Difference> compare(const Inventory& first, const Inventory& second) {
    const auto before = by_path(first);
    const auto after = by_path(second);
    std::vector<Difference> differences;
    // Both maps are in byte order of their paths: one merge gives the
    // differences already sorted.
    auto a = before.begin();
    auto b = after.begin();
    while (a != before.end() || b != after.end()) {
        if (b == after.end() || (a != before.end() && a->first < b->first)) {
            differences.push_back({Difference::Kind::Vanished, std::string(a->first)});
            ++a;
        } else if (a == before.end() || b->first < a->first) {
            differences.push_back({Difference::Kind::Appeared, std::string(b->first)});
            ++b;
        } else {
            if (differs(*a->second, *b->second))
                differences.push_back({Difference::Kind::Changed, std::string(a->first)});
            ++a;
            ++b;
        }
    }
    return differences;
}

}  // namespace tessal_card::inventory::compare
