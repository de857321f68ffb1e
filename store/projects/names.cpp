/*
 * Makes new project identities, reads them back from hexadecimal, and checks reel names against
 * their bounds before wrapping them.
 */
#include "store/projects/names.hpp"

#include <atomic>

#include "platform/utf8.hpp"

namespace tessal_store::projects::names {

ProjectId ProjectId::generate() {
    // One counter serves every call in the process; being atomic, calls from several threads can
    // use it without a data race.
    static std::atomic<std::uint64_t> counter{0};
    return ProjectId(identity::generate("tessal.project-id", counter));
}

std::optional<ProjectId> ProjectId::from_hex(std::string_view text) {
    auto bytes = identity::from_hex(text);
    if (!bytes) return std::nullopt;
    return ProjectId(*bytes);
}

std::optional<ReelName> ReelName::make(std::string_view text) {
    // `size` counts bytes, so the 255 limit is in bytes and not characters.
    if (text.empty() || text.size() > 255 || !tessal_platform::utf8::free_of_controls(text)) return std::nullopt;
    return ReelName(std::string(text));
}

}  // namespace tessal_store::projects::names
