#pragma once
// What the system says about the mount that holds a path: where it is
// mounted, from what, its file-system type as the card code names types,
// whether it is read-only and whether it is served in user space; and the
// free room of a volume.
//
// Linux keeps these facts in /proc/self/mountinfo, found by the path's device
// number. FAT mounts ("vfat", "msdos", "fuse.fusefat") are named "msdos" with
// the subtype that their boot sector gives (0 FAT12, 1 FAT16, 2 FAT32), exFAT
// mounts ("exfat", "fuse.exfat", and "fuseblk" over an exFAT volume) "exfat";
// every other type keeps its Linux name.
#include "platform/sys_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessal_platform::mounts {

struct MountFacts {
    std::string mounted_on;    // the mount point
    std::string mounted_from;  // the mount's source, usually a device path
    std::string type_name;
    std::uint32_t subtype = 0;  // for "msdos": 0 FAT12 (or no device to measure), 1 FAT16, 2 FAT32
    bool read_only = false;
    bool user_space = false;  // served through FUSE
};

// Why the facts of a mount could not be read: the path itself failed, or a
// read the facts need from elsewhere did, the system's list of mounts or the
// device a FAT mount comes from. Each is a different fault to report.
struct MountError {
    enum class Unread { Path, MountTable, Device };
    Unread unread = Unread::Path;
    SysError error;
    std::string device = {};  // the mount's source, when it is the device that could not be read
};

// The facts of the mount holding `path` (symbolic links followed). A path
// holding a NUL byte fails with EINVAL before any system call.
std::expected<MountFacts, MountError> mount_facts(std::string_view path);
// The same for the file or folder an open descriptor names.
std::expected<MountFacts, MountError> mount_facts_of(int fd);

// Whether the mount is part of the computer's own disk: on macOS an APFS or
// HFS volume; on Linux any local file system that is neither served in user
// space nor of the FAT family nor exFAT (network file systems are not local).
bool own_disk(const MountFacts& facts);

struct Room {
    std::uint64_t free_bytes = 0;   // saturating at the largest 64-bit value
    std::uint64_t block_bytes = 0;  // a FAT card's cluster size
};

// The free room of the volume holding `path`. A FAT volume served through
// FUSE is measured from its boot sector and FSInfo (or its FAT), because the
// FUSE server's own counts are not the card's clusters; any other volume
// through statvfs.
std::expected<Room, SysError> free_room(std::string_view path);

namespace detail {

struct MountEntry {
    unsigned id = 0;  // the mount's number, as a descriptor's fdinfo names its mount
    unsigned major = 0;
    unsigned minor = 0;
    std::string mount_point;
    std::string type;
    std::string source;
};

// Undoes the octal escapes (\040, \011, \012, \134) of a mountinfo field.
std::string unescape(std::string_view field);
// The entries of a mountinfo text; malformed lines are passed over.
std::vector<MountEntry> parse_mountinfo(std::string_view text);
// The last entry of that device: a later mount over the same device wins.
std::optional<MountEntry> entry_for(const std::vector<MountEntry>& entries, unsigned major, unsigned minor);
// "msdos", "exfat" or the Linux type itself.
std::string card_type_name(std::string_view linux_type);

}  // namespace detail

}  // namespace tessal_platform::mounts
