#pragma once
// The host's snapshot store and returns folder, as the client names them
// through the environment, read anew on every call; and whether a source is
// managed, that is read from a blob of the snapshot store.
#include "host/protocol/frames.hpp"
#include "reel/source.hpp"
#include "store/snapshots/store.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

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

// What the managed test reads of the source registry for one source: the
// path its current version is read from and that version, each if known.
struct SourceLookup {
    std::optional<std::filesystem::path> resolved_locator;
    std::optional<tessal_reel::SourceVersion> current_version;
};

// True exactly when the source is read from the canonical blob path of its
// current content under the managed root, compared component by component
// (nothing is looked up on disk; letter case counts).
bool managed_source(const std::optional<std::filesystem::path>& root, const SourceLookup& source);

// The same, looked up in a source registry (`resolved_locator` and
// `current_version` of the source; an unknown source reads as absent).
template <class Registry, class SourceId>
bool managed_source(const std::optional<std::filesystem::path>& root, const Registry& registry, const SourceId& source) {
    if (!root) return false;
    return managed_source(root, SourceLookup{registry.resolved_locator(source), registry.current_version(source)});
}

// Whether two paths name the same place by their text: repeated separators,
// a trailing separator and "." components after the first do not count.
bool same_path(std::string_view a, std::string_view b);

}  // namespace tessal_host::protocol::returns::store
