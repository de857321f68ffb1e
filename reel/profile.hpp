#pragma once
// The shape of a render target: what plays the plan, at which rate, and how
// long and how many splices a reel may be.
#include <cstdint>
#include <expected>
#include <string>

#include "reel/error.hpp"

namespace tessal_reel::profile {

struct TargetProfile {
    std::string id;        // 1 to 64 of [a-z0-9._-]
    std::string renderer;  // the renderer that plays plans for this target
    std::uint64_t max_frames;
    std::uint32_t rate;  // output frames per second
    std::uint32_t max_splices;

    // Refuses a malformed identifier (`InvalidProfileId`) and a target that
    // allows no frames or no splices (`EmptyTarget`).
    static std::expected<TargetProfile, ModelError> make(std::string id, std::string renderer,
                                                         std::uint64_t max_frames, std::uint32_t rate,
                                                         std::uint32_t max_splices);

    // The same target with its frame and splice limits lifted to the largest
    // values the fields hold, so that only structural rules stop a compile.
    TargetProfile unbounded() const;

    bool operator==(const TargetProfile&) const = default;
};

}  // namespace tessal_reel::profile

namespace tessal_reel {
using profile::TargetProfile;
}  // namespace tessal_reel
