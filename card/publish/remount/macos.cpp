/*
 * Carries out the identity checks and disk-tool acts behind remounting and ejecting a card on
 * macOS. identify inspects the mount and requires FAT32 through FSKit, the plan's UUID and media
 * size, and a partition device, then confirms through statfs that the mount still comes from that
 * device. act repeats the identity checks just before each unmount, read-only mount or eject. The
 * carriers listing must name exactly the identified device, and the tool's information query must
 * agree on device, UUID, filesystem and size; only then does the disk tool run. find_mount locates
 * a remounted device under /Volumes, probed_uuid answers the carriers listing for each device, and
 * record appends a verdict to the plan's journal.
 */
#include "card/publish/remount/macos.hpp"

#include "card/volume/diskutil.hpp"
#include "platform/os_error.hpp"
#include "platform/utf8.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <memory>

#include <dirent.h>

namespace tessal_card::publish::remount::macos {

namespace {

using volume::probe::same_path;

// find_mount looks only at the direct children of this folder.
constexpr std::string_view volumes_folder = "/Volumes";
// These are the deadlines for the volume inspection in identify, for the information query act
// makes before acting, and for each per-device UUID probe during a carriers listing.
constexpr std::chrono::seconds inspection_deadline{15};
constexpr std::chrono::seconds information_deadline{60};
constexpr std::chrono::seconds probe_deadline{10};
// Together with between_listings this gives at most six listings with five pauses of 400 ms, 2 s
// in all, between the first listing and the last.
constexpr int carrier_listings = 6;
constexpr std::chrono::milliseconds between_listings{400};

// Every identity refusal becomes error::Refused, whose text reads as "refused: " followed by why,
// as the tests show.
RemountError refused(std::string why) { return RemountError{error::Refused{std::move(why)}}; }

// Strips the surrounding whitespace from tool output, so a failure reads as one message rather
// than ending in a newline.
std::string trimmed(std::string_view text) { return std::string(tessal_platform::utf8::trim(text)); }

// This deleter closes the /Volumes directory handle on every return path of find_mount, including
// the early return on a match.
struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

// No check here changes anything on the card. The returned mount path is the inspected one, not
// the caller's string, and the device is the one that inspect reports.
std::expected<Identified, RemountError> identify(std::string_view mount_path, const WritePlan& plan) {
    auto volume = volume::probe::inspect(std::string(mount_path), inspection_deadline);
    if (!volume) return std::unexpected(RemountError{error::Inspection{volume.error()}});
    const auto& classification = volume->classification;
    // All three conditions must hold; any other filesystem, a verdict other than Supported, or a
    // mount not made through FSKit is refused with this one message.
    if (!std::holds_alternative<volume::classify::filesystem::Fat32>(classification.filesystem) ||
        !std::holds_alternative<volume::classify::Supported>(classification.verdict) || !classification.fskit)
        return std::unexpected(refused("not a FAT32 card on removable media mounted through FSKit"));
    // Both fields must match, so a card with a new UUID, or a card of the same UUID but a
    // different size, is refused.
    if (volume->uuid != plan.volume.uuid || volume->media_bytes != plan.volume.media_bytes)
        return std::unexpected(refused("not the plan's card"));
    // A partition device is required so that an eject can later derive its whole disk; /dev/disk4
    // itself is refused here.
    if (!whole_disk_of(volume->device)) return std::unexpected(refused(fmt::format("unexpected device {}", volume->device)));
    auto facts = volume::probe::statfs(volume->mount_path);
    if (!facts) return std::unexpected(RemountError{error::Inspection{facts.error()}});
    // statfs is read after inspect, so if the mount is replaced in between, either the mount point
    // or the device differs and the card is refused.
    if (!same_path(facts->mounted_on, volume->mount_path) || facts->mounted_from != volume->device)
        return std::unexpected(refused("the mount changed while it was identified"));
    return Identified{volume->mount_path, volume->device};
}

// Lists the disks as a plist through the disk tool and hands that text to carriers_from, together
// with the plan's UUID and size and the expected device. When the tool cannot run or exits
// non-zero, carriers_from receives the error string instead of a listing.
carriers::Answer carriers(const WritePlan& plan, const std::optional<std::string>& identified) {
    const carriers::ListingRunner listing = []() -> std::expected<std::string, std::string> {
        // A listing covers every attached disk, so it is allowed 4,194,304 bytes, against 65,536
        // for an act.
        auto run = run_diskutil({"list", "-plist"}, listing_output_limit);
        if (!run) return std::unexpected(run.error());
        if (!run->succeeded) return std::unexpected(trimmed(run->text));
        return std::move(run->text);
    };
    return carriers::carriers_from(listing, plan.volume.uuid, identified, plan.volume.media_bytes, carrier_listings,
                                   between_listings, probed_uuid);
}

// The checks run right before each act, so a card that was swapped, cloned or changed since
// identify is still caught. Any refusal returns before confirmed is called, which means an
// observer sees identified alone.
std::expected<void, RemountError> act(DiskAct kind, const WritePlan& plan, const std::string& device,
                                      const std::optional<std::string>& mount_point, ActHooks& hooks) {
    hooks.identified(kind);
    auto found = carriers(plan, device);
    // A listing that cannot be read, or that leaves doubt, refuses with its own words.
    if (!found) return std::unexpected(refused(found.error().words()));
    auto info = volume::diskutil::disk_info_with(volume::probe::disk_tool(), device, information_deadline);
    // A device the information query no longer answers for refuses before the carrier count is
    // looked at.
    if (!info) return std::unexpected(refused(fmt::format("the device Tessal identified is gone: {}", info.error().text())));
    // A second carrier, such as a clone attached beside the card, refuses even when the identified
    // device is among the carriers.
    if (found->size() > 1) return std::unexpected(refused("another volume carries this card's identity; eject it and try again"));
    if (found->empty()) return std::unexpected(refused("no attached volume carries this card's identity"));
    if (found->front() != device)
        return std::unexpected(refused("the volume carrying this card's identity is not the one Tessal identified"));
    // The query must describe the same device node and still report the plan's UUID.
    if (info->device_node != device || info->volume_uuid != plan.volume.uuid)
        return std::unexpected(refused("the device Tessal identified no longer carries this card"));
    // The filesystem name is compared as the exact string the tool reports for FAT32, and the size
    // must equal the plan's media bytes.
    if (info->filesystem_name != "MS-DOS FAT32" || info->size != plan.volume.media_bytes)
        return std::unexpected(refused("the device Tessal identified is not this card"));
    hooks.confirmed(kind);

    std::vector<std::string> args;
    switch (kind) {
    case DiskAct::Unmount:
        args = {"unmount", device};
        break;
    case DiskAct::MountReadOnly:
        // The mount is read-only with nobrowse; with a mount point the card returns to that path,
        // and without one the tool picks the folder.
        args = {"mount", "readOnly", "nobrowse"};
        if (mount_point) {
            args.push_back("-mountPoint");
            args.push_back(*mount_point);
        }
        args.push_back(device);
        break;
    case DiskAct::Eject: {
        // An eject names the whole disk, so /dev/disk4s1 becomes /dev/disk4.
        auto whole = whole_disk_of(device);
        if (!whole) return std::unexpected(refused(fmt::format("unexpected device {}", device)));
        args = {"eject", *whole};
        break;
    }
    }
    // A run that cannot be made gives its message; a non-zero exit gives the tool's trimmed text.
    auto run = run_diskutil(args, act_output_limit);
    std::string why;
    if (!run) why = run.error();
    else if (!run->succeeded) why = trimmed(run->text);
    else {
        // acted is told only on success, so after a failed act the observer's last call is
        // confirmed.
        hooks.acted(kind);
        return {};
    }
    // Each failure maps to the error of its own act, and Eject falls through to NotEjected.
    switch (kind) {
    case DiskAct::Unmount: return std::unexpected(RemountError{error::Unmount{std::move(why)}});
    case DiskAct::MountReadOnly: return std::unexpected(RemountError{error::MountReadOnly{std::move(why)}});
    case DiskAct::Eject: break;
    }
    return std::unexpected(RemountError{error::NotEjected{std::move(why)}});
}

// Returns the first child, in readdir order, that statfs shows as its own mount point mounted from
// device. A plain folder reports the enclosing mount as its mount point, so a folder left at the
// card's old name is skipped.
std::expected<std::string, RemountError> find_mount(const std::string& device) {
    const std::string folder(volumes_folder);
    std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
    // Failing to open /Volumes is reported as a reading error carrying errno.
    if (!dir) return std::unexpected(RemountError{error::Reading{medium::MediumError::os(errno)}});
    for (;;) {
        const dirent* entry = ::readdir(dir.get());
        if (!entry) break;  // the end; an entry that cannot be read ends the look too
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + std::string(name);
        auto facts = volume::probe::statfs(path);
        // An entry whose statfs fails is skipped; it does not end the scan.
        if (!facts) continue;
        if (same_path(facts->mounted_on, path) && facts->mounted_from == device) return path;
    }
    // Finding no match, which includes an empty folder, is reported as a failed read-only mount.
    return std::unexpected(RemountError{error::MountReadOnly{fmt::format("{} is not mounted under /Volumes", device)}});
}

// A query that fails within 10 s, or that answers about another node, gives none rather than an
// error.
std::optional<std::string> probed_uuid(const std::string& device) {
    auto info = volume::diskutil::disk_info_with(volume::probe::disk_tool(), device, probe_deadline);
    if (!info || info->device_node != device) return std::nullopt;
    return info->volume_uuid;
}

// The plan's id names its journal, and an id that cannot be computed becomes a journal encode
// error. The journal is reopened for each record, so the caller holds no open journal.
std::expected<void, RemountError> record(const JournalStore& store, const WritePlan& plan,
                                         const journal::record::Record& record) {
    auto id = plan.id();
    if (!id)
        return std::unexpected(
            RemountError{error::Journaling{JournalError{journal::store::error::Encode{id.error().message}}}});
    auto reopened = store.reopen(*id);
    if (!reopened) return std::unexpected(RemountError{error::Journaling{reopened.error()}});
    if (auto appended = reopened->journal.append(record); !appended)
        return std::unexpected(RemountError{error::Journaling{appended.error()}});
    return {};
}

}  // namespace tessal_card::publish::remount::macos
