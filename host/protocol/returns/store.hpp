#pragma once
// The host's snapshot store and returns folder, as the client names them
// through the environment, read anew on every call; and whether a source is
// managed, that is read from a blob of the snapshot store.
#include "host/protocol/frames.hpp"
#include "host/protocol/returns/wire_summary.hpp"
#include "store/sources/registry.hpp"
#include "store/snapshots/store.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tessal_host::protocol::returns::store {

inline constexpr std::string_view snapshot_store_variable = "TESSAL_SNAPSHOT_STORE";
inline constexpr std::string_view return_folder_variable = "TESSAL_RETURN_FOLDER";

// The variable's value, unchanged (it may be relative and need not exist);
// unset, empty or reaching the volumes folder is `unavailable`.
std::expected<std::filesystem::path, Unavailable> folder(std::string_view variable);

// The snapshot store at TESSAL_SNAPSHOT_STORE, its folders made as needed;
// a store that cannot be opened is `unavailable` as well.
std::expected<tessal_store::snapshots::SnapshotStore, Unavailable> open();

// The canonical absolute path of the snapshot store's folder, if it exists.
std::optional<std::filesystem::path> managed_root();

// True exactly when the source's resolved locator (the path its current
// version is read from, as the registry found it) is the blob path of that
// version's content under the managed root, compared component by component;
// nothing is looked up on disk and letter case counts. False without a root,
// for a source the registry does not know, and for one without a resolved
// locator or a current version.
bool managed_source(const std::optional<std::filesystem::path>& root,
                    const tessal_store::sources::SourceRegistry& registry, tessal_store::sources::SourceId source);

// Whether two paths name the same place by their text: repeated separators,
// a trailing separator and "." components after the first do not count.
bool same_path(std::string_view a, std::string_view b);

// The readable stored snapshots, newest first (equal times by id), and how
// many stored manifests a newer program wrote or could not be read otherwise.
struct Listing {
    std::vector<std::pair<tessal_store::snapshots::ManifestId, tessal_store::snapshots::Manifest>> snapshots;
    std::uint32_t newer = 0;
    std::uint32_t unreadable = 0;
};
std::expected<Listing, tessal_store::snapshots::StoreError> listing(const tessal_store::snapshots::SnapshotStore& store);

// The identity of the card a snapshot is of: the same for every snapshot of
// one card, whatever its mount path.
text::Digest card_key(const tessal_store::snapshots::Manifest& manifest);

// One stored snapshot as the window sees it.
wire::SnapshotSummary summary(const tessal_store::snapshots::ManifestId& id,
                              const tessal_store::snapshots::Manifest& manifest);

}  // namespace tessal_host::protocol::returns::store
