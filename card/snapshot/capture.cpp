/*
 * Captures a mounted volume into a snapshot: capture_observed describes the volume, refuses
 * verdicts and a store that lies on the volume, then walks the root and feeds each item to
 * Capture. Capture records clutter, folders and skipped items, hashes and stores regular files,
 * and counts what was added or reused. When a read fails it checks whether the volume still
 * answers, and once the volume is lost it stops reading. Late reads, a second walk compared with
 * the first, and a second description of the volume then add notes before the manifest is sealed
 * and saved. Between stages the observer is told the point reached and asked whether to cancel; a
 * cancelled capture saves nothing.
 */
#include "card/snapshot/capture.hpp"

#include "card/inventory/compare.hpp"
#include "card/snapshot/late.hpp"
#include "card/snapshot/notes.hpp"
#include "card/snapshot/passes.hpp"
#include "store/snapshots/builder.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>

namespace tessal_card::snapshot::capture {
namespace {

namespace probe = tessal_card::volume::probe;
namespace reason = tessal_store::snapshots::manifest::reason;
using inventory::Item;
using inventory::ItemKind;
using inventory::Root;
using tessal_store::snapshots::SkipKind;
using tessal_store::snapshots::SnapshotBuilder;

// Wraps any CaptureError alternative as an unexpected result, so each failure site is one line.
std::unexpected<CaptureError> fail(auto error) { return std::unexpected(CaptureError{std::move(error)}); }

// A clock before the epoch gives 0 instead of wrapping when cast to unsigned.
std::uint64_t now_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Maps the kinds that are recorded as skipped; every other kind gives nullopt and is handled in
// handle as a folder, a vanished item or a file.
std::optional<SkipKind> skip_kind(ItemKind kind) {
    switch (kind) {
        case ItemKind::Symlink: return SkipKind::Symlink;
        case ItemKind::Fifo: return SkipKind::Fifo;
        case ItemKind::Socket: return SkipKind::Socket;
        case ItemKind::CharDevice: return SkipKind::CharDevice;
        case ItemKind::BlockDevice: return SkipKind::BlockDevice;
        case ItemKind::Other: return SkipKind::Other;
        case ItemKind::LookupFailed: return SkipKind::LookupFailed;
        case ItemKind::DuplicateName: return SkipKind::DuplicateName;
        default: return std::nullopt;
    }
}

// Whether `path` lies at or below `folder`, component by component.
bool lies_under(std::string_view path, std::string_view folder) {
    // Skips leading slashes, returns the next component and leaves `rest` at the slash that
    // follows it. For "/Volumes/CARD/x" under "/Volumes/CARD", the components Volumes and CARD
    // match and the folder runs out, giving true; "/Volumes/CARDB" fails at CARDB. Repeated
    // slashes are ignored, and an empty folder contains every path.
    auto next = [](std::string_view& rest) {
        while (rest.starts_with('/')) rest.remove_prefix(1);
        const std::size_t end = std::min(rest.find('/'), rest.size());
        const std::string_view part = rest.substr(0, end);
        rest.remove_prefix(end);
        return part;
    };
    for (;;) {
        const std::string_view want = next(folder);
        if (want.empty()) return true;
        if (next(path) != want) return false;
    }
}

// Compares only the classification's file system and fskit flag, not the type name or label.
bool same_filesystem(const Volume& a, const Volume& b) {
    return a.classification.filesystem == b.classification.filesystem &&
           a.classification.fskit == b.classification.fskit;
}

// Totals for the receipt; cached_reads can rise twice for one file, once for each pass.
struct Counts {
    std::uint64_t files = 0, added_blobs = 0, added_bytes = 0, reused = 0, cached_reads = 0;
};

// One capture's running state.
class Capture {
public:
    // Holds references only, so the volume, root, store and builder must outlive the Capture;
    // notes_ is built on the builder's reasons.
    Capture(const Volume& reference, const Root& root, const tessal_store::snapshots::SnapshotStore& store,
            SnapshotBuilder& builder)
        : reference_(reference), root_(root), store_(store), builder_(builder), notes_(builder.reasons) {}

