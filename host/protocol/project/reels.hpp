/*
 * Every value is a plain aggregate with defaulted equality, and each protocol choice is a
 * std::variant whose alternatives are told apart by position. ReelChange's alternative order is
 * the order of change_names, which read_change uses as an index, and ReelRefusal's enumerator
 * order is the order of the names its writer prints; changing one without the other reorders the
 * wire.
 */
#pragma once
// The wire types of the document's reel list: the rows of `project.reels`
// with the card-set slots that hold each reel and the reel Undo Remove Reel
// would put back, the change `project.reel` asks for, and what it did.
// Only `ReelChange` is read; the others are written.
#include "host/schema.hpp"
#include "host/text.hpp"
#include "platform/json.hpp"
#include "platform/json_writer.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessal_host::protocol::project::reels {

using schema::Generator;
using schema::Json;
using tessal_platform::json::Writer;

// Caps the rows list emits; equal to the shelf's reel cap.
inline constexpr std::uint32_t max_rows = 256;
// Caps one row's slots, counted across all card sets together.
inline constexpr std::uint32_t max_slots = 64;

struct SlotHolding {
    text::Label set;
    // The slot number as the card set's assignment gives it.
    std::uint8_t slot = 0;
    bool operator==(const SlotHolding&) const = default;
};
using SlotsHolding = std::vector<SlotHolding>;

struct ReelRow {
    std::uint32_t reel = 0;
    text::Label name;
    std::uint32_t splices = 0;
    std::uint32_t frames = 0;
    // True for the reel whose shelf entry stores no arrangement, the one under edit.
    bool edited = false;
    SlotsHolding slots;
    bool operator==(const ReelRow&) const = default;
};
using ReelRows = std::vector<ReelRow>;

namespace removed {
struct None {
    bool operator==(const None&) const = default;
};
struct Kept {
    std::uint32_t reel = 0;
    text::Label name;
    // The size of the removed stack.
    std::uint32_t count = 0;
    bool operator==(const Kept&) const = default;
};
}  // namespace removed
using RemovedReel = std::variant<removed::None, removed::Kept>;

namespace change {
struct Choose {
    std::uint32_t reel = 0;
    bool operator==(const Choose&) const = default;
};
struct New {
    bool operator==(const New&) const = default;
};
struct Duplicate {
    std::uint32_t reel = 0;
    bool operator==(const Duplicate&) const = default;
};
struct Rename {
    std::uint32_t reel = 0;
    text::Label name;
    bool operator==(const Rename&) const = default;
};
struct Remove {
    std::uint32_t reel = 0;
    bool operator==(const Remove&) const = default;
};
struct Restore {
    bool operator==(const Restore&) const = default;
};
}  // namespace change
using ReelChange = std::variant<change::Choose, change::New, change::Duplicate, change::Rename, change::Remove,
                                change::Restore>;
// Position i names ReelChange alternative i; read_change turns the tag into that index.
inline constexpr std::array<std::string_view, 6> change_names = {"choose", "new",    "duplicate",
                                                                 "rename", "remove", "restore"};

// One byte; the writer uses the numeric value as an index into its names, so the enumerators must
// stay in this order.
enum class ReelRefusal : std::uint8_t {
    unknown_reel,
    last_reel,
    too_many_reels,
    nothing_removed,
    importing,
    recovery_pending,
    exhausted,
};

namespace changed {
struct Changed {
    // The reel under edit after the change, read once it has been made.
    std::uint32_t edited = 0;
    std::uint32_t reel = 0;
    bool operator==(const Changed&) const = default;
};
struct Refused {
    // Defaults to the first enumerator.
    ReelRefusal reason = ReelRefusal::unknown_reel;
    bool operator==(const Refused&) const = default;
};
}  // namespace changed
using ReelChanged = std::variant<changed::Changed, changed::Refused>;

// The change the value holds, or the JSON reader's words.
std::expected<ReelChange, std::string> read_change(const tessal_platform::json::Value& v);

void write(Writer& w, const ReelRows& rows);
void write(Writer& w, const RemovedReel& removed);
void write(Writer& w, const ReelChanged& changed);

Json reel_row_schema(Generator& gen);
Json reel_rows_schema(Generator& gen);
Json slot_holding_schema(Generator& gen);
Json slots_holding_schema(Generator& gen);
Json removed_reel_schema(Generator& gen);
Json reel_change_schema(Generator& gen);
Json reel_refusal_schema(Generator& gen);
Json reel_changed_schema(Generator& gen);

}  // namespace tessal_host::protocol::project::reels
