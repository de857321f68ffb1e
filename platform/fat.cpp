/*
 * Reads a volume's first sector into a BootSector and works out its free room. exFAT is recognised
 * by its name field. Otherwise the parameter block is checked and FAT12, FAT16 or FAT32 is chosen
 * by the data cluster count. `boot_sector_of` reads the sector from a descriptor. `free_room` then
 * takes FAT32's FSInfo count when it is usable and otherwise scans the first FAT. Every multi-byte
 * field is little-endian, read with `le16` and `le32`.
 */
#include "platform/fat.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace tessal_platform::fat {

namespace {

// Returns 32 bits so that `le32` can shift the upper half by 16 without overflow.
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8;
}

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return le16(b, at) | le16(b, at + 2) << 16;
}

// `n & (n - 1)` clears the lowest set bit, so it is zero only for a single bit. For example, 512
// passes and 768 fails. Zero is excluded separately.
bool power_of_two(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Reads exactly `out.size()` bytes at `offset`; a short file gives EIO.
std::expected<void, SysError> read_exactly(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
    std::size_t got = 0;
    // `pread` may return fewer bytes than asked, so the loop continues from `offset + got`. EINTR
    // is retried. A zero return before the span is full means the file ended early.
    while (got < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(SysError{errno});
        }
        if (n == 0) return std::unexpected(SysError{EIO});
        got += static_cast<std::size_t>(n);
    }
    return {};
}

// The FSInfo free count when it can be trusted.
std::expected<std::optional<std::uint32_t>, SysError> fsinfo_free(int fd, const BootSector& boot) {
    // Any volume other than FAT32, or a FAT32 volume without an FSInfo sector, gives no count, so
    // the caller scans the FAT.
    if (boot.kind != Kind::Fat32 || boot.fsinfo_sector == 0) return std::nullopt;
    std::array<std::uint8_t, sector_bytes> sector{};
    if (auto read = read_exactly(fd, sector, std::uint64_t{boot.fsinfo_sector} * boot.bytes_per_sector); !read)
        return std::unexpected(read.error());
    // If any of the three signature words differs, the sector is not used.
    if (le32(sector, 0) != 0x41615252 || le32(sector, 484) != 0x61417272 || le32(sector, 508) != 0xAA550000)
        return std::nullopt;
    const std::uint32_t count = le32(sector, 488);
    // All ones marks the count as unknown, and a count above the data clusters cannot be right.
    // Either way the FAT is counted instead.
    if (count == 0xFFFFFFFF || count > boot.data_clusters) return std::nullopt;
    return count;
}

// Counts the free entries of the first FAT for clusters 2 .. data_clusters + 1.
std::expected<std::uint32_t, SysError> count_free(int fd, const BootSector& boot) {
    const std::uint64_t fat_offset = std::uint64_t{boot.reserved_sectors} * boot.bytes_per_sector;
    const std::uint64_t fat_bytes = std::uint64_t{boot.fat_sectors} * boot.bytes_per_sector;
    // Cluster numbers start at 2, so 1000 data clusters run from 2 to 1001, and `last` is 1002.
    const std::uint64_t last = std::uint64_t{boot.data_clusters} + 2;  // one past the last cluster

    if (boot.kind == Kind::Fat12) {
        std::vector<std::uint8_t> fat(fat_bytes);
        if (auto read = read_exactly(fd, fat, fat_offset); !read) return std::unexpected(read.error());
        std::uint32_t free = 0;
        for (std::uint64_t n = 2; n < last; ++n) {
            // FAT12 entries are 12 bits, so entry n starts at byte n × 3 / 2. Entry 2 starts at
            // byte 3 and takes the low 12 bits of that 16-bit word. Entry 3 starts at byte 4 and
            // takes the high 12 bits, hence the shift for odd n.
            const std::uint64_t at = n * 3 / 2;
            // Stops where the two bytes would run past the FAT that was read, even if clusters
            // remain.
            if (at + 1 >= fat.size()) break;
            const std::uint32_t pair = le16(fat, at);
            if (((n & 1) ? pair >> 4 : pair & 0xFFF) == 0) ++free;
        }
        return free;
    }

    const std::uint64_t entry_bytes = boot.kind == Kind::Fat32 ? 4 : 2;
    // Never reads past the entries the FAT sectors actually hold.
    const std::uint64_t end = std::min(last, fat_bytes / entry_bytes);
    // Reads in pieces of 256 Ki entries: 1 MiB for FAT32, 512 KiB for FAT16.
    constexpr std::uint64_t chunk_entries = 256 * 1024;
    std::vector<std::uint8_t> chunk;
    std::uint32_t free = 0;
    for (std::uint64_t first = 0; first < end; first += chunk_entries) {
        const std::uint64_t count = std::min(chunk_entries, end - first);
        chunk.resize(count * entry_bytes);
        if (auto read = read_exactly(fd, chunk, fat_offset + first * entry_bytes); !read)
            return std::unexpected(read.error());
        // Entries 0 and 1 are not clusters. Only the first chunk, where `first` is 0, starts at
        // index 2; later chunks start at 0.
        for (std::uint64_t i = std::max<std::uint64_t>(first, 2) - first; i < count; ++i) {
            const std::uint32_t entry =
                entry_bytes == 4 ? le32(chunk, i * 4) & 0x0FFFFFFF : le16(chunk, i * 2);
            if (entry == 0) ++free;
        }
    }
    return free;
}

}  // namespace

