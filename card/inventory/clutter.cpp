/*
 * Decides whether a card entry is macOS bookkeeping: a regular file whose name starts with "._" at
 * any depth, or a folder in the root whose name matches one of three system folders.
 */
#include "card/inventory/clutter.hpp"

#include <array>
#include <cstddef>

namespace tessal_card::inventory::clutter {
namespace {

// Only A–Z are folded, so ".Trashes" matches ".trashes" while any other byte must be equal.
bool same_ascii_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

constexpr std::array<std::string_view, 3> root_folders{".trashes", ".fseventsd", ".spotlight-v100"};

}  // namespace

bool is_clutter(std::uint32_t depth, bool is_directory, bool is_file, std::string_view name) {
    if (is_file && name.size() >= 2 && name.starts_with("._")) return true;
    if (is_directory && depth == 1)
        for (auto folder : root_folders)
            if (same_ascii_folded(name, folder)) return true;
    return false;
}

}  // namespace tessal_card::inventory::clutter
