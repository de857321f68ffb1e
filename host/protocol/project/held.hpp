#pragma once
// The reel session copied out as a project, and the display name of a
// project folder.
#include "host/protocol/project/domain.hpp"
#include "store/projects/model.hpp"

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace tessal_host::protocol::project::held {

namespace fs = std::filesystem;
using domain::CardSet;
using domain::ProjectId;
using tessal_store::projects::Project;
using tessal_store::projects::ProjectReel;
using tessal_store::sources::SourceRegistry;

// A project model and the mark of the state it was taken from.
using Working = std::pair<Project, domain::Mark>;

// The reel session copied out for writing.
struct Snapshot {
    std::vector<ProjectReel> reels;  // in shelf order
    std::map<tessal_reel::ReelId, std::string> names;
    std::uint64_t next_reel = 0;
    domain::Mark mark;
    SourceRegistry sources;

    // The project of these reels and sources under `id`, with the card
    // sets and names; `inconsistent` when the model refuses it.
    std::expected<Working, wire::Reason> project(ProjectId id, std::vector<CardSet> card_sets) &&;
};

// Copies the reel session out (taking its lock); `revisions_exhausted` when
// a reel's identifiers are used up.
std::expected<Snapshot, wire::Reason> snapshot(domain::ReelDomain& reel, std::uint64_t edits);

// The held project as it stands now under `id`, with its card sets.
std::expected<Working, wire::Reason> working_as(const domain::Held& held, const ProjectId& id,
                                                domain::ReelDomain& reel);

// A project folder's display name: its last component without one trailing
// ".tessal"; empty for the root or a path ending in "..".
text::Label project_name(const fs::path& folder);

}  // namespace tessal_host::protocol::project::held
