/*
 * Decides whether a FAT or exFAT image may be mounted. marked_dirty reads the boot sector and, for
 * FAT16 and FAT32, FAT entry 1 to see whether the volume was left unclean. ready_to_mount repairs
 * a dirty volume by running the system checker with -a, then confirms with -n and reads the dirty
 * marks again. It records what happened in the Disk's check and check_output, cut to 4096 bytes
 * and filtered to printable text. Failures to open or read the image come back as error strings. A
 * repair that fails returns false, not an error.
 */
#include "tools/diskutil/check.hpp"

#include "tools/diskutil/disks.hpp"
#include "tools/diskutil/process.hpp"

#include "platform/files.hpp"

#include <array>
#include <cstdint>

#include <fcntl.h>
#include <unistd.h>

namespace tessal_diskutil {

namespace fat = tessal_platform::fat;

namespace {

// This limit is applied to each checker run separately, so one check can take up to two such
// periods.
constexpr int check_ms = 60000;              // a checker still running then is killed
constexpr std::size_t kept_output = 4096;    // of what the checker printed

// The clean bit set means the volume is clean; it is bit 27 of a FAT32 entry and bit 15 of a FAT16
// entry.
constexpr std::uint32_t fat32_clean = 0x08000000;  // in FAT entry 1
constexpr std::uint16_t fat16_clean = 0x8000;
// This bit lives in the state byte at 0x41 on FAT32 and at 0x25 on FAT12 and FAT16.
constexpr std::uint8_t boot_dirty = 0x01;          // the boot sector's state byte
constexpr std::uint16_t exfat_dirty = 0x0002;      // VolumeFlags

// A short read counts as an error, because the whole range must lie inside the image.
std::expected<void, std::string> read_at(int fd, void* into, std::size_t size, std::uint64_t offset,
                                         const std::string& image) {
    const ssize_t n = ::pread(fd, into, size, static_cast<off_t>(offset));
    if (n < 0) return std::unexpected("cannot read " + image + ": " + tessal_platform::os_error_text(errno));
    if (static_cast<std::size_t>(n) != size) return std::unexpected(image + " is shorter than its volume");
    return {};
}

// Printable ASCII and line breaks only: the output goes into the state file
// and property lists, and names in it may be any bytes.
std::string printable(const std::string& text) {
    // The text is cut before it is filtered, so the result is at most 4096 characters; tabs and
    // carriage returns also become '?'.
    std::string out = text.substr(0, kept_output);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (c != '\n' && (u < 0x20 || u > 0x7E)) c = '?';
    }
    return out;
}

}  // namespace

std::expected<bool, std::string> marked_dirty(const std::string& image) {
    auto fd = tessal_platform::open_file(image, O_RDONLY);
    if (!fd) return std::unexpected("cannot open " + image + ": " + fd.error().text());
    auto boot = fat::boot_sector_of(fd->get());
    if (!boot) return std::unexpected("cannot read " + image + ": " + boot.error().text());
    if (!*boot) return std::unexpected(image + " holds no FAT or exFAT volume");
    std::array<std::uint8_t, fat::sector_bytes> sector{};
    if (auto read = read_at(fd->get(), sector.data(), sector.size(), 0, image); !read)
        return std::unexpected(read.error());
    const fat::BootSector& b = **boot;
    // For exFAT, only the little-endian VolumeFlags at bytes 106 and 107 decide the answer.
    if (b.kind == fat::Kind::Exfat) return ((sector[106] | sector[107] << 8) & exfat_dirty) != 0;
    // A set dirty flag in the boot sector is enough to call the volume dirty, without reading the
    // FAT.
    if (sector[b.kind == fat::Kind::Fat32 ? 0x41 : 0x25] & boot_dirty) return true;
    if (b.kind == fat::Kind::Fat12) return false;  // FAT12 keeps no clean bit
    // Entry 1 starts right after entry 0 in the first FAT, which follows the reserved sectors. For
    // example, 32 reserved sectors of 512 bytes on FAT32 put it at 16384 + 4 = 16388. Only the
    // first FAT copy is read.
    const std::uint64_t entry1 =
        std::uint64_t{b.reserved_sectors} * b.bytes_per_sector + (b.kind == fat::Kind::Fat32 ? 4 : 2);
    std::array<std::uint8_t, 4> bytes{};
    const std::size_t width = b.kind == fat::Kind::Fat32 ? 4 : 2;
    if (auto read = read_at(fd->get(), bytes.data(), width, entry1, image); !read)
        return std::unexpected(read.error());
    // For FAT16 only two bytes were read, so bytes 2 and 3 stay zero.
    const std::uint32_t value = bytes[0] | bytes[1] << 8 | std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
    return (value & (b.kind == fat::Kind::Fat32 ? fat32_clean : fat16_clean)) == 0;
}

std::expected<bool, std::string> ready_to_mount(Disk& disk) {
    auto dirty = marked_dirty(disk.image);
    if (!dirty) return std::unexpected(dirty.error());
    // A clean volume gets no checker run, and the disk's check fields are left untouched.
    if (!*dirty) return true;

    auto facts = volume_of(disk.image);
    if (!facts) return std::unexpected(facts.error());
    const bool exfat = facts->kind == fat::Kind::Exfat;
    const std::string checker = exfat ? "/usr/sbin/fsck.exfat" : "/usr/sbin/fsck.vfat";
    const std::string name = exfat ? "fsck.exfat" : "fsck.vfat";

    auto repair = run_to_end({checker, "-a", disk.image}, check_ms, kept_output);
    // If the checker cannot be started, the volume stays unmounted with a reason, and older output
    // is cleared.
    if (!repair) {
        disk.check = "The volume was not cleanly unmounted and " + name + " could not be started: it is not mounted.";
        disk.check_output.clear();
        return false;
    }
    disk.check_output = printable(repair->output);
    // The second pass runs with -n and changes nothing. Success needs both runs to finish in time,
    // the second to exit with 0, and the marks read again to be clean; the repair run's own exit
    // status is not consulted.
    auto again = run_to_end({checker, "-n", disk.image}, check_ms, kept_output);
    auto still_dirty = marked_dirty(disk.image);
    const bool repaired = repair->in_time && again && again->in_time && again->status == 0 && still_dirty &&
                          !*still_dirty;
    if (repaired) {
        disk.check = "The volume was not cleanly unmounted: " + name + " -a repaired it before it was mounted.";
        return true;
    }
    // If the second run happened, the output holds both runs' text; otherwise it keeps only the
    // repair output recorded earlier.
    if (again) disk.check_output = printable(repair->output + again->output);
    disk.check = "The volume was not cleanly unmounted and " + name + " -a could not repair it: it is not mounted.";
    return false;
}

}  // namespace tessal_diskutil
