#pragma once
// The content search behind relink: files in a chosen folder whose bytes are
// exactly those of some sources' current versions, found by length and then
// SHA-256. The walk is bounded in depth, files and bytes hashed, stays on the
// volume it started on, never follows a link, and reports the first bound
// that cut it short. It changes nothing on disk.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "store/projects/error.hpp"
#include "store/sources/registry.hpp"

namespace tessal_store::projects::relink {

struct SearchLimits {
    std::uint64_t depth = 8;                  // deepest level entered; the start folder is level 0
    std::uint64_t files = 20'000;             // most regular files looked at
    std::uint64_t bytes = 17'179'869'184ull;  // most bytes hashed (16 GiB)
};

enum class Bound : std::uint8_t { Depth, Files, Bytes, OtherVolume };

struct RelinkCandidate {
    sources::SourceId source;
    std::filesystem::path path;  // the start folder joined with the names walked down
    bool operator==(const RelinkCandidate&) const = default;
};

struct Search {
    std::vector<RelinkCandidate> candidates;  // by source, then path component by component
    std::uint64_t files_seen = 0;
    std::optional<Bound> bound;  // the first limit met
};

// Looks in `start` for the current versions of `wanted`; sources or versions
// the registry does not know are passed over. Fails only when the start
// folder or a folder met cannot be read (`Disk` with stage read).
std::expected<Search, ProjectError> find_by_content(const sources::SourceRegistry& registry,
                                                    const std::vector<sources::SourceId>& wanted,
                                                    const std::filesystem::path& start, const SearchLimits& limits);

}  // namespace tessal_store::projects::relink
