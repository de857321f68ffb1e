#pragma once
// The reels of a mounted card, looked at without capturing the card: the slot
// files in its root, the one file a client named with the version it saw,
// verified copies of such a file in the snapshot store's blobs (for editing,
// or as a source), and the splice counts of a named reel. Every doubt is one
// `EditableFailure`.
#include "card/inventory/walk.hpp"
#include "card/snapshot/passes.hpp"
#include "card/volume/probe.hpp"
#include "store/returns/card_file.hpp"
#include "store/snapshots/store.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tessal_card::snapshot::editable {

using tessal_card::volume::probe::Volume;
using tessal_store::returns::card_file::Slot;
using tessal_store::snapshots::Sha256;
using Until = passes::Until;

// A card reel that the client names back, after its check: the exact slot
// file name, the SHA-256 its bytes must still have, and its slot.
struct ObservedReel {
    std::string name;
    Sha256 version;
    Slot slot;
    bool operator==(const ObservedReel&) const = default;
};

enum class EditableFailure : std::uint8_t {
    Unavailable = 0,  // not described or opened, missing, unreadable, not listed
    Changed = 1,      // the card, its mount path, the file or its content moved
    Unsupported = 2,  // the same card, no longer a supported one
    Store = 3,        // the snapshot store is unusable, on the card, or refused the copy
    Cancelled = 4,    // the caller's until test answered true
};

struct SlotFile {
    Slot slot;
    inventory::Item item;
};

// The regular files in the card's root named like slot files, by slot.
std::expected<std::vector<SlotFile>, EditableFailure> slots(const inventory::Root& root);
// The slot file of the reel's slot whose name is byte for byte the reel's.
std::expected<inventory::Item, EditableFailure> selected(const inventory::Root& root, const ObservedReel& reel);

// The same file, unchanged between two listings: size, modification time and,
// for a file with contents, the inode.
bool same_identity(const inventory::Item& a, const inventory::Item& b);

// The card at the chosen mount path is still the chosen card, there, and
// supported.
std::expected<void, EditableFailure> check_volume(const Volume& chosen);

// The snapshot store at `folder`, when it is a usable place for the blob of
// `digest`: an absolute folder off the card and off every other volume, none
// of its folders (or the blob) of another type. Made when missing.
std::optional<tessal_store::snapshots::SnapshotStore> open_store(const Volume& chosen,
                                                                 const std::filesystem::path& folder,
                                                                 const Sha256& digest);

// The digest of a read that succeeded; the until test is asked first.
std::expected<Sha256, EditableFailure> digest(const passes::PassOutcome& outcome, const Until& until);
std::expected<Sha256, EditableFailure> digest(const passes::StageOutcome& outcome, const Until& until);

// Reads the file once more and demands the expected digest.
std::expected<void, EditableFailure> verify_digest(const inventory::Root& root, const inventory::Item& item,
                                                   const Sha256& expected, const Until& until);

// Copies the named reel into the store's blobs, read twice and verified
// there; the blob's path.
std::expected<std::filesystem::path, EditableFailure> copy(const Volume& chosen, const ObservedReel& reel,
                                                           const std::filesystem::path& store_folder,
                                                           const Until& until);
// The same for a file given by its path below the card's root, which must be
// plain names only.
std::expected<std::filesystem::path, EditableFailure> copy_source(const Volume& chosen, std::string_view path,
                                                                  const Sha256& expected,
                                                                  const std::filesystem::path& store_folder,
                                                                  const Until& until);

namespace organize {
struct Counts {
    std::uint32_t splices = 0;
    std::uint32_t kept_splices = 0;  // starting below the module's frame limit
    bool operator==(const Counts&) const = default;
};
// The named version, without a splice map the module can use.
struct NoMap {
    bool operator==(const NoMap&) const = default;
};
struct Failure {
    EditableFailure failure;
    bool operator==(const Failure&) const = default;
};
}  // namespace organize
using OrganizeCounts = std::variant<organize::Counts, organize::NoMap, organize::Failure>;

// The frame from which the module drops a reel's splices.
inline constexpr std::uint64_t module_frame_limit = 8'388'608;

// How many splices the named reel holds, and how many of them the module
// keeps, read from a verified temporary copy that is never committed.
OrganizeCounts organize_counts(const Volume& chosen, const ObservedReel& reel,
                               const std::filesystem::path& store_folder, const Until& until);

}  // namespace tessal_card::snapshot::editable
