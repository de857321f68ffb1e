#pragma once
// Makes the plan of one write from what was captured of the card and what
// the musician asked for, or says why there can be none. A pure function: it
// reads no file and keeps no state, so the same inputs give the same plan and
// the same plan identifier.
#include "card/plan/types.hpp"
#include "morphagene/options/patch.hpp"
#include "store/snapshots/manifest.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessal_card::plan::compile {

using slot::Slot;
using slot::Target;
using tessal_store::snapshots::ClutterEntry;
using tessal_store::snapshots::Entry;
using tessal_store::snapshots::Manifest;
using tessal_store::snapshots::Sha256;
using types::TargetPlan;

// What was captured of the card for this write.
struct CardView {
    Manifest manifest;
    Sha256 snapshot_id;
    std::string volume_uuid;
    std::uint64_t media_bytes = 0;
    Sha256 content_digest;
    std::optional<std::string> options_bytes;
    std::uint64_t free_bytes = 0;
    std::uint64_t cluster_bytes = 0;
};

// One rendered reel and the slot it goes to.
struct ReelWrite {
    types::ReelRevision reel;
    std::string path;
    std::uint64_t size = 0;
    Sha256 sha256;
    Slot slot;
};

// The write the musician asked for.
struct Intent {
    types::CardSetRevision card_set;
    std::vector<ReelWrite> reels;
    std::vector<tessal_morphagene::options::patch::Change> settings;
    std::set<Slot> consent;  // slots whose present file may be replaced
};

// For each slot, the SHA-256 of every file this host wrote there and read back.
using Written = std::map<Slot, std::set<Sha256>>;

namespace error {
struct SnapshotIncomplete { bool operator==(const SnapshotIncomplete&) const = default; };
struct OtherCard { bool operator==(const OtherCard&) const = default; };
struct TwoReels { Slot slot; bool operator==(const TwoReels&) const = default; };
struct EmptyReel { Slot slot; bool operator==(const EmptyReel&) const = default; };
struct RelativeReelPath { Slot slot; bool operator==(const RelativeReelPath&) const = default; };
struct NotAFile { std::string path; bool operator==(const NotAFile&) const = default; };
struct NoOptionsFile { bool operator==(const NoOptionsFile&) const = default; };
struct OptionsMismatch { bool operator==(const OptionsMismatch&) const = default; };
struct Settings {
    tessal_morphagene::options::patch::Refusal refusal;
    bool operator==(const Settings&) const = default;
};
struct Gap { Slot slot; bool operator==(const Gap&) const = default; };
struct NoSpace {
    std::uint64_t needed;
    std::uint64_t free;
    bool operator==(const NoSpace&) const = default;
};
struct NoClusterSize { bool operator==(const NoClusterSize&) const = default; };
struct NothingToWrite { bool operator==(const NothingToWrite&) const = default; };
struct BadRevisionDigest { bool operator==(const BadRevisionDigest&) const = default; };
}  // namespace error

// Why no plan was made.
struct PlanError {
    std::variant<error::SnapshotIncomplete, error::OtherCard, error::TwoReels, error::EmptyReel,
                 error::RelativeReelPath, error::NotAFile, error::NoOptionsFile, error::OptionsMismatch,
                 error::Settings, error::Gap, error::NoSpace, error::NoClusterSize, error::NothingToWrite,
                 error::BadRevisionDigest>
        value;

    std::string text() const;
    bool operator==(const PlanError&) const = default;
};

// The entries directly in the card's root, keyed by their names with A-Z
// lowered; of several that lower alike, the one later in the manifest stands.
using RootMap = std::map<std::string, const Entry*, std::less<>>;

std::expected<types::WritePlan, PlanError> compile(const CardView& card, const Intent& intent,
                                                   const Written& written);

RootMap root_entries(std::span<const Entry> entries);
// What the root holds under a file name: absent, a file, or `NotAFile`.
std::expected<types::Expected, PlanError> expected_at(const RootMap& root, std::string_view name);
// The path, as recorded, of the first clutter file "._" + `name` (ASCII case
// ignored) in the card's root.
std::optional<std::string> sidecar_at(std::span<const ClutterEntry> clutter, std::string_view name);
// The slot whose file a root path names.
std::optional<Slot> slot_at_root(std::string_view path);
std::expected<std::optional<TargetPlan>, PlanError> settings_target(
    const CardView& card, const RootMap& root,
    const std::vector<tessal_morphagene::options::patch::Change>& changes);
// A target's add or replace line, then its macos_removes line.
std::vector<types::Line> target_lines(const TargetPlan& target);

std::string to_hex(std::string_view bytes);
// Lowercase digits only, an even count; none otherwise.
std::optional<std::string> from_hex(std::string_view text);

// Refuses a write after which some slot below the highest reel is empty.
std::expected<void, PlanError> check_contiguous(const RootMap& root, std::span<const TargetPlan> targets);
// The room the write takes, in whole clusters, publishing one target after
// another; refuses when the card lacks it and one cluster more.
std::expected<types::SpaceEstimate, PlanError> estimate(std::uint64_t free_bytes, std::uint64_t cluster_bytes,
                                                        std::span<const TargetPlan> targets);

}  // namespace tessal_card::plan::compile
