#pragma once
// The wire types of reading a card's reels: the address and observed version
// of one card reel (`CardReel`), the answer to starting a read
// (`ContentsStart`), a read's state (`ContentsState`) and why it failed
// (`ContentsProblem`); and the check of a reel the client names back.
#include "card/snapshot/editable.hpp"
#include "host/protocol/common/read.hpp"
#include "host/schema.hpp"
#include "host/text.hpp"
#include "platform/json_writer.hpp"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace tessal_host::protocol::card::contents {

using schema::Generator;
using schema::Json;
using tessal_platform::json::Writer;
namespace read = common::read;

struct CardReel {
    std::uint8_t slot = 0;  // 1 to 32 in the schema; the reader takes any u8
    text::Label name;
    text::Digest version;
    bool operator==(const CardReel&) const = default;
};
read::Read<CardReel> read_card_reel(const read::Value& v);
void write(Writer& w, const CardReel& r);
Json card_reel_schema(Generator& gen);

namespace start {
struct Started {
    std::uint32_t job = 0;
    bool operator==(const Started&) const = default;
};
struct Busy {
    bool operator==(const Busy&) const = default;
};
struct NoSuchCard {
    bool operator==(const NoSuchCard&) const = default;
};
}  // namespace start
using ContentsStart = std::variant<start::Started, start::Busy, start::NoSuchCard>;
void write(Writer& w, const ContentsStart& s);
Json contents_start_schema(Generator& gen);

enum class ContentsProblem : std::uint8_t { unavailable, changed };
Json contents_problem_schema(Generator& gen);

inline constexpr std::size_t most_listed_reels = 32;

namespace state {
struct Working {
    std::uint32_t done = 0;
    std::uint32_t total = 0;  // 0 until the slot files are counted
    bool operator==(const Working&) const = default;
};
struct Listed {
    std::vector<CardReel> reels;  // at most 32, in slot order
    bool operator==(const Listed&) const = default;
};
struct Organize {
    CardReel reel;
    std::uint32_t splices = 0;
    std::uint32_t kept_splices = 0;
    bool operator==(const Organize&) const = default;
};
struct NoMap {
    bool operator==(const NoMap&) const = default;
};
struct Refused {
    ContentsProblem reason = ContentsProblem::unavailable;
    bool operator==(const Refused&) const = default;
};
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
struct Unknown {
    bool operator==(const Unknown&) const = default;
};
}  // namespace state
using ContentsState = std::variant<state::Working, state::Listed, state::Organize, state::NoMap, state::Refused,
                                   state::Cancelled, state::Unknown>;
void write(Writer& w, const ContentsState& s);
Json contents_state_schema(Generator& gen);

using tessal_card::snapshot::editable::ObservedReel;

// The reel when the slot is 1 to 32, the name is that very slot's file name
// (any ASCII case) and the version is 64 lowercase hexadecimal digits; none
// otherwise.
std::optional<ObservedReel> observed(std::uint8_t slot, std::string_view name, std::string_view version);

}  // namespace tessal_host::protocol::card::contents
