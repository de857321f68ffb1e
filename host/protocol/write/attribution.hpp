#pragma once
// Which root files of a stored snapshot of a card hold bytes that this host
// wrote there and read back, from the host's own write journals alone.
#include "store/snapshots/manifest.hpp"

#include <map>
#include <optional>
#include <string>

namespace tessal_host::protocol::write::attribution {

struct Attribution {
    // The snapshot's path as it spells it, and the bytes this host wrote there.
    std::map<std::string, tessal_store::snapshots::Sha256> written;
    // Every journal in the folder was read; false when some could not be,
    // so that a file this host wrote may be missing from `written`.
    bool complete = true;
    bool operator==(const Attribution&) const = default;
};

// None when no write records are available: TESSAL_CARD_WRITES gives no
// usable folder, or the journal folder cannot be listed.
std::optional<Attribution> tessal_wrote_in(const tessal_store::snapshots::Manifest& manifest);

}  // namespace tessal_host::protocol::write::attribution
