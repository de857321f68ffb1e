#pragma once
// Planning a card set's revision on a card the window names by its nominal
// size and cluster size: the project store's planner, given the card's facts
// and every reel's, and its figures turned into whole clusters.
#include "host/protocol/cardset/wire_plan.hpp"
#include "store/card_sets/plan.hpp"
#include "store/projects/model.hpp"

#include <optional>

namespace tessal_host::protocol::cardset::planning {

using tessal_store::card_sets::CardSetRevision;
using tessal_store::card_sets::plan::CardFacts;
using tessal_store::card_sets::plan::Plan;

inline constexpr std::string_view bad_card = "The card's size or cluster is not one Tessal plans for.";
inline constexpr std::string_view too_large = "The plan is too large to show.";

// The card Tessal plans for, or none when its size or cluster is not one.
std::optional<CardFacts> card_facts(const wire::CardChoice& card);

// Compiles every reel of the project (not only the assigned ones) and plans.
Plan plan_of(const std::vector<tessal_store::projects::ProjectReel>& reels, const CardSetRevision& revision,
             const CardFacts& card);

// The plan in clusters; none when a reel identifier does not fit 32 bits.
std::optional<wire::plan::PlanInfo> plan_info(const Plan& plan, std::uint32_t revision);

}  // namespace tessal_host::protocol::cardset::planning
