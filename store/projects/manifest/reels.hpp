#pragma once
// The reel items of the project file: each reel's current revision down to
// every span, its identifier watermarks and, in schema 3, its name.
#include <cstdint>
#include <optional>
#include <string>

#include "reel/span.hpp"
#include "store/projects/manifest/decode.hpp"
#include "store/projects/model.hpp"

namespace tessal_store::projects::manifest {

namespace decode {
struct ReadReel {
    ProjectReel reel;
    std::optional<ReelName> name;
};
// One reel item; its spans' versions are looked up in the restored registry.
Read<ReadReel> reel(const Value& item, const Path& at, const sources::SourceRegistry& registry, std::uint64_t schema);
// "null" is no fade.
Read<std::optional<tessal_reel::Fade>> fade(const Value& value, const Path& at);
}  // namespace decode

namespace encode {
// "null", or {"version":1,"curve":…,"frames":…}.
std::string fade_json(const std::optional<tessal_reel::Fade>& fade);
// One reel item; `name` is written after `id` when given.
std::string reel(const ProjectReel& reel, const ReelName* name);
// The same, appended to `out`.
void append_reel(std::string& out, const ProjectReel& reel, const ReelName* name);
}  // namespace encode

}  // namespace tessal_store::projects::manifest