std::optional<BootSector> read_boot_sector(std::span<const std::uint8_t, sector_bytes> b) {
    BootSector out;
    // An exFAT volume gives only its kind and serial. The size fields stay zero, and `free_room`
    // refuses it.
    if (std::memcmp(b.data() + 3, "EXFAT   ", 8) == 0) {
        out.kind = Kind::Exfat;
        out.serial = le32(b, 100);
        return out;
    }
    const std::uint32_t bps = le16(b, 11);
    const std::uint32_t spc = b[13];
    const std::uint32_t reserved = le16(b, 14);
    const std::uint32_t fats = b[16];
    const std::uint32_t root_entries = le16(b, 17);
    const std::uint32_t fat16_sectors = le16(b, 22);
    // The 16-bit total is used when it is nonzero, and the 32-bit total otherwise. FAT sizes
    // follow the same rule below.
    const std::uint64_t total = le16(b, 19) != 0 ? le16(b, 19) : le32(b, 32);
    const std::uint32_t fat_sectors = fat16_sectors != 0 ? fat16_sectors : le32(b, 36);
    if (bps < 512 || bps > 4096 || !power_of_two(bps) || !power_of_two(spc) || reserved == 0 || fats == 0 ||
        fat_sectors == 0)
        return std::nullopt;
    // Root directory entries are 32 bytes each, rounded up to whole sectors. For example, 512
    // entries × 32 bytes / 512 gives 32 sectors. FAT32 has 0 entries and so 0 sectors.
    const std::uint64_t root_sectors = (std::uint64_t{root_entries} * 32 + bps - 1) / bps;
    const std::uint64_t overhead = reserved + std::uint64_t{fats} * fat_sectors + root_sectors;
    if (total <= overhead) return std::nullopt;
    const std::uint64_t clusters = (total - overhead) / spc;
    if (clusters == 0 || clusters > 0x0FFFFFF5) return std::nullopt;

    // The cluster count alone decides the kind: 4084 clusters is FAT12, 4085 is FAT16, and 65525
    // is FAT32.
    out.kind = clusters < 4085 ? Kind::Fat12 : clusters < 65525 ? Kind::Fat16 : Kind::Fat32;
    // The serial's offset follows the field layout, which is set by whether the 16-bit FAT size is
    // zero, not by the kind just chosen.
    const bool fat32_layout = fat16_sectors == 0;  // the extended block sits after the FAT32 fields
    out.serial = le32(b, fat32_layout ? 67 : 39);
    out.bytes_per_sector = bps;
    out.sectors_per_cluster = spc;
    out.reserved_sectors = reserved;
    out.fat_sectors = fat_sectors;
    out.data_clusters = static_cast<std::uint32_t>(clusters);
    if (fat32_layout) {
        const std::uint32_t fsinfo = le16(b, 48);
        // An FSInfo number is kept only if it points inside the reserved sectors and is neither 0
        // nor 0xFFFF.
        if (fsinfo != 0 && fsinfo != 0xFFFF && fsinfo < reserved) out.fsinfo_sector = fsinfo;
    }
    return out;
}

std::expected<std::optional<BootSector>, SysError> boot_sector_of(int fd) {
    std::array<std::uint8_t, sector_bytes> sector{};
    std::size_t got = 0;
    while (got < sector.size()) {
        const ssize_t n = ::pread(fd, sector.data() + got, sector.size() - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(SysError{errno});
        }
        // A device or image shorter than one sector is reported as holding no volume, not as an
        // error.
        if (n == 0) return std::nullopt;  // shorter than one sector: no volume
        got += static_cast<std::size_t>(n);
    }
    return read_boot_sector(sector);
}

std::expected<Room, SysError> free_room(int fd, const BootSector& boot) {
    // No free room is worked out for exFAT, and the call fails with EINVAL.
    if (boot.kind == Kind::Exfat) return std::unexpected(SysError{EINVAL});
    auto known = fsinfo_free(fd, boot);
    if (!known) return std::unexpected(known.error());
    std::uint32_t free = 0;
    if (*known) {
        free = **known;
    } else {
        auto counted = count_free(fd, boot);
        if (!counted) return std::unexpected(counted.error());
        free = *counted;
    }
    // `free` is 32 bits, but `cluster_bytes` is 64, so the product is computed in 64 bits. For
    // example, 1000 free clusters of 4096 bytes give 4096000.
    return Room{free * boot.cluster_bytes(), boot.cluster_bytes()};
}

}  // namespace tessal_platform::fat
