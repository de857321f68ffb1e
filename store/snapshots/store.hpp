#pragma once
// The snapshots of cards kept on this machine, in one folder: file contents
// as blobs and one manifest per snapshot, `manifests/{id}.json`, where the id
// is the SHA-256 of the manifest's own bytes. Saving the same manifest always
// gives the same id, and loading proves the bytes are the ones saved.
#include "store/snapshots/blobs.hpp"
#include "store/snapshots/manifest.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

namespace tessal_store::snapshots::store {

using ManifestId = Sha256;

// The largest manifest file that is read.
inline constexpr std::uint64_t largest_manifest = 67'108'864;

class SnapshotStore {
public:
    // Opens the blob store (making `blobs` and `tmp`) and makes `manifests`.
    static std::expected<SnapshotStore, StoreError> open(const std::filesystem::path& root);

    std::filesystem::path manifest_path(const ManifestId& id) const;

    // Validates the manifest, checks that every file entry's blob is stored,
    // and stores the manifest's bytes under their SHA-256.
    std::expected<ManifestId, StoreError> save(const Manifest& manifest) const;
    std::expected<Manifest, StoreError> load(const ManifestId& id) const;
    // Every stored id, ascending.
    std::expected<std::vector<ManifestId>, StoreError> list() const;

    std::filesystem::path root;
    BlobStore blobs;

private:
    SnapshotStore(std::filesystem::path root, BlobStore blobs) : root(std::move(root)), blobs(std::move(blobs)) {}
};

}  // namespace tessal_store::snapshots::store

namespace tessal_store::snapshots {
using store::ManifestId;
using store::SnapshotStore;
}  // namespace tessal_store::snapshots
