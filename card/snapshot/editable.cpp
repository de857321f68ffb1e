// Verified copies of card files in the snapshot store's blobs, and the checks
// that the organize counts and the card-contents job share with them.
#include "card/snapshot/editable.hpp"

#include "card/snapshot/capture.hpp"
#include "platform/file_times.hpp"
#include "store/volumes.hpp"

#include <cerrno>
#include <functional>

#include <sys/stat.h>

namespace tessal_card::snapshot::editable {
namespace {

namespace fs = std::filesystem;
namespace probe = tessal_card::volume::probe;
using inventory::Item;
using inventory::Root;

// What a path below the store must be, if it exists at all.
enum class Want { Folder, File };

// `lstat` does not follow links, so a symlink in place of a folder or blob is neither a directory
// nor a regular file and is refused. A missing path is accepted because the store can create it;
// any other `lstat` error refuses.
bool acceptable(const fs::path& path, Want want) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT;
    return want == Want::Folder ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode);
}

// The until test is asked before the outcome is inspected, so cancellation takes precedence over
// any result. Changed maps to `Changed`, and Gone or Unreadable map to `Unavailable`.
template <class Outcome>
std::expected<Sha256, EditableFailure> digest_of(const Outcome& outcome, const Until& until) {
    if (until()) return std::unexpected(EditableFailure::Cancelled);
    if (std::holds_alternative<passes::outcome::Changed>(outcome)) return std::unexpected(EditableFailure::Changed);
    if (std::holds_alternative<passes::outcome::Gone>(outcome) ||
        std::holds_alternative<passes::outcome::Unreadable>(outcome))
        return std::unexpected(EditableFailure::Unavailable);
    return std::visit(
        [](const auto& read) -> Sha256 {
            if constexpr (requires { read.digest; }) return read.digest;
            else return Sha256{};
        },
        outcome);
}

using FindItem = std::function<std::expected<Item, EditableFailure>(const Root&)>;

// The body both copies share: the file found by `find`, read twice with the
// expected digest, the card unchanged, the blob committed and verified.
std::expected<fs::path, EditableFailure> copy_item(const Volume& chosen, const FindItem& find, const Sha256& expected,
                                                   const fs::path& store_folder, const Until& until) {
    // The volume is checked before the card is opened, and again after both reads, so a card
    // swapped or remounted during the copy fails as `Changed` or `Unavailable`.
    if (auto checked = check_volume(chosen); !checked) return std::unexpected(checked.error());
    auto root = Root::open(chosen.mount_path);
    if (!root) return std::unexpected(EditableFailure::Unavailable);
    auto item = find(*root);
    if (!item) return std::unexpected(item.error());
    auto store = open_store(chosen, store_folder, expected);
    if (!store) return std::unexpected(EditableFailure::Store);

    // A stored blob that cannot prove its name counts as absent.
    std::optional<tessal_store::snapshots::BlobWriter> staged;
    std::expected<Sha256, EditableFailure> first = std::unexpected(EditableFailure::Unavailable);
    // An existing blob is reused only when it has the item's size and its bytes still hash to its
    // name. Then only a hash pass runs and nothing is written; otherwise the bytes are staged into
    // a new writer while they are hashed.
    if (store->blobs.contains(expected, item->size) && store->blobs.verify(expected)) {
        first = digest(passes::hash_pass_until(*root, *item, until), until);
    } else {
        auto writer = store->blobs.writer();
        if (!writer) return std::unexpected(EditableFailure::Store);
        staged.emplace(std::move(*writer));
        auto outcome = passes::stage_pass(*root, *item, *staged, until);
        if (!outcome) return std::unexpected(EditableFailure::Store);
        first = digest(*outcome, until);
    }
    if (!first) return std::unexpected(first.error());
    // A first read with other bytes than the named version stops here, before the staged writer is
    // committed, so no blob is stored.
    if (*first != expected) return std::unexpected(EditableFailure::Changed);
    if (auto second = verify_digest(*root, *item, expected, until); !second) return std::unexpected(second.error());

    // The file is looked up a second time and its size, modification time and inode must be
    // unchanged. This catches a file that was replaced or touched while the two reads ran.
    auto again = find(*root);
    if (!again) return std::unexpected(again.error());
    if (!same_identity(*item, *again)) return std::unexpected(EditableFailure::Changed);
    if (auto checked = check_volume(chosen); !checked) return std::unexpected(checked.error());
    // This is the last cancellation check before anything is committed, so a cancel during the
    // second read leaves no blob.
    if (until()) return std::unexpected(EditableFailure::Cancelled);

    if (staged) {
        auto committed = std::move(*staged).commit(expected);
        if (!committed) return std::unexpected(EditableFailure::Store);
    }
    // Runs in both branches, so a reused blob is also proved once more just before its path is
    // returned.
    if (!store->blobs.verify(expected)) return std::unexpected(EditableFailure::Store);
    return store->blobs.path_under(expected);
}

// The components of a path below the card's root: plain names only.
std::optional<std::vector<std::string>> plain_components(std::string_view path) {
    if (path.starts_with('/')) return std::nullopt;
    std::vector<std::string> parts;
    bool first = true;
    std::size_t at = 0;
    // The `<=` lets the part after the last '/' be handled: with "a/b", the second pass starts at
    // 2 and takes "b".
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(at, end - at);
        if (part == "..") return std::nullopt;
        if (part == "." && first) return std::nullopt;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        first = false;
        at = end + 1;
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

}  // namespace

