#pragma once
// The card-set model's refusals in the window's terms, and the name check.
#include "host/protocol/cardset/wire.hpp"
#include "store/card_sets/name.hpp"
#include "store/card_sets/revision.hpp"
#include "store/card_sets/set.hpp"
#include "store/projects/model.hpp"

#include <expected>

namespace tessal_host::protocol::cardset::edits {

using tessal_store::card_sets::CardSetName;
using tessal_store::card_sets::ModelRefusal;
using tessal_store::card_sets::set::EditRefusal;

std::expected<CardSetName, wire::Reason> name(std::string_view text);
// A new set's assignments with `fill`: the reels in the project's order in
// slots 1 to 32, one each, no reservation; later reels are left out.
std::vector<tessal_store::card_sets::Assignment> fill(const std::vector<tessal_store::projects::ProjectReel>& reels);
wire::Reason invalid(const ModelRefusal& refusal);
wire::Reason refusal(const EditRefusal& refusal);

}  // namespace tessal_host::protocol::cardset::edits
