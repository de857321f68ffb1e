#pragma once
// The `card_sets` member of the project file: each stored card set with its
// current revision, written with the same writers as the revision digest.
#include <string>
#include <vector>

#include "store/card_sets/set.hpp"
#include "store/projects/manifest/decode.hpp"

namespace tessal_store::projects::manifest::sets {

// The sets in item order, or the file's refusal with a path and a message.
decode::Read<std::vector<card_sets::CardSet>> read(const decode::Value& value);

// A member read as an unsigned 64-bit number other than 0 ("zero").
decode::Read<std::uint64_t> revision(const decode::Value& value, const decode::Path& item, std::string_view name);

// {"items":[…]}
std::string write(const std::vector<card_sets::CardSet>& sets);

}  // namespace tessal_store::projects::manifest::sets