    // Records one item of the first walk.
    void handle(const Item& item, Observer& observer) {
        // Clutter is checked first, so a clutter item of any kind but a folder is recorded as a
        // clutter file and is hashed.
        if (item.clutter) {
            if (item.kind == ItemKind::Directory) {
                builder_.clutter(item.display, tessal_store::snapshots::ClutterKind::Directory, 0, std::nullopt);
            } else {
                builder_.clutter(item.display, tessal_store::snapshots::ClutterKind::File, item.size,
                                 passes::hash_clutter(root_, item));
            }
            return;
        }
        if (item.kind == ItemKind::Directory) return builder_.directory(item.display);
        if (item.kind == ItemKind::Vanished) return notes_.vanished(item.display);
        if (auto skipped = skip_kind(item.kind)) return builder_.skipped(item.display, *skipped);
        // A name that is not exact is skipped as not UTF-8, after the kinds that are skipped
        // anyway.
        if (!item.exact) return builder_.skipped(item.display, SkipKind::NameNotUtf8);
        if (lost_) return;  // the snapshot is already partial through the lost volume
        read_file(item, observer);
    }

    void read_file(const Item& item, Observer& observer) {
        // Hashes, then stores, telling the observer after each pass whatever its outcome; the file
        // enters the manifest only if both passes succeed.
        auto hashed = passes::hash_pass(root_, item);
        observer.at(observer::point::FileHashed{item.display});
        const auto* hash = std::get_if<passes::outcome::Hashed>(&hashed);
        if (hash == nullptr) return settle_failure(item, hashed);
        counts_.cached_reads += hash->cached ? 1 : 0;

        auto stored = passes::store_pass(root_, item, hash->digest, store_);
        observer.at(observer::point::FileStored{item.display});
        const auto* store = std::get_if<passes::outcome::Stored>(&stored);
        if (store == nullptr) return settle_failure(item, stored);
        // A stored digest that differs from the hash means the file changed between the passes, so
        // it is noted as changed and left out of the manifest.
        if (store->digest != hash->digest) return notes_.changed(item.display);
        counts_.cached_reads += store->cached ? 1 : 0;
        builder_.file(item.display, item.size, store->digest);
        // Kept for the late reads, which look at each recorded file again.
        read_.push_back(late::ReadFile{item, store->digest});
        ++counts_.files;
        // A newly added blob counts its bytes; a blob already in the store counts as reused.
        if (store->added) {
            ++counts_.added_blobs;
            counts_.added_bytes += item.size;
        } else {
            ++counts_.reused;
        }
    }

    // After a read that did not succeed: notes why and sets the lost flag
    // when the volume no longer answers at its mount path.
    void settle_failure(const Item& item, const auto& outcome) {
        // Callers pass only failed outcomes: Changed, Gone or Unreadable. Any other alternative
        // would make std::get throw.
        if (std::holds_alternative<passes::outcome::Changed>(outcome)) return notes_.changed(item.display);
        if (std::holds_alternative<passes::outcome::Gone>(outcome)) return notes_.vanished(item.display);
        const auto& unreadable = std::get<passes::outcome::Unreadable>(outcome);
        notes_.unreadable(item.display, unreadable.error.text());
        // If the mount path still answers from the same device, the failure stays a note on this
        // one file.
        auto facts = probe::statfs(reference_.mount_path);
        if (facts && probe::same_path(facts->mounted_on, reference_.mount_path) &&
            facts->mounted_from == reference_.device)
            return;
        // Once lost_ is set, handle reads no further files, so this note is written at most once.
        notes_.note(code::volume_lost, "", reason::VolumeLost{reference_.mount_path + " stopped answering"});
        lost_ = true;
    }

