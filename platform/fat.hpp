#pragma once
// The facts of a FAT or exFAT volume that its first sector and, for FAT32,
// its FSInfo sector tell: which FAT it is (by its cluster count, the one rule
// that decides it), its serial number, and the room left in it.
#include "platform/sys_error.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

namespace tessal_platform::fat {

enum class Kind { Fat12, Fat16, Fat32, Exfat };

struct BootSector {
    Kind kind = Kind::Fat32;
    std::uint32_t serial = 0;
    // The rest is known for the FAT kinds only (zero for exFAT).
    std::uint32_t bytes_per_sector = 0;
    std::uint32_t sectors_per_cluster = 0;
    std::uint32_t reserved_sectors = 0;
    std::uint32_t fat_sectors = 0;      // of one FAT
    std::uint32_t data_clusters = 0;    // clusters 2 .. data_clusters + 1 exist
    std::uint32_t fsinfo_sector = 0;    // FAT32 only; 0 when there is none

    std::uint64_t cluster_bytes() const {
        return std::uint64_t{bytes_per_sector} * sectors_per_cluster;
    }
};

inline constexpr std::size_t sector_bytes = 512;

// Reads the first sector of a volume; none when it is neither a FAT volume
// with a sound parameter block nor an exFAT volume.
std::optional<BootSector> read_boot_sector(std::span<const std::uint8_t, sector_bytes> sector);

// Reads the first sector from an open device or image.
std::expected<std::optional<BootSector>, SysError> boot_sector_of(int fd);

struct Room {
    std::uint64_t free_bytes = 0;
    std::uint64_t cluster_bytes = 0;
};

// The free clusters of a FAT volume times its cluster size. FAT32 takes the
// FSInfo count when FSInfo is sound and its count is known and not above the
// data clusters; otherwise, and for FAT12 and FAT16, the first FAT is counted.
std::expected<Room, SysError> free_room(int fd, const BootSector& boot);

}  // namespace tessal_platform::fat