// The inode is compared only when the size is non-zero; two empty files with the same time match
// whatever their inodes.
bool same_identity(const inventory::Item& a, const inventory::Item& b) {
    return a.size == b.size && a.modified_seconds == b.modified_seconds && a.modified_nanos == b.modified_nanos &&
           (a.size == 0 || a.inode == b.inode);
}

std::expected<void, EditableFailure> check_volume(const Volume& chosen) {
    // The mount path is probed again. A path that describes nothing (for example, the card was
    // moved elsewhere) is `Unavailable`, not `Changed`.
    auto fresh = probe::inspect(chosen.mount_path, capture::description_timeout);
    if (!fresh) return std::unexpected(EditableFailure::Unavailable);
    if (capture::differs(chosen, *fresh)) return std::unexpected(EditableFailure::Changed);
    // Even with identical volume fields, the probe must report the same mount path as the one
    // chosen.
    if (!probe::same_path(chosen.mount_path, fresh->mount_path)) return std::unexpected(EditableFailure::Changed);
    if (!std::holds_alternative<tessal_card::volume::classify::Supported>(fresh->classification.verdict))
        return std::unexpected(EditableFailure::Unsupported);
    return {};
}

std::optional<tessal_store::snapshots::SnapshotStore> open_store(const Volume& chosen, const fs::path& folder,
                                                                 const Sha256& digest) {
    const std::string text = folder.string();
    // The folder must be absolute and must not reach the volumes location, which rejects
    // "/Volumes/x/store" before any disk access.
    if (text.empty() || !text.starts_with('/') || tessal_store::volumes::path_reaches_volumes(text))
        return std::nullopt;

    // The store may not exist yet, and `store_is_on` errors on a missing path. So the nearest
    // existing ancestor is tested instead, walking up until `stat` succeeds or the root itself
    // fails.
    fs::path ancestor = folder;
    for (;;) {
        struct stat status {};
        if (::stat(ancestor.c_str(), &status) == 0) break;
        if (!ancestor.has_relative_path()) return std::nullopt;
        ancestor = ancestor.parent_path();
    }
    auto on_card = capture::store_is_on(chosen, ancestor);
    // An inspection error is treated the same as a store on the card: no store.
    if (!on_card || *on_card) return std::nullopt;

    const fs::path blob = tessal_store::snapshots::blobs::path_under(folder, digest);
    // Each part of the layout and the blob path must be missing or of its proper type before
    // `SnapshotStore::open` is called.
    if (!acceptable(folder / "tmp", Want::Folder) || !acceptable(folder / "manifests", Want::Folder) ||
        !acceptable(folder / "blobs", Want::Folder) || !acceptable(blob, Want::File) ||
        !acceptable(blob.parent_path(), Want::Folder))
        return std::nullopt;

    auto store = tessal_store::snapshots::SnapshotStore::open(folder);
    if (!store) return std::nullopt;
    return std::move(*store);
}

std::expected<Sha256, EditableFailure> digest(const passes::PassOutcome& outcome, const Until& until) {
    return digest_of(outcome, until);
}

std::expected<Sha256, EditableFailure> digest(const passes::StageOutcome& outcome, const Until& until) {
    return digest_of(outcome, until);
}

std::expected<void, EditableFailure> verify_digest(const Root& root, const Item& item, const Sha256& expected,
                                                   const Until& until) {
    auto read = digest(passes::hash_pass_until(root, item, until), until);
    if (!read) return std::unexpected(read.error());
    if (*read != expected) return std::unexpected(EditableFailure::Changed);
    return {};
}

std::expected<fs::path, EditableFailure> copy(const Volume& chosen, const ObservedReel& reel,
                                              const fs::path& store_folder, const Until& until) {
    return copy_item(
        chosen, [&](const Root& root) { return selected(root, reel); }, reel.version, store_folder, until);
}

std::expected<fs::path, EditableFailure> copy_source(const Volume& chosen, std::string_view path,
                                                     const Sha256& expected, const fs::path& store_folder,
                                                     const Until& until) {
    // A malformed path is rejected before the volume is checked or the card is touched.
    const auto parts = plain_components(path);
    if (!parts) return std::unexpected(EditableFailure::Unavailable);
    auto find = [&](const Root& root) -> std::expected<Item, EditableFailure> {
        auto opened = root.open_file(*parts);
        if (!opened) return std::unexpected(EditableFailure::Unavailable);
        Item item;
        item.path = *parts;
        // `display` keeps the caller's text as given, such as "dir//./take.wav", rather than the
        // cleaned names.
        item.display = std::string(path);
        item.kind = inventory::ItemKind::File;
        // A negative `st_size` is clamped to 0 before the unsigned conversion.
        item.size = opened->status.st_size < 0 ? 0 : static_cast<std::uint64_t>(opened->status.st_size);
        item.modified_seconds = tessal_platform::modified_time(opened->status).tv_sec;
        item.modified_nanos = tessal_platform::modified_time(opened->status).tv_nsec;
        item.inode = opened->status.st_ino;
        return item;
    };
    return copy_item(chosen, find, expected, store_folder, until);
}

}  // namespace tessal_card::snapshot::editable
