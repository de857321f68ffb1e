#pragma once
// The card-set domain's request values and the refusal every answer shares:
// the set's identifier and name as the window sends them, the card it
// chooses, the one change `cardset.edit` carries, and `Reason`. Each with its
// strict reader (requests), writer (answers) and the schema the contract
// publishes.
#include "host/protocol/common/read.hpp"
#include "host/protocol/settings/profile.hpp"
#include "host/schema.hpp"
#include "host/text.hpp"
#include "platform/json_writer.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessal_host::protocol::cardset::wire {

using schema::Generator;
using schema::Json;
using tessal_platform::json::Writer;
template <class T>
using Read = common::read::Read<T>;
using Value = common::read::Value;

// The identifier of a card set: exactly 32 lowercase hexadecimal digits.
struct SetId {
    std::string text;
    bool operator==(const SetId&) const = default;
};
// A name as the window typed it: 1 to 48 UTF-16 units. The card-set model's
// own rules for a name are the domain's to apply.
struct SetName {
    std::string text;
    bool operator==(const SetName&) const = default;
};

struct CardChoice {
    std::uint32_t nominal_gb = 0;
    std::uint32_t cluster_bytes = 0;
    bool operator==(const CardChoice&) const = default;
};

namespace edit {
struct Assign { std::uint8_t slot = 0; std::uint32_t reel = 0; bool operator==(const Assign&) const = default; };
struct Unassign { std::uint8_t slot = 0; bool operator==(const Unassign&) const = default; };
struct Move { std::uint8_t from = 0; std::uint8_t to = 0; bool operator==(const Move&) const = default; };
struct Swap { std::uint8_t a = 0; std::uint8_t b = 0; bool operator==(const Swap&) const = default; };
struct MakeContiguous { bool operator==(const MakeContiguous&) const = default; };
struct Reserve { std::uint8_t slot = 0; std::uint32_t frames = 0; bool operator==(const Reserve&) const = default; };
struct SetSettings { settings::Profile profile; bool operator==(const SetSettings&) const = default; };
struct ClearSettings { bool operator==(const ClearSettings&) const = default; };
struct Rename { SetName name; bool operator==(const Rename&) const = default; };
struct Delete { bool operator==(const Delete&) const = default; };
}  // namespace edit

using SetEdit = std::variant<edit::Assign, edit::Unassign, edit::Move, edit::Swap, edit::MakeContiguous,
                             edit::Reserve, edit::SetSettings, edit::ClearSettings, edit::Rename, edit::Delete>;

// Why an operation changed nothing, in the published order.
enum class Code : std::uint8_t {
    no_project, project_refused, project, open_elsewhere, recovery_pending, busy, card_busy, stale, unknown_set,
    unknown_reel, bad_slot, slot_taken, slot_empty, reel_placed, invalid, plan_blocked, destination, export_failed,
};
inline constexpr std::size_t code_count = 18;
std::string_view name(Code code);

struct Reason {
    Code code;
    std::uint32_t current = 0;           // stale
    std::optional<text::Detail> detail;  // project, invalid, destination, export_failed

    static Reason plain(Code code) { return {code, 0, std::nullopt}; }
    static Reason stale(std::uint32_t current) { return {Code::stale, current, std::nullopt}; }
    // `detail` through `Detail::lossy`.
    static Reason with(Code code, std::string_view detail) { return {code, 0, text::Detail::lossy(detail)}; }
    bool operator==(const Reason&) const = default;
};

// Readers; each refuses with the one text the client's own readers use.
Read<SetId> read_set_id(const Value& v);
Read<SetName> read_set_name(const Value& v);
Read<CardChoice> read_card_choice(const Value& v);
Read<SetEdit> read_set_edit(const Value& v);
Read<std::uint8_t> read_u8(const Value& v);
Read<std::uint32_t> read_u32(const Value& v);
Read<bool> read_bool(const Value& v);
Read<text::HostPath> read_host_path(const Value& v);
// UTF-16 units of a UTF-8 text: four-byte sequences count two.
std::size_t utf16_units(std::string_view text);

void write(Writer& w, const Reason& reason);

// The `$ref`s of the named types, defining each on first use.
Json set_id_schema(Generator& gen);
Json set_name_schema(Generator& gen);
Json leaf_name_schema(Generator& gen);
Json card_choice_schema(Generator& gen);
Json set_edit_schema(Generator& gen);
Json reason_schema(Generator& gen);

// Member-schema forms the answers share.
Json slot_schema();  // uint8, 1 to 32
schema::Member u8_member(std::string name, std::string_view description);
schema::Member u16_member(std::string name, std::string_view description);
schema::Member slot_member(std::string name, std::string_view description);
schema::Member list_member(std::string name, Json item_ref, std::uint32_t max_items, std::string_view description);

}  // namespace tessal_host::protocol::cardset::wire
