#pragma once
// The canonical JSON of a card-set revision's parts, shared by the revision
// digest and the project file, so that both hold the same bytes.
#include <string>

#include "store/card_sets/revision.hpp"

namespace tessal_store::card_sets::json {

// {"slot":3,"reel":17,"reserve_frames":0}
std::string assignment(const Assignment& a);
// The assignments in slot order; "[]" for none.
std::string assignments(const CardSetRevision& revision);
// "null", or {"schema":1,"firmware":"MG204","settings":[{"key":…,"value":…},…]}.
std::string settings(const CardSetRevision& revision);
// {"revision":N,"assignments":[…],"settings":…}: what the digest is taken over.
std::string revision(const CardSetRevision& revision);

}  // namespace tessal_store::card_sets::json
