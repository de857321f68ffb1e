/*
 * Keeps manifests on disk by content address. `open` opens the blob store and makes the
 * `manifests` folder. `save` validates the manifest, checks that every file entry's blob exists,
 * writes the exact bytes to `tmp`, flushes them, renames them to `manifests/<hex>.json` and
 * flushes the folder. `load` reads a bounded amount, checks the hash against the id, reports a
 * newer schema before reporting a parse failure, then validates. `list` recovers ids from file
 * names.
 */
#include "store/snapshots/store.hpp"

#include "platform/files.hpp"
#include "platform/json.hpp"
#include "store/snapshots/io.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessal_store::snapshots::store {

namespace fs = std::filesystem;
namespace op = error::op;
using blobs::detail::step;

namespace {

// Reads at most `limit` bytes, retrying interrupted reads.
std::expected<std::string, int> read_up_to(int fd, std::size_t limit) {
    struct stat st{};
    // A positive size from `fstat` gives a size hint one byte larger, so the read that returns 0
    // can confirm the end without a resize. The first buffer holds at least 65536 bytes and never
    // more than `limit`.
    const std::size_t hint = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 0;
    std::string bytes(std::min(limit, std::max<std::size_t>(hint, 65536)), '\0');
    std::size_t filled = 0;
    while (filled < limit) {
        // The buffer doubles when full but never grows past `limit`. Callers pass one more than
        // their maximum, so a returned size above the maximum shows the file was too large.
        if (filled == bytes.size()) bytes.resize(std::min(limit, bytes.size() * 2));
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

// A schema this reader does not know, as far as the bytes tell it; looked
// for before the manifest is read so that a newer one is named as such.
std::optional<std::uint64_t> newer_schema(std::string_view bytes) {
    // This is a generic JSON parse, independent of the manifest reader, so it can see a `schema`
    // even in a document the reader refuses.
    auto value = tessal_platform::json::parse(bytes);
    if (!value || !value->is_object()) return std::nullopt;
    auto schema = value->find("schema");
    if (schema == value->end() || !schema->is_number_unsigned()) return std::nullopt;
    const auto found = schema->get<std::uint64_t>();
    // A schema that is missing, not an unsigned integer, or within the supported range yields
    // nothing, and the reader's own error stands.
    if (found <= error::supported_schema) return std::nullopt;
    return found;
}

std::optional<ManifestId> id_of_name(std::string_view name) {
    // 64 hex characters plus `.json` make 69, so `.`, `..` and any other names are passed over.
    if (name.size() != 69 || !name.ends_with(".json")) return std::nullopt;
    return Sha256::from_hex(name.substr(0, 64));
}

}  // namespace

std::expected<SnapshotStore, StoreError> SnapshotStore::open(const fs::path& root) {
    auto blob_store = BlobStore::open(root);
    if (!blob_store) return std::unexpected(blob_store.error());
    if (auto made = io::make_folders(root / "manifests"); !made) return std::unexpected(made.error());
    return SnapshotStore(root, std::move(*blob_store));
}

fs::path SnapshotStore::manifest_path(const ManifestId& id) const { return root / "manifests" / (id.to_hex() + ".json"); }

std::expected<ManifestId, StoreError> SnapshotStore::save(const Manifest& manifest) const {
    if (auto valid = manifest.validate(); !valid) return std::unexpected(valid.error());
    // The blob check comes before anything is written, so a published manifest never names a blob
    // that was not stored.
    for (const auto& e : manifest.entries)
        if (const auto* file = std::get_if<manifest::entry::File>(&e))
            if (!blobs.contains(file->sha256, file->size))
                return std::unexpected(StoreError{StoreError::MissingBlob{file->sha256}});

    const std::string bytes = manifest::write(manifest);
    // The id is the hash of the exact bytes that are stored. The writer's fixed layout makes equal
    // manifests give equal ids.
    const ManifestId id = Sha256::of(bytes);

    // The temporary file is named after the id in `root/tmp`. The rename therefore stays within
    // the root, and saving the same manifest twice rewrites the same file.
    const fs::path temporary = root / "tmp" / (id.to_hex() + ".manifest");
    auto file = tessal_platform::open_file(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!file) return std::unexpected(StoreError::io_errno(op::create_temporary_manifest, temporary, file.error().code));
    if (auto wrote = io::write_all(file->get(), std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        !wrote)
        return std::unexpected(StoreError::io(op::write_manifest, temporary, wrote.error()));
    // Contents are flushed before the rename, so the published name never points at unflushed
    // bytes.
    if (auto flushed = tessal_platform::full_flush(file->get()); !flushed)
        return std::unexpected(StoreError::io_errno(op::write_manifest, temporary, flushed.error().code));
    step("manifest flushed");

    const fs::path target = manifest_path(id);
    // `rename` replaces an existing target. A target with the same id already holds the same
    // bytes.
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return std::unexpected(StoreError::io_errno(op::publish_manifest, target, errno));
    step("manifest renamed");
    // The new name lasts only once its folder is flushed.
    if (auto flushed = io::flush_folder(target.parent_path(), op::publish_manifest); !flushed)
        return std::unexpected(flushed.error());
    step("manifest published");
    return id;
}

std::expected<Manifest, StoreError> SnapshotStore::load(const ManifestId& id) const {
    const fs::path path = manifest_path(id);
    auto file = tessal_platform::open_file(path, O_RDONLY);
    if (!file) {
        // A missing file means the id is unknown. Any other open failure is an I/O error.
        if (file.error().code == ENOENT) return std::unexpected(StoreError{StoreError::UnknownManifest{}});
        return std::unexpected(StoreError::io_errno(op::open_manifest, path, file.error().code));
    }
    // Asks for one byte beyond the limit so that an oversized file can be told apart from one
    // exactly at the limit.
    auto bytes = read_up_to(file->get(), largest_manifest + 1);
    if (!bytes) return std::unexpected(StoreError::io_errno(op::read_manifest, path, bytes.error()));
    // The file is closed before hashing and parsing, which it no longer needs.
    file->reset();
    if (bytes->size() > largest_manifest) return std::unexpected(StoreError{StoreError::TooLarge{largest_manifest}});
    // The hash is checked before parsing, so only bytes that match the id are interpreted.
    if (Sha256::of(*bytes) != id) return std::unexpected(StoreError{StoreError::IdMismatch{}});

    auto manifest = manifest::read(*bytes);
    // A manifest this reader cannot read may be one of a newer schema; the
    // one it can read names its schema itself.
    const std::optional<std::uint64_t> newer =
        manifest ? (manifest->schema > error::supported_schema ? std::optional<std::uint64_t>(manifest->schema)
                                                               : std::nullopt)
                 : newer_schema(*bytes);
    if (newer) return std::unexpected(StoreError{StoreError::NewerSchema{*newer}});
    if (!manifest) return std::unexpected(StoreError{StoreError::InvalidManifest{manifest.error().text()}});
    if (auto valid = manifest->validate(); !valid) return std::unexpected(valid.error());
    return std::move(*manifest);
}

std::expected<std::vector<ManifestId>, StoreError> SnapshotStore::list() const {
    const fs::path folder = root / "manifests";
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return std::unexpected(StoreError::io_errno(op::list_manifests, folder, errno));
    std::vector<ManifestId> ids;
    for (;;) {
        // `readdir` returns null both at the end and on error, so `errno` is cleared beforehand to
        // tell the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) return std::unexpected(StoreError::io_errno(op::list_manifests, folder, errno));
            break;
        }
        if (auto id = id_of_name(entry->d_name)) ids.push_back(*id);
    }
    // `readdir` returns names in no fixed order, so the ids are sorted to keep the ascending order
    // the header promises.
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace tessal_store::snapshots::store
