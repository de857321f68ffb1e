/*
 * Keeps a project as an id, a source registry, reels, a watermark above every reel id, reel names
 * and card sets. The project is checked whenever it is built or changed. from_parts runs every
 * rule. The with_ methods replace one part and recheck only that part's rules. put_reel checks the
 * watermark and the reel's source versions before it inserts or replaces. Card sets are kept
 * sorted by id, while reels keep the order they were added in. Errors are one variant, with a
 * reader's text and a field-by-field debug form.
 */
#include "store/projects/model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "reel/edit.hpp"

namespace tessal_store::projects::model {
namespace {

using E = ProjectModelError;

// Wraps any one alternative into the error variant, already unexpected, so checks can return it
// directly.
std::unexpected<E> fail(auto variant) { return std::unexpected(E{std::move(variant)}); }

// Stable, so sets that share an id keep their relative order.
void sort_sets(std::vector<CardSet>& sets) {
    std::stable_sort(sets.begin(), sets.end(), [](const CardSet& a, const CardSet& b) { return a.id() < b.id(); });
}

}  // namespace

// Reader-facing wording, using each id's text form.
std::string ProjectModelError::text() const {
    struct Text {
        std::string operator()(const DuplicateReel& e) const { return fmt::format("reel {} appears twice", e.reel.text()); }
        std::string operator()(const NextReelTooLow&) const { return "next_reel is not above every reel id"; }
        std::string operator()(const UnownedVersion& e) const {
            return fmt::format("reel {} uses version {}, which no source owns", e.reel.text(), e.version.text());
        }
        std::string operator()(const ForeignContent& e) const {
            return fmt::format("reel {} uses version {} with other content than the registry's", e.reel.text(),
                               e.version.text());
        }
        std::string operator()(const DuplicateCardSet& e) const {
            return fmt::format("card set {} appears twice", e.card_set.text());
        }
        std::string operator()(const UnheldName& e) const {
            return fmt::format("reel {} is named but not held", e.reel.text());
        }
    };
    return std::visit(Text{}, value);
}

// Names the alternative and its fields using each id's debug form. Doubled braces print as literal
// braces under fmt.
std::string ProjectModelError::debug() const {
    struct Debug {
        std::string operator()(const DuplicateReel& e) const {
            return fmt::format("DuplicateReel {{ reel: {} }}", e.reel.debug());
        }
        std::string operator()(const NextReelTooLow&) const { return "NextReelTooLow"; }
        std::string operator()(const UnownedVersion& e) const {
            return fmt::format("UnownedVersion {{ reel: {}, version: {} }}", e.reel.debug(), e.version.debug());
        }
        std::string operator()(const ForeignContent& e) const {
            return fmt::format("ForeignContent {{ reel: {}, version: {} }}", e.reel.debug(), e.version.debug());
        }
        std::string operator()(const DuplicateCardSet& e) const {
            return fmt::format("DuplicateCardSet {{ card_set: {} }}", e.card_set.debug());
        }
        std::string operator()(const UnheldName& e) const {
            return fmt::format("UnheldName {{ reel: {} }}", e.reel.debug());
        }
    };
    return std::visit(Debug{}, value);
}

std::expected<ProjectReel, tessal_reel::EditRefusal> ProjectReel::make(ReelRevision revision,
                                                                      std::uint64_t next_splice,
                                                                      std::uint64_t next_revision) {
    // The log is built only to check that the revision and watermarks are consistent. It is
    // discarded, and its refusal is passed on unchanged.
    auto log = tessal_reel::EditLog::with_watermarks(revision, next_splice, next_revision);
    if (!log) return std::unexpected(std::move(log.error()));
    return ProjectReel(std::move(revision), next_splice, next_revision);
}

std::expected<ProjectReel, tessal_reel::EditRefusal> ProjectReel::from_arrangement(
    const tessal_reel::Arrangement& arrangement) {
    const auto& log = arrangement.log();
    // The log keeps 0 for a watermark it has used up.
    if (log.next_splice() == 0 || log.next_revision() == 0)
        return std::unexpected(tessal_reel::EditRefusal::IdsExhausted{});
    return make(arrangement.current(), log.next_splice(), log.next_revision());
}

// Every span that has a source must name a version the registry holds, with content equal to the
// registry's record. Spans without a source are skipped, and the first failure is returned.
std::expected<void, ProjectModelError> check_versions(const ProjectReel& reel, const SourceRegistry& sources) {
    for (const auto& splice : reel.revision().splices()) {
        for (const auto& span : splice.spans) {
            const auto* source = span.source();
            if (!source) continue;
            const auto& version = source->version();
            const auto* record = sources.record(version.id);
            if (!record) return fail(E::UnownedVersion{reel.id(), version.id});
            if (!(record->version == version)) return fail(E::ForeignContent{reel.id(), version.id});
        }
    }
    return {};
}

std::expected<Project, ProjectModelError> Project::from_parts(ProjectId id, SourceRegistry sources,
                                                              std::vector<ProjectReel> reels,
                                                              std::uint64_t next_reel) {
    // The project is constructed first and then checked as a whole, so an invalid combination of
    // parts is never returned.
    Project project(id, std::move(sources), std::move(reels), next_reel);
    if (auto valid = project.validate(); !valid) return std::unexpected(std::move(valid.error()));
    return project;
}

// A project is valid whenever it exists, so after one part is replaced only
// that part's rules can fail, and they are the first that can.
std::expected<Project, ProjectModelError> Project::with_card_sets(std::vector<CardSet> card_sets) && {
    // Sorted before storing, so card_sets_ stays in id order however the caller passed them.
    // Duplicate ids are left in for validate_card_sets to report.
    sort_sets(card_sets);
    card_sets_ = std::move(card_sets);
    if (auto valid = validate_card_sets(); !valid) return std::unexpected(std::move(valid.error()));
    return std::move(*this);
}

// Names are only checked against reels already held. Reels and card sets are unchanged, so their
// rules still hold.
std::expected<Project, ProjectModelError> Project::with_reel_names(Names names) && {
    reel_names_ = std::move(names);
    if (auto valid = validate_names(); !valid) return std::unexpected(std::move(valid.error()));
    return std::move(*this);
}

std::expected<void, ProjectModelError> Project::put_reel(ProjectReel reel) {
    // The watermark is exclusive: with next_reel_ at 5, a reel with id 4 is accepted and one with
    // id 5 is refused.
    if (reel.id().get() >= next_reel_) return fail(E::NextReelTooLow{});
    if (auto checked = check_versions(reel, sources_); !checked) return checked;
    for (ProjectReel& held : reels_) {
        // A reel with the same id is replaced in place and keeps its position. Because the id is
        // unchanged, the names stay valid.
        if (held.id() == reel.id()) {
            held = std::move(reel);
            return {};
        }
    }
    reels_.push_back(std::move(reel));
    return {};
}

// A card set with the same id is replaced, or a new one is appended and the list re-sorted, so ids
// stay unique and ordered.
void Project::put_card_set(CardSet card_set) {
    for (CardSet& held : card_sets_) {
        if (held.id() == card_set.id()) {
            held = std::move(card_set);
            return;
        }
    }
    card_sets_.push_back(std::move(card_set));
    sort_sets(card_sets_);
}

// erase keeps the remaining sets in order. An unknown id returns nullopt and changes nothing.
std::optional<CardSet> Project::remove_card_set(const CardSetId& id) {
    auto it = std::find_if(card_sets_.begin(), card_sets_.end(), [&](const CardSet& s) { return s.id() == id; });
    if (it == card_sets_.end()) return std::nullopt;
    CardSet removed = std::move(*it);
    card_sets_.erase(it);
    return removed;
}

std::expected<void, ProjectModelError> Project::validate() const {
    // A watermark of 0 fails even an empty project, because no reel id could lie below it.
    if (next_reel_ == 0) return fail(E::NextReelTooLow{});
    // A reel held twice is told before anything about either copy.
    std::set<ReelId> seen;
    for (const ProjectReel& reel : reels_)
        if (!seen.insert(reel.id()).second) return fail(E::DuplicateReel{reel.id()});
    for (const ProjectReel& reel : reels_) {
        // Per reel, the watermark is checked before source versions, so a reel failing both
        // reports NextReelTooLow.
        if (reel.id().get() >= next_reel_) return fail(E::NextReelTooLow{});
        if (auto checked = check_versions(reel, sources_); !checked) return checked;
    }
    if (auto names = validate_names(); !names) return names;
    return validate_card_sets();
}

// Each name must refer to a held reel. reel() searches linearly, so the check costs names times
// reels.
std::expected<void, ProjectModelError> Project::validate_names() const {
    for (const auto& [id, name] : reel_names_)
        if (!reel(id)) return fail(E::UnheldName{id});
    return {};
}

std::expected<void, ProjectModelError> Project::validate_card_sets() const {
    std::set<CardSetId> sets;
    for (const CardSet& set : card_sets_)
        if (!sets.insert(set.id()).second) return fail(E::DuplicateCardSet{set.id()});
    return {};
}

// Linear search in insertion order. The pointer points into reels_, so appending a reel can
// invalidate it.
const ProjectReel* Project::reel(ReelId id) const {
    for (const ProjectReel& r : reels_)
        if (r.id() == id) return &r;
    return nullptr;
}

}  // namespace tessal_store::projects::model
