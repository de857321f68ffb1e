#pragma once
// Finds the FAT-family volumes mounted in the volumes folder and describes
// each: where it is mounted, its label and device, its identity as the disk
// tool reports it, its file system, and whether the host works with it.
#include "card/volume/classify.hpp"
#include "card/volume/diskutil.hpp"

#include "platform/sys_error.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessal_card::volume::probe {

// What the system says about the mount holding a path.
struct Statfs {
    std::string mounted_on;
    std::string mounted_from;
    std::string type_name;
    std::uint32_t subtype = 0;         // for "msdos": 1 FAT16, 2 FAT32
    std::uint32_t flags = 0;           // bit 0x1: read-only
    std::uint32_t extended_flags = 0;  // bit 0x2: served in user space
};

inline constexpr std::uint32_t read_only_flag = 0x1;

struct Volume {
    std::string mount_path;  // canonical, as bytes
    std::string label;
    std::string device;
    std::string uuid;
    std::uint64_t media_bytes = 0;
    std::string type_name;
    classify::Classification classification;
    bool removable = false;
    bool read_only = false;
    bool operator==(const Volume&) const = default;
};

namespace error {
struct NotMountRoot { std::string lies_inside; };
// `unread` names what could not be read to describe the path when it was not
// the path itself (the system's list of mounts, the volume's device).
struct Io { std::string path; tessal_platform::SysError error; std::string unread = {}; };
struct Disk { diskutil::DiskInfoError error; };
struct Undescribed { std::string path; std::string message; };
}  // namespace error

struct VolumeError {
    std::variant<error::NotMountRoot, error::Io, error::Disk, error::Undescribed> value;
    std::string text() const;
};

inline constexpr std::chrono::seconds listing_budget{20};
inline constexpr std::chrono::seconds most_per_volume{15};
inline constexpr std::size_t most_volumes = 32;

// The facts of the mount holding `path`; a NUL byte in it fails with error
// 22 without a system call.
std::expected<Statfs, VolumeError> statfs(std::string_view path);

std::expected<std::vector<Volume>, VolumeError> list_with(const std::string& folder, std::chrono::milliseconds budget,
                                                          const diskutil::DiskInfoFn& disk_info);
std::expected<Volume, VolumeError> inspect_with(const std::string& path, const diskutil::DiskInfoFn& disk_info,
                                                std::chrono::milliseconds timeout);

// The same, asking the disk tool the build names.
std::expected<std::vector<Volume>, VolumeError> list(const std::string& folder, std::chrono::milliseconds budget);
std::expected<Volume, VolumeError> inspect(const std::string& path, std::chrono::milliseconds timeout);

// The disk tool's path, fixed when the host is built.
const std::string& disk_tool();

// Whether two paths name the same place component by component: doubled and
// trailing separators do not count.
bool same_path(std::string_view a, std::string_view b);

}  // namespace tessal_card::volume::probe
