#pragma once
// What one look at a card's root saw: its regular files (the ones that
// matter hashed), the "._" files apart, and the card's identity as mounted.
#include "store/snapshots/digest.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessal_card::reconcile::view {

using tessal_store::snapshots::Sha256;

struct Seen {
    std::string name;
    std::uint64_t size = 0;    // bytes read when hashed, else as listed
    std::uint64_t serial = 0;  // the file serial number
    std::optional<Sha256> sha256;  // present exactly for a hashed name
    bool operator==(const Seen&) const = default;
};

struct CardIdentity {
    std::string uuid;
    std::uint64_t media_bytes = 0;
    bool operator==(const CardIdentity&) const = default;
};

struct View {
    std::vector<Seen> seen;             // by name bytes; no "._" names
    std::vector<std::string> sidecars;  // "._" names, in listing order
    CardIdentity card;
};

// The name prefix of the publish engine's temporaries.
inline constexpr std::string_view temp_prefix = "tessal-tmp-";

// Whether a root name is read and hashed: slot files, "options.txt" and the
// temporaries' names, in any ASCII case.
bool hashed(std::string_view name);

}  // namespace tessal_card::reconcile::view
