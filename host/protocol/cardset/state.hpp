#pragma once
// The project as the window lists it: each reel with what it renders to, and
// each card set at its current revision.
#include "host/protocol/cardset/result.hpp"
#include "store/card_sets/plan.hpp"
#include "store/projects/model.hpp"

#include <optional>

namespace tessal_host::protocol::cardset::state {

using tessal_store::card_sets::CardSet;
using tessal_store::card_sets::CardSetId;
using tessal_store::card_sets::plan::ReelFact;
using tessal_store::projects::Project;
using tessal_store::projects::ProjectReel;

inline constexpr std::size_t most_reels = 256;
inline constexpr std::size_t most_sets = 64;
inline constexpr std::string_view over_limits =
    "The reel is longer than a Morphagene reel or has more than 300 splices.";

wire::ProjectState project_state(const Project& project);
// Compiles the reel's current revision for the module (an empty reel is not
// compiled): its frames and splices, or why it cannot be rendered.
ReelFact reel_fact(const ProjectReel& reel);
// None when the set cannot travel (a number beyond 32 bits, a stored
// settings entry the wire cannot carry).
std::optional<wire::SetInfo> set_info(const CardSet& set);
wire::SetId set_id(const CardSetId& id);

// A count held at the largest value of 32 or 16 bits.
std::uint32_t hold32(std::uint64_t n);
std::uint16_t hold16(std::uint64_t n);

}  // namespace tessal_host::protocol::cardset::state
