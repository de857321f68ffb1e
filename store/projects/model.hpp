#pragma once
// One project in memory: its identity, sources, reels with their identifier
// watermarks, card sets and reel names. Every way of building or changing it
// checks the rules that keep these parts consistent, so a project that
// exists can always be written and read back.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "reel/arrange.hpp"
#include "reel/error.hpp"
#include "reel/revision.hpp"
#include "store/card_sets/set.hpp"
#include "store/projects/names.hpp"
#include "store/sources/registry.hpp"

namespace tessal_store::projects::model {

using card_sets::CardSet;
using card_sets::CardSetId;
using sources::SourceRegistry;
using tessal_reel::ReelId;
using tessal_reel::ReelRevision;
using tessal_reel::SourceVersionId;

namespace error {
struct DuplicateReel { ReelId reel; bool operator==(const DuplicateReel&) const = default; };
struct NextReelTooLow { bool operator==(const NextReelTooLow&) const = default; };
struct UnownedVersion { ReelId reel; SourceVersionId version; bool operator==(const UnownedVersion&) const = default; };
struct ForeignContent { ReelId reel; SourceVersionId version; bool operator==(const ForeignContent&) const = default; };
struct DuplicateCardSet { CardSetId card_set; bool operator==(const DuplicateCardSet&) const = default; };
struct UnheldName { ReelId reel; bool operator==(const UnheldName&) const = default; };
}  // namespace error

// Why a project breaks its rules.
struct ProjectModelError {
    using DuplicateReel = error::DuplicateReel;
    using NextReelTooLow = error::NextReelTooLow;
    using UnownedVersion = error::UnownedVersion;
    using ForeignContent = error::ForeignContent;
    using DuplicateCardSet = error::DuplicateCardSet;
    using UnheldName = error::UnheldName;

    std::variant<DuplicateReel, NextReelTooLow, UnownedVersion, ForeignContent, DuplicateCardSet, UnheldName> value;

    bool operator==(const ProjectModelError&) const = default;
    // "reel 3 appears twice"
    std::string text() const;
    // DuplicateReel { reel: ReelId(3) }
    std::string debug() const;
};

// One reel as the project keeps it: its current revision and the two
// watermarks below which every identifier it holds lies.
class ProjectReel {
public:
    // Refuses watermarks that would reissue an identifier the revision holds.
    static std::expected<ProjectReel, tessal_reel::EditRefusal> make(ReelRevision revision, std::uint64_t next_splice,
                                                                     std::uint64_t next_revision);
    // The arrangement's current revision and its log's watermarks; refuses
    // an arrangement that has used up its identifiers.
    static std::expected<ProjectReel, tessal_reel::EditRefusal> from_arrangement(
        const tessal_reel::Arrangement& arrangement);

    ReelId id() const { return revision_.reel(); }
    const ReelRevision& revision() const { return revision_; }
    std::uint64_t next_splice() const { return next_splice_; }
    std::uint64_t next_revision() const { return next_revision_; }

    bool operator==(const ProjectReel&) const = default;

private:
    ProjectReel(ReelRevision revision, std::uint64_t next_splice, std::uint64_t next_revision)
        : revision_(std::move(revision)), next_splice_(next_splice), next_revision_(next_revision) {}
    ReelRevision revision_;
    std::uint64_t next_splice_;
    std::uint64_t next_revision_;
};

// Every source span of the reel names a version the registry holds, with the
// same content and shape; the first span that does not decides.
std::expected<void, ProjectModelError> check_versions(const ProjectReel& reel, const SourceRegistry& sources);

class Project {
public:
    using Names = std::map<ReelId, ReelName>;

    // A project of no card sets and no names, validated.
    static std::expected<Project, ProjectModelError> from_parts(ProjectId id, SourceRegistry sources,
                                                                std::vector<ProjectReel> reels,
                                                                std::uint64_t next_reel);
    // The card sets in place of the project's, sorted by identifier (stable).
    std::expected<Project, ProjectModelError> with_card_sets(std::vector<CardSet> card_sets) &&;
    // The names in place of the project's.
    std::expected<Project, ProjectModelError> with_reel_names(Names names) &&;

    // Replaces the reel of the same identifier in its place, or appends it.
    // Does not raise `next_reel`. A refusal changes nothing.
    std::expected<void, ProjectModelError> put_reel(ProjectReel reel);
    // Replaces the set of the same identifier in its place, or adds it and
    // sorts again. Never fails; does not validate.
    void put_card_set(CardSet card_set);
    // The set removed, or none when there was none.
    std::optional<CardSet> remove_card_set(const CardSetId& id);

    // Every rule, in a fixed order; the first broken one is the answer.
    std::expected<void, ProjectModelError> validate() const;

    const ProjectId& id() const { return id_; }
    const SourceRegistry& sources() const { return sources_; }
    const std::vector<ProjectReel>& reels() const { return reels_; }
    std::uint64_t next_reel() const { return next_reel_; }
    const std::vector<CardSet>& card_sets() const { return card_sets_; }
    const Names& reel_names() const { return reel_names_; }
    const ProjectReel* reel(ReelId id) const;

    bool operator==(const Project&) const = default;

private:
    Project(ProjectId id, SourceRegistry sources, std::vector<ProjectReel> reels, std::uint64_t next_reel)
        : id_(id), sources_(std::move(sources)), reels_(std::move(reels)), next_reel_(next_reel) {}

    // The last two rules of `validate`, each alone.
    std::expected<void, ProjectModelError> validate_names() const;
    std::expected<void, ProjectModelError> validate_card_sets() const;

    ProjectId id_;
    SourceRegistry sources_;
    std::vector<ProjectReel> reels_;
    std::uint64_t next_reel_;
    std::vector<CardSet> card_sets_;  // ascending by identifier
    Names reel_names_;
};

}  // namespace tessal_store::projects::model

namespace tessal_store::projects {
using model::Project;
using model::ProjectModelError;
using model::ProjectReel;
}  // namespace tessal_store::projects
