#pragma once
// The card-set model's refusals in the window's terms, and the name check.
#include "host/protocol/cardset/wire.hpp"
#include "store/card_sets/name.hpp"
#include "store/card_sets/revision.hpp"
#include "store/card_sets/set.hpp"

#include <expected>

namespace tessal_host::protocol::cardset::edits {

using tessal_store::card_sets::CardSetName;
using tessal_store::card_sets::ModelRefusal;
using tessal_store::card_sets::set::EditRefusal;

std::expected<CardSetName, wire::Reason> name(std::string_view text);
wire::Reason invalid(const ModelRefusal& refusal);
wire::Reason refusal(const EditRefusal& refusal);

}  // namespace tessal_host::protocol::cardset::edits
