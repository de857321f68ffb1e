/*
 * Copies the reel session out as a project model in two steps. `snapshot` holds the session lock
 * only while it rebuilds each shelf reel and copies the names, mark and sources.
 * `Snapshot::project` then consumes that copy to build the model after the lock is released.
 * `working_as` chains the two for a held project, using its edit count and card sets, and
 * `project_name` derives a folder's display label.
 */
#include "host/protocol/project/held.hpp"

#include "host/protocol/project/reasons.hpp"
#include "platform/utf8.hpp"

namespace tessal_host::protocol::project::held {

using tessal_store::projects::ReelName;

std::expected<Snapshot, wire::Reason> snapshot(domain::ReelDomain& reel, std::uint64_t edits) {
    return reel.with_session([&](const domain::ReelSession& s) -> std::expected<Snapshot, wire::Reason> {
        Snapshot out;
        out.reels.reserve(s.shelf.reels.size());
        for (const auto& entry : s.shelf.reels) {
            // A shelf entry without its own arrangement stands for the session's current
            // arrangement.
            const auto& arrangement = entry.arrangement ? *entry.arrangement : s.arrangement;
            auto made = ProjectReel::from_arrangement(arrangement);
            // One reel that cannot be rebuilt fails the whole snapshot; no partial reel list is
            // returned.
            if (!made) return std::unexpected(wire::Code::revisions_exhausted);
            out.reels.push_back(std::move(*made));
            if (entry.name) out.names.emplace(entry.id, *entry.name);
        }
        out.next_reel = s.shelf.next;
        out.mark = domain::Mark::of(s, edits);
        out.sources = s.registry.clone();
        return out;
    });
}

// Callable only on an rvalue: sources, reels and mark are moved out, so the snapshot is spent
// afterwards. Every name is validated before the model is assembled, and every failure along the
// way is reported as `inconsistent`.
std::expected<Working, wire::Reason> Snapshot::project(ProjectId id, std::vector<CardSet> card_sets) && {
    const wire::Reason inconsistent = wire::Code::inconsistent;
    Project::Names reel_names;
    for (auto& [reel, text] : names) {
        auto name = ReelName::make(text);
        if (!name) return std::unexpected(inconsistent);
        reel_names.emplace(reel, std::move(*name));
    }
    auto made = Project::from_parts(id, std::move(sources), std::move(reels), next_reel);
    if (!made) return std::unexpected(inconsistent);
    auto with_sets = std::move(*made).with_card_sets(std::move(card_sets));
    if (!with_sets) return std::unexpected(inconsistent);
    auto named = std::move(*with_sets).with_reel_names(std::move(reel_names));
    if (!named) return std::unexpected(inconsistent);
    return Working{std::move(*named), std::move(mark)};
}

std::expected<Working, wire::Reason> working_as(const domain::Held& held, const ProjectId& id,
                                                domain::ReelDomain& reel) {
    auto copied = snapshot(reel, held.edits);
    if (!copied) return std::unexpected(std::move(copied).error());
    return std::move(*copied).project(id, held.card_sets);
}

text::Label project_name(const fs::path& folder) {
    auto name = reasons::last_name(folder.native());
    // No last component (the root, or a path ending in "..") gives the empty label.
    if (!name) return reasons::label_of({});
    std::string text = tessal_platform::utf8::lossy(*name);
    constexpr std::string_view ending = ".tessal";
    if (text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0)
        text.resize(text.size() - ending.size());
    return reel::session::display_name(text);
}

}  // namespace tessal_host::protocol::project::held