    bool lost() const { return lost_; }
    Notes& notes() { return notes_; }
    const std::vector<late::ReadFile>& read_files() const { return read_; }
    const Counts& counts() const { return counts_; }

private:
    const Volume& reference_;
    const Root& root_;
    const tessal_store::snapshots::SnapshotStore& store_;
    SnapshotBuilder& builder_;
    Notes notes_;
    std::vector<late::ReadFile> read_;
    Counts counts_;
    bool lost_ = false;
};

}  // namespace

// Gives one message for each alternative; the store-on-volume message names the folder.
std::string CaptureError::text() const {
    struct Texts {
        std::string operator()(const capture_error::Inspection& e) const { return e.error.text(); }
        std::string operator()(const capture_error::Refused& e) const { return e.refusal.explanation(); }
        std::string operator()(const capture_error::StoreOnVolume& e) const {
            return fmt::format("the snapshot store {} is on the volume being captured; choose a folder on the Mac",
                               e.folder.string());
        }
        std::string operator()(const capture_error::CannotOpen& e) const {
            return "cannot open the volume: " + e.error.text();
        }
        std::string operator()(const capture_error::Walk& e) const { return e.error.text(); }
        std::string operator()(const capture_error::Store& e) const { return e.error.text(); }
        std::string operator()(const capture_error::Cancelled&) const {
            return "the capture was cancelled; no snapshot was saved";
        }
    };
    return std::visit(Texts{}, value);
}

// If the UUID and the device both changed, the result is "changed: Volume UUID, device"; nullopt
// when all four aspects agree.
std::optional<std::string> differs(const Volume& before, const Volume& after) {
    std::vector<std::string_view> aspects;
    if (before.uuid != after.uuid) aspects.push_back("Volume UUID");
    if (before.media_bytes != after.media_bytes) aspects.push_back("media size");
    if (before.device != after.device) aspects.push_back("device");
    if (!same_filesystem(before, after)) aspects.push_back("file system");
    if (aspects.empty()) return std::nullopt;
    return fmt::format("changed: {}", fmt::join(aspects, ", "));
}

// True when the canonical folder lies under the mount path, or when statfs shows it on the same
// mount point or on the same device mounted elsewhere. A folder realpath cannot resolve gives an
// Inspection error that carries errno.
std::expected<bool, CaptureError> store_is_on(const Volume& volume, const std::filesystem::path& folder) {
    // realpath allocates the result with malloc, so std::free releases it.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
    if (!resolved)
        return fail(capture_error::Inspection{
            VolumeError{probe::error::Io{folder.string(), tessal_platform::SysError{errno}}}});
    const std::string canonical(resolved.get());
    if (lies_under(canonical, volume.mount_path)) return true;
    auto facts = probe::statfs(canonical);
    if (!facts) return fail(capture_error::Inspection{std::move(facts.error())});
    return probe::same_path(facts->mounted_on, volume.mount_path) || facts->mounted_from == volume.device;
}

std::expected<Receipt, CaptureError> capture_observed(std::string_view volume_path,
                                                      const tessal_store::snapshots::SnapshotStore& store,
                                                      const CaptureOptions& options, Observer& observer) {
    // Taken before anything is read and handed to the late reads.
    const std::uint64_t start_seconds = now_seconds();

    auto described = probe::inspect(std::string(volume_path), description_timeout);
    if (!described) return fail(capture_error::Inspection{std::move(described.error())});
    const Volume reference = std::move(*described);
    // A refused volume ends the capture before the store or the root is looked at.
    if (const auto* refusal = std::get_if<volume::classify::Refusal>(&reference.classification.verdict))
        return fail(capture_error::Refused{*refusal});

    // Checked before the root is opened, so nothing is read when the snapshot would be stored on
    // the volume itself.
    auto on_volume = store_is_on(reference, store.root);
    if (!on_volume) return std::unexpected(std::move(on_volume.error()));
    if (*on_volume) return fail(capture_error::StoreOnVolume{store.root});

    auto root = Root::open(reference.mount_path);
    if (!root) return fail(capture_error::CannotOpen{root.error()});

    // The first walk's items decide what is captured; if it fails, the capture fails.
    auto first = inventory::walk::walk_inventory(*root, options.limits, true);
    if (!first) return fail(capture_error::Walk{std::move(first.error())});
    observer.at(observer::point::Walked{});

    // The volume record comes from the first description and does not change, even if the volume
    // later does.
    SnapshotBuilder builder(tessal_store::snapshots::VolumeRecord{reference.uuid, reference.media_bytes,
                                                                  reference.type_name, reference.label,
                                                                  reference.classification.fskit});
    Capture capture(reference, *root, store, builder);
    for (const Item& item : first->items) {
        // Cancellation is checked before each item, and ends the capture without saving.
        if (observer.cancelled()) return fail(capture_error::Cancelled{});
        capture.handle(item, observer);
    }
    observer.at(observer::point::ItemsDone{});
    if (observer.cancelled()) return fail(capture_error::Cancelled{});

    // Late reads are skipped once the volume is lost, since its files can no longer be read.
    if (!capture.lost()) late::late_reads(*root, capture.read_files(), start_seconds, capture.notes());
    observer.at(observer::point::LateReadsDone{});
    if (observer.cancelled()) return fail(capture_error::Cancelled{});

    auto second = inventory::walk::walk_inventory(*root, options.limits, true);
    // A failed second walk does not end the capture: an I/O failure notes the volume as lost with
    // its path, and any other failure is noted under the volume-limit code.
    if (!second) {
        if (const auto* io = second.error().get<inventory::InventoryError::Io>())
            capture.notes().note(code::volume_lost, "",
                                 reason::VolumeLost{fmt::format("{}: {}", io->path, io->error.text())});
        else
            capture.notes().note(code::volume_limit, "", reason::VolumeChanged{second.error().text()});
    } else {
        // Each difference between the two walks becomes a note on its path.
        for (const auto& difference : inventory::compare::compare(*first, *second)) {
            using Kind = inventory::compare::Difference::Kind;
            switch (difference.kind) {
                case Kind::Changed: capture.notes().changed(difference.path); break;
                case Kind::Appeared: capture.notes().appeared(difference.path); break;
                case Kind::Vanished: capture.notes().vanished(difference.path); break;
            }
        }
    }
    observer.at(observer::point::Rewalked{});
    if (observer.cancelled()) return fail(capture_error::Cancelled{});

    // A second description that fails notes the volume as lost; one that differs notes what
    // changed.
    auto again = probe::inspect(reference.mount_path, description_timeout);
    if (!again) {
        capture.notes().note(code::volume_lost, "", reason::VolumeLost{again.error().text()});
    } else if (auto changed = differs(reference, *again)) {
        capture.notes().note(code::volume_changed, "", reason::VolumeChanged{*changed});
    }
    if (observer.cancelled()) return fail(capture_error::Cancelled{});

    // The counts are copied before the builder is consumed by seal.
    const Counts counts = capture.counts();
    auto manifest = std::move(builder).seal(options.taken_at_unix_ms);
    auto saved = store.save(manifest);
    // A save failure is the only failure after the walks that ends without a receipt.
    if (!saved) return fail(capture_error::Store{std::move(saved.error())});

    Receipt receipt;
    receipt.id = *saved;
    receipt.completion = manifest.completion;
    // Content is given only for a complete manifest that has a content digest, so a partial
    // snapshot carries none.
    if (std::holds_alternative<tessal_store::snapshots::manifest::Complete>(manifest.completion) &&
        manifest.content_digest)
        receipt.content = Content{reference.uuid, reference.media_bytes, *manifest.content_digest};
    receipt.files = counts.files;
    receipt.added_blobs = counts.added_blobs;
    receipt.added_bytes = counts.added_bytes;
    receipt.reused = counts.reused;
    receipt.cached_reads = counts.cached_reads;
    return receipt;
}

}  // namespace tessal_card::snapshot::capture
