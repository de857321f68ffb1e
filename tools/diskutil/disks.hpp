#pragma once
// The mechanics of a simulated card: what its image holds, its /dev links,
// and the FUSE server that mounts it.
#include "tools/diskutil/state.hpp"

#include "platform/fat.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace tessal_diskutil {

inline constexpr const char* volumes_folder = "/Volumes";

struct VolumeFacts {
    tessal_platform::fat::Kind kind = tessal_platform::fat::Kind::Fat32;
    std::uint32_t serial = 0;
    std::uint64_t size = 0;       // the image's length
    std::string uuid;             // made from the serial and the size
    std::string filesystem_name;  // "MS-DOS FAT32", ...
    std::string content;          // the partition type, "DOS_FAT_32", ...
};

// What the image's first sector says; an error text when it holds no FAT or
// exFAT volume.
std::expected<VolumeFacts, std::string> volume_of(const std::string& image);

// Upper-case 8-4-4-4-12 hexadecimal, the same for the same serial and size.
std::string volume_uuid(std::uint32_t serial, std::uint64_t size);

// "/Volumes/NAME", or "/Volumes/NAME 1", "NAME 2", ... when that is taken;
// an empty name mounts as "Untitled".
std::string free_mount_point(const std::string& name);

// Whether the disk's volume is in the mount table at its mount point.
bool mounted(const Disk& disk);

// Links /dev/diskN (and /dev/diskNs1) to the image or its loop device.
std::expected<void, std::string> make_links(Disk& disk);
void remove_links(const Disk& disk);

// Mounts the disk's volume at disk.mount_point (made when made_folder) and
// waits, at most a few seconds, until the mount table shows it.
std::expected<void, std::string> start_server(Disk& disk);
// Unmounts the volume, waits for its server to end and removes a folder the
// stand-in made. `force` detaches a busy mount lazily and kills the server.
std::expected<void, std::string> stop_server(Disk& disk, bool force);

// Undoes whatever an attach, finished or not, made for this disk.
void tear_down(Disk& disk);

}  // namespace tessal_diskutil
