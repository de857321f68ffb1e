#pragma once
// The document's reel list: `project.reels` lists the reels with the card-set
// slots that hold them; `project.reel` makes one change of the list.
#include "host/protocol/project/domain.hpp"
#include "host/protocol/project/result.hpp"

namespace tessal_host::protocol::project::reel_list {

// Never refused; only the frame caches change.
result::Reels list(ProjectDomain& domain);
// The change, or why it was not made (then nothing changed).
result::Reel change(ProjectDomain& domain, const reels::ReelChange& change);

}  // namespace tessal_host::protocol::project::reel_list
