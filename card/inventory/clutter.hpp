#pragma once
// macOS bookkeeping on a card: "._" companion files at any depth, and the
// system's folders in the card's root. Such entries are listed but never
// entered, and a changed one never makes a capture partial.
#include <cstdint>
#include <string_view>

namespace tessal_card::inventory::clutter {

// `depth` is the number of components of the entry's path (1 in the root).
bool is_clutter(std::uint32_t depth, bool is_directory, bool is_file, std::string_view name);

}  // namespace tessal_card::inventory::clutter
