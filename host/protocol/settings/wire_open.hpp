#pragma once
// The answers of `settings.open` and `settings.read_card`: the settings file
// the host gives, described key by key with where it came from, or why it
// gives none; and what reading a card's settings file found.
#include "host/protocol/settings/wire.hpp"
#include "host/text.hpp"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace tessal_host::protocol::settings::wire {

// Where a settings file came from (tag `origin`).
namespace file_origin {
struct Injected {
    bool operator==(const Injected&) const = default;
};
struct Card {
    text::Detail card;  // the card's label
    std::uint32_t read_at_unix_s = 0;
    bool operator==(const Card&) const = default;
};
struct Snapshot {
    text::Detail card;
    text::Digest snapshot;
    std::uint32_t read_at_unix_s = 0;  // when the snapshot was taken
    bool operator==(const Snapshot&) const = default;
};
}  // namespace file_origin
using FileOrigin = std::variant<file_origin::Injected, file_origin::Card, file_origin::Snapshot>;

enum class Unreadable : std::uint8_t { refused_location = 0, unreadable = 1, too_large = 2, missing_header = 3 };
enum class ValueProblem : std::uint8_t { malformed = 0, out_of_range = 1 };

// What the file holds for one key (tag `status`).
namespace current_value {
struct Value {
    std::uint32_t line = 0;
    text::Detail text;
    bool operator==(const Value&) const = default;
};
struct Invalid {
    std::uint32_t line = 0;
    text::Detail text;
    ValueProblem problem = ValueProblem::malformed;
    bool operator==(const Invalid&) const = default;
};
struct Absent {
    bool operator==(const Absent&) const = default;
};
struct Duplicate {
    std::vector<std::uint32_t> lines;  // the first eight
    bool operator==(const Duplicate&) const = default;
};
struct Ambiguous {
    std::uint32_t line = 0;
    bool operator==(const Ambiguous&) const = default;
};
}  // namespace current_value
using CurrentValue = std::variant<current_value::Value, current_value::Invalid, current_value::Absent,
                                  current_value::Duplicate, current_value::Ambiguous>;

struct SettingState {
    SettingKey key;
    CurrentValue current;
    bool operator==(const SettingState&) const = default;
};

// The settings file the host gives, or why it gives none (tag `state`).
namespace open_file {
struct None {
    bool operator==(const None&) const = default;
};
struct Missing {
    FileOrigin origin;
    bool operator==(const Missing&) const = default;
};
struct Unreadable {
    wire::Unreadable reason = wire::Unreadable::unreadable;
    bool operator==(const Unreadable&) const = default;
};
struct File {
    text::Digest sha256;
    std::uint32_t size = 0;
    std::vector<text::Detail> header;       // at most 8
    std::optional<std::uint32_t> firmware;  // the version a comment claims
    std::uint32_t unknown_lines = 0;
    std::vector<SettingState> settings;     // catalog order
    FileOrigin origin;
    bool operator==(const File&) const = default;
};
}  // namespace open_file
using OpenFile = std::variant<open_file::None, open_file::Missing, open_file::Unreadable, open_file::File>;

// What reading the card's settings file found (tag `outcome`).
namespace card_read {
struct Read {
    bool found = false;
    bool operator==(const Read&) const = default;
};
struct NoSuchCard {
    bool operator==(const NoSuchCard&) const = default;
};
struct NotACard {
    bool operator==(const NotACard&) const = default;
};
struct Busy {
    bool operator==(const Busy&) const = default;
};
struct Unreadable {
    bool operator==(const Unreadable&) const = default;
};
}  // namespace card_read
using CardRead = std::variant<card_read::Read, card_read::NoSuchCard, card_read::NotACard, card_read::Busy,
                              card_read::Unreadable>;

// The `origin` member, shared by the `missing` and `file` states.
void member_origin(Writer& w, const FileOrigin& origin);
void write(Writer& w, const FileOrigin& origin);
void write(Writer& w, const OpenFile& file);
void write(Writer& w, const CardRead& outcome);

Json open_file_schema(Generator& gen);
Json file_origin_schema(Generator& gen);
Json unreadable_schema(Generator& gen);
Json firmware_claim_schema(Generator& gen);
Json setting_state_schema(Generator& gen);
Json current_value_schema(Generator& gen);
Json value_problem_schema(Generator& gen);
Json card_read_schema(Generator& gen);

}  // namespace tessal_host::protocol::settings::wire
