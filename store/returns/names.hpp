#pragma once
// What each splice of a reel that came back from the module is with respect
// to the reel as this program knew it: the same splice in its place, the same
// audio moved, several known splices joined, a part of one, one of several
// candidates, or new audio. The return import takes splice names back from
// it, and the change explanation shows it as each splice's identity.
#include "store/snapshots/digest.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessal_store::returns::names {

using snapshots::Sha256;

// One splice of the known reel.
struct KnownSplice {
    std::string label;  // may be empty
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // the frame after its last
    Sha256 audio;           // of its sample bytes
    bool operator==(const KnownSplice&) const = default;
};

// One splice of the returned reel.
struct ReturnedSplice {
    Sha256 audio;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const ReturnedSplice&) const = default;
};

// Indexes count known splices from 0.
struct Kept {
    std::size_t index;
    bool operator==(const Kept&) const = default;
};
struct Moved {
    std::size_t index;
    bool operator==(const Moved&) const = default;
};
struct Joined {
    std::size_t first, last;
    bool operator==(const Joined&) const = default;
};
struct PartOf {
    std::size_t index;
    bool operator==(const PartOf&) const = default;
};
struct Ambiguous {
    std::vector<std::size_t> indexes;  // ascending
    bool operator==(const Ambiguous&) const = default;
};
struct NewAudio {
    bool operator==(const NewAudio&) const = default;
};

using Reattach = std::variant<Kept, Moved, Joined, PartOf, Ambiguous, NewAudio>;

// The SHA-256 of the known reel's sample bytes over frames [start, end), or
// none when it cannot be had.
using RegionReader = std::function<std::optional<Sha256>(std::uint64_t start, std::uint64_t end)>;

// One answer per returned splice, in order. The region reader is asked only
// to confirm a join or a part, whose audio the known splices cannot show.
std::vector<Reattach> reattach(const std::vector<KnownSplice>& known, const std::vector<ReturnedSplice>& returned,
                               const RegionReader& region);

// The known splice whose name a returned splice takes back: that of `Kept`
// and `Moved`; none for the others.
std::optional<std::size_t> lends_name(const Reattach& identity);

}  // namespace tessal_store::returns::names
