/*
 * Builds target profiles. The factory checks the identifier's characters and length, and that both
 * frames and splices are allowed. unbounded copies a profile with its limits raised to the type
 * maxima.
 */
#include "reel/profile.hpp"

#include <limits>

namespace tessal_reel::profile {
namespace {

bool valid_id(const std::string& id) {
    // Accepts 1 to 64 lowercase letters, digits, dots, underscores or hyphens. So "my-target.v2"
    // passes, while "My target" fails on the capital and the space.
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::expected<TargetProfile, ModelError> TargetProfile::make(std::string id, std::string renderer,
                                                             std::uint64_t max_frames, std::uint32_t rate,
                                                             std::uint32_t max_splices) {
    if (!valid_id(id)) return std::unexpected(ModelError::InvalidProfileId{});
    if (max_frames == 0 || max_splices == 0) return std::unexpected(ModelError::EmptyTarget{});
    return TargetProfile{std::move(id), std::move(renderer), max_frames, rate, max_splices};
}

TargetProfile TargetProfile::unbounded() const {
    return TargetProfile{id, renderer, std::numeric_limits<std::uint64_t>::max(), rate,
                         std::numeric_limits<std::uint32_t>::max()};
}

}  // namespace tessal_reel::profile
