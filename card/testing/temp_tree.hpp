#pragma once
// A folder of the test's own under the system's temporary folder (or under a
// given parent, such as a tmpfs), removed with everything in it when the test
// ends; and small helpers to fill it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tessal_card::testing {

class TempTree {
public:
    explicit TempTree(const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        std::string pattern = (parent / "tessal-card-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
    }
    ~TempTree() {
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& path() const { return root_; }
    std::filesystem::path operator/(std::string_view name) const { return root_ / name; }

    // Writes a new file (making its folders) holding `bytes`.
    std::filesystem::path write(std::string_view relative, std::string_view bytes) const {
        const auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

private:
    std::filesystem::path root_;
};

}  // namespace tessal_card::testing

#include "card/inventory/walk.hpp"
#include "card/testing/read_file.hpp"

#include <algorithm>
#include <iterator>
#include <optional>

namespace tessal_card::testing {

// The item of one display path in a fresh walk of the folder.
inline std::optional<inventory::Item> item_at(const inventory::Root& root, std::string_view display) {
    auto inventory = inventory::walk::walk_inventory(root, inventory::CARD_LIMITS, true);
    if (!inventory) return std::nullopt;
    auto found = std::find_if(inventory->items.begin(), inventory->items.end(),
                              [&](const inventory::Item& item) { return item.display == display; });
    if (found == inventory->items.end()) return std::nullopt;
    return *found;
}

// The number of entries in a folder (0 when it does not exist).
inline std::size_t entries_in(const std::filesystem::path& folder) {
    std::error_code error;
    auto it = std::filesystem::directory_iterator(folder, error);
    if (error) return 0;
    return static_cast<std::size_t>(std::distance(it, std::filesystem::directory_iterator{}));
}

}  // namespace tessal_card::testing
