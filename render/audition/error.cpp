/*
 * Turns render errors into the cache's failure type, spells each failure out for debugging, and
 * maps a failed system call to an Io failure by the kind its error number names. OutsideDataVolume
 * is lifted out of a render error so that callers can test for it as they test for the cache's own
 * failures.
 */
#include "render/audition/error.hpp"

namespace tessal_render::audition {

CacheError CacheError::of(RenderError error) {
    if (error.is<error::render_error::OutsideDataVolume>()) return cache_error::OutsideDataVolume{};
    return cache_error::Render{std::move(error)};
}

std::string CacheError::debug() const {
    using namespace cache_error;
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, Render>) return "Render(" + e.error.debug() + ")";
            else if constexpr (std::is_same_v<T, OutsideDataVolume>) return "OutsideDataVolume";
            else if constexpr (std::is_same_v<T, InvalidPath>) return "InvalidPath";
            else if constexpr (std::is_same_v<T, Foreign>) return "Foreign";
            else if constexpr (std::is_same_v<T, ShardNotFolder>) return "ShardNotFolder";
            else if constexpr (std::is_same_v<T, RecordWrite>)
                return "RecordWrite(" + std::string(tessal_platform::debug(e.kind)) + ")";
            else return "Io(" + std::string(tessal_platform::debug(e.kind)) + ")";
        },
        value);
}

namespace files {
CacheError io_error(tessal_platform::SysError error) {
    return cache_error::Io{tessal_platform::io_kind_of_errno(error.code)};
}
}  // namespace files

}  // namespace tessal_render::audition
