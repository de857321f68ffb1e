/*
 * Describes mounted volumes by joining two sources: the system's facts about the mount holding a
 * path, and the disk tool's answer about that volume. inspect_with resolves the path with
 * realpath, reads the mount facts, insists that the path is the mount root, asks the injected
 * DiskInfoFn, and merges the two into a Volume whose verdict refuses media that is not removable.
 * list_with scans a folder's subfolders in sorted order, keeps the FAT-family mount roots, and
 * inspects each under one shared deadline, stopping after most_volumes. Any failure fails the
 * whole listing unless that mount vanished meanwhile. list and inspect bind the disk tool fixed at
 * build time.
 */
#include "card/volume/probe.hpp"

#include "platform/mounts.hpp"
#include "platform/os_error.hpp"
#include "platform/utf8.hpp"
#include "reel/overload.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#ifndef TESSAL_DISKUTIL
// The build may define TESSAL_DISKUTIL to name another program; this path is the default.
#define TESSAL_DISKUTIL "/usr/sbin/diskutil"
#endif

namespace tessal_card::volume::probe {

namespace {

using tessal_platform::SysError;
using tessal_platform::utf8::lossy;
using Clock = std::chrono::steady_clock;

// std::string can hold a NUL byte, but c_str would cut the path short there, so such a path is
// refused with EINVAL before realpath could resolve a shorter one.
std::expected<std::string, SysError> canonical(const std::string& path) {
    if (path.find('\0') != std::string::npos) return std::unexpected(SysError{EINVAL});
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::unexpected(SysError{errno});
    return std::string(resolved.get());
}

VolumeError io(const std::string& path, SysError error) { return {error::Io{path, error}}; }

// A failed read of the facts of the mount holding `path`, naming what could
// not be read when it was not the path itself.
VolumeError unread(const std::string& path, const tessal_platform::mounts::MountError& failure) {
    using Unread = tessal_platform::mounts::MountError::Unread;
    // MountTable and Device failures say what could not be read; a Path failure is an error of the
    // path itself and takes the plain Io form.
    switch (failure.unread) {
    case Unread::MountTable: return {error::Io{path, failure.error, "the system's list of mounted file systems"}};
    case Unread::Device: return {error::Io{path, failure.error, "its device " + lossy(failure.device)}};
    case Unread::Path: break;
    }
    return io(path, failure.error);
}

// Example: "/a/b//" loses its trailing slashes to become "/a/b" and yields "b"; "/" stays "/"
// because the loop keeps one character, and a path without a slash is returned whole.
std::string last_component(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Deleter that closes the directory stream on every return path out of folders_in.
struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The folder's entries that are folders themselves, links not followed.
std::expected<std::vector<std::string>, SysError> folders_in(const std::string& folder) {
    std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
    if (!dir) return std::unexpected(SysError{errno});
    std::vector<std::string> out;
    // Avoids a doubled separator when the folder is the root.
    const std::string prefix = folder == "/" ? "/" : folder + "/";
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) break;  // the end, or an entry that cannot be read
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool is_folder = entry->d_type == DT_DIR;
        // Some file systems leave d_type unknown; fstatat on the entry, without following links,
        // then decides, and a failed stat counts as not a folder.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st{};
            is_folder = ::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISDIR(st.st_mode);
        }
        if (is_folder) out.push_back(prefix + name);
    }
    return out;
}

// During listing only these two type names go on to inspection; mounts of any other type, such as
// tmpfs, are skipped without error.
bool fat_family(const Statfs& facts) { return facts.type_name == "msdos" || facts.type_name == "exfat"; }

}  // namespace

std::string VolumeError::text() const {
    return std::visit(tessal_reel::Overload{
                          [](const error::NotMountRoot& e) {
                              return "not the root of a volume; it lies inside " + lossy(e.lies_inside);
                          },
                          [](const error::Io& e) {
                              // Example: an Io with unread "its device X" reads "path: could not
                              // read its device X: " followed by the system error text.
                              const std::string what = e.unread.empty() ? "" : "could not read " + e.unread + ": ";
                              return lossy(e.path) + ": " + what + e.error.text();
                          },
                          [](const error::Disk& e) { return e.error.text(); },
                          [](const error::Undescribed& e) {
                              return "could not describe " + lossy(e.path) + ": " + e.message;
                          },
                      },
                      value);
}

// Compares component by component and skips runs of slashes. Example: "/v//A/" against "/v/A"
// gives v and v, then A and A, then empty on both sides, so the result is true. If one path is
// absolute and the other is not, the result is false at once.
bool same_path(std::string_view a, std::string_view b) {
    auto next = [](std::string_view& rest) {
        while (rest.starts_with('/')) rest.remove_prefix(1);
        const std::size_t end = std::min(rest.find('/'), rest.size());
        const std::string_view part = rest.substr(0, end);
        rest.remove_prefix(end);
        return part;
    };
    if (a.starts_with('/') != b.starts_with('/')) return false;
    for (;;) {
        const std::string_view x = next(a), y = next(b);
        if (x != y) return false;
        // Both sides ran out together, and every component matched.
        if (x.empty()) return true;
    }
}

