#pragma once
// A whole mounted card read into the snapshot store as one snapshot, with the
// proof that the snapshot shows one state of the card: every file read twice
// with the same digest and an unchanged identity, files modified around the
// start read a third time once their time stamps settled, the card walked a
// second time and compared with the first walk, and the volume described
// again at the end. What goes wrong after the first walk makes the snapshot
// partial; only problems up to the first walk, a cancel and a failed save
// stop the capture without a snapshot.
#include "card/inventory/walk.hpp"
#include "card/snapshot/observer.hpp"
#include "card/volume/probe.hpp"
#include "store/snapshots/store.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessal_card::snapshot::capture {

using observer::Observer;
using tessal_card::volume::probe::Volume;
using tessal_card::volume::probe::VolumeError;
using tessal_store::snapshots::Sha256;

struct CaptureOptions {
    inventory::InventoryLimits limits = inventory::CARD_LIMITS;
    std::uint64_t taken_at_unix_ms = 0;  // the wall clock just before the call
};

struct Content {
    std::string uuid;
    std::uint64_t media_bytes = 0;
    Sha256 content_digest;
    bool operator==(const Content&) const = default;
};

struct Receipt {
    tessal_store::snapshots::ManifestId id;
    tessal_store::snapshots::Completion completion;
    std::optional<Content> content;  // exactly when complete
    std::uint64_t files = 0;         // entered into the snapshot
    std::uint64_t added_blobs = 0;
    std::uint64_t added_bytes = 0;
    std::uint64_t reused = 0;
    std::uint64_t cached_reads = 0;  // reads the system would not keep out of its cache
};

namespace capture_error {
struct Inspection {
    VolumeError error;
};
struct Refused {
    volume::classify::Refusal refusal;
};
struct StoreOnVolume {
    std::filesystem::path folder;
};
struct CannotOpen {
    tessal_platform::SysError error;
};
struct Walk {
    inventory::InventoryError error;
};
struct Store {
    tessal_store::snapshots::StoreError error;
};
struct Cancelled {};
}  // namespace capture_error

struct CaptureError {
    std::variant<capture_error::Inspection, capture_error::Refused, capture_error::StoreOnVolume,
                 capture_error::CannotOpen, capture_error::Walk, capture_error::Store, capture_error::Cancelled>
        value;

    template <class T>
    const T* get() const { return std::get_if<T>(&value); }

    std::string text() const;
};

// The time a disk-tool description of the card may take.
inline constexpr std::chrono::seconds description_timeout{15};

// Captures the card mounted at `volume_path` into the store.
std::expected<Receipt, CaptureError> capture_observed(std::string_view volume_path,
                                                      const tessal_store::snapshots::SnapshotStore& store,
                                                      const CaptureOptions& options, Observer& observer);

// Whether the folder lies on the volume: inside its mount path once resolved,
// or on a mount from the same place or the same device. The folder must exist.
std::expected<bool, CaptureError> store_is_on(const Volume& volume, const std::filesystem::path& folder);

// "changed: Volume UUID, media size" when the two descriptions are not the
// same card at the same place; none when they are.
std::optional<std::string> differs(const Volume& before, const Volume& after);

}  // namespace tessal_card::snapshot::capture
