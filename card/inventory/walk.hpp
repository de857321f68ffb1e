#pragma once
// Lists a card within bounds: every folder is read through descriptors below
// the card's root, every name is classified without following links, the
// facts that later tell whether a file changed are kept, names that the card's
// file system could confuse are set apart, and every entry gets a display path
// that is always valid UTF-8.
#include "card/inventory/error.hpp"
#include "card/inventory/root.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessal_card::inventory::walk {

struct InventoryLimits {
    std::uint64_t max_bytes = 0;    // of the regular files met
    std::uint32_t max_depth = 0;    // components of an item's path; above 64 counts as 64
    std::uint32_t max_entries = 0;  // items of every kind, clutter included
};

// The bounds of every listing and capture of a card.
inline constexpr InventoryLimits CARD_LIMITS{68'719'476'736, 16, 50'000};

// The deepest any walk goes, whatever its limits say.
inline constexpr std::uint32_t deepest = 64;

enum class ItemKind : std::uint8_t {
    File = 0,
    Directory = 1,
    Symlink = 2,
    Fifo = 3,
    Socket = 4,
    CharDevice = 5,
    BlockDevice = 6,
    Other = 7,
    LookupFailed = 8,   // listed, not found by name, still listed afresh
    Vanished = 9,       // listed, then gone from a fresh listing too
    DuplicateName = 10, // ambiguous in its folder; never looked up
};

struct Item {
    std::vector<std::string> path;  // raw names from the root; never empty
    std::string display;            // valid UTF-8; the item's identity
    ItemKind kind = ItemKind::Other;
    bool exact = true;    // every component is UTF-8, so `display` is the path
    bool clutter = false;
    // From the status record; all 0 for LookupFailed, Vanished and DuplicateName.
    std::uint64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanos = 0;
    std::uint64_t inode = 0;
    bool operator==(const Item&) const = default;
};

struct Inventory {
    std::vector<Item> items;  // by display path, byte order, stable
    std::uint64_t bytes = 0;  // sizes of the File items, saturating
};

struct Display {
    std::string text;
    bool exact = true;
};

// The components (and `name`, when given) joined by "/". When any of them is
// not UTF-8, each is shown with U+FFFD for its malformed stretches, and "#"
// plus the first eight hexadecimal digits of the SHA-256 of the raw parts
// joined by "/" is appended.
Display display(std::span<const std::string> components, std::optional<std::string_view> name = std::nullopt);

// The file type of a status record's mode (the top four bits).
ItemKind kind_of_mode(std::uint32_t mode);

// Walks the card from the root; with `recursive` false only the root's own
// entries are listed. The first problem ends the walk without an inventory.
std::expected<Inventory, InventoryError> walk_inventory(const Root& root, InventoryLimits limits, bool recursive);

}  // namespace tessal_card::inventory::walk

namespace tessal_card::inventory {
using walk::CARD_LIMITS;
using walk::Inventory;
using walk::InventoryLimits;
using walk::Item;
using walk::ItemKind;
using walk::Root;
}  // namespace tessal_card::inventory