// Byte names from the platform are made readable with lossy, and the read-only and user-space
// booleans become the flag bits that classify reads.
std::expected<Statfs, VolumeError> statfs(std::string_view path) {
    auto facts = tessal_platform::mounts::mount_facts(path);
    if (!facts) return std::unexpected(unread(std::string(path), facts.error()));
    Statfs out;
    out.mounted_on = lossy(facts->mounted_on);
    out.mounted_from = lossy(facts->mounted_from);
    out.type_name = lossy(facts->type_name);
    out.subtype = facts->subtype;
    out.flags = facts->read_only ? read_only_flag : 0;
    out.extended_flags = facts->user_space ? classify::fskit_flag : 0;
    return out;
}

std::expected<Volume, VolumeError> inspect_with(const std::string& path, const diskutil::DiskInfoFn& disk_info,
                                                std::chrono::milliseconds timeout) {
    // Links and dots are resolved first, so the comparison with the mount point below is between
    // real paths.
    auto real = canonical(path);
    if (!real) return std::unexpected(io(path, real.error()));
    auto facts = statfs(*real);
    if (!facts) return std::unexpected(facts.error());
    // A path inside a volume fails and names the mount root it lies in.
    if (!same_path(facts->mounted_on, *real)) return std::unexpected(VolumeError{error::NotMountRoot{facts->mounted_on}});
    auto info = disk_info(*real, timeout);
    if (!info) return std::unexpected(VolumeError{error::Disk{info.error()}});

    Volume volume;
    volume.mount_path = *real;
    // With no name from the tool, the label is the mount folder's own name; with no device node,
    // the device is the mount's source.
    volume.label = !info->volume_name.empty() ? info->volume_name : lossy(last_component(*real));
    volume.device = !info->device_node.empty() ? info->device_node : facts->mounted_from;
    volume.uuid = info->volume_uuid;
    volume.media_bytes = info->size;
    volume.type_name = facts->type_name;
    volume.removable = info->removable;
    volume.read_only = (facts->flags & read_only_flag) != 0;
    volume.classification = classify::classify(facts->type_name, facts->subtype, facts->extended_flags);
    // Media that is not removable is refused whatever classify decided, replacing its verdict.
    if (!volume.removable) volume.classification.verdict = classify::Refusal{classify::refusal::FixedMedia{}};
    return volume;
}

std::expected<std::vector<Volume>, VolumeError> list_with(const std::string& folder, std::chrono::milliseconds budget,
                                                          const diskutil::DiskInfoFn& disk_info) {
    // The deadline is fixed before any work, so resolving the folder and scanning it also count
    // against the budget.
    const auto deadline = Clock::now() + budget;
    auto real = canonical(folder);
    if (!real) return std::unexpected(io(folder, real.error()));
    auto candidates = folders_in(*real);
    if (!candidates) return std::unexpected(io(folder, candidates.error()));
    // Sorting by full path fixes the order of both the inspection and the result.
    std::sort(candidates->begin(), candidates->end());

    std::vector<Volume> accepted;
    for (const auto& candidate : *candidates) {
        // Once most_volumes are accepted, the remaining candidates are never read.
        if (accepted.size() == most_volumes) break;
        auto facts = statfs(candidate);
        // Unreadable mounts, other file systems and plain folders whose mount root lies elsewhere
        // are all skipped silently.
        if (!facts || !fat_family(*facts) || !same_path(facts->mounted_on, candidate)) continue;

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Under one second left fails the listing and names the candidate reached. Example: with a
        // 2 s budget and a first tool run of 1.2 s, about 0.8 s remain at the second card. The
        // whole-second count truncates, so a 2500 ms budget is shown as 2 s.
        if (left < std::chrono::seconds(1)) {
            const auto whole = std::chrono::duration_cast<std::chrono::seconds>(budget).count();
            return std::unexpected(VolumeError{
                error::Undescribed{candidate, "the " + std::to_string(whole) + " s allowed for listing ran out"}});
        }
        // Each run gets the time left, but never more than most_per_volume.
        auto volume = inspect_with(candidate, disk_info, std::min<std::chrono::milliseconds>(left, most_per_volume));
        if (volume) {
            accepted.push_back(std::move(*volume));
            continue;
        }
        // On failure the mount is read again: if the folder is no longer a mount root, the card
        // was removed and is skipped; otherwise the listing fails with the inspection error's
        // text.
        auto again = statfs(candidate);
        if (!again || !same_path(again->mounted_on, candidate)) continue;  // it went away meanwhile
        return std::unexpected(VolumeError{error::Undescribed{candidate, volume.error().text()}});
    }
    return accepted;
}

const std::string& disk_tool() {
    // The string is allocated once and never destroyed, so the returned reference stays usable
    // even during static destruction.
    static const std::string* tool = new std::string(TESSAL_DISKUTIL);
    return *tool;
}

std::expected<std::vector<Volume>, VolumeError> list(const std::string& folder, std::chrono::milliseconds budget) {
    return list_with(folder, budget, [](const std::string& path, std::chrono::milliseconds timeout) {
        return diskutil::disk_info_with(disk_tool(), path, timeout);
    });
}

std::expected<Volume, VolumeError> inspect(const std::string& path, std::chrono::milliseconds timeout) {
    return inspect_with(
        path,
        [](const std::string& p, std::chrono::milliseconds t) { return diskutil::disk_info_with(disk_tool(), p, t); },
        timeout);
}

}  // namespace tessal_card::volume::probe
