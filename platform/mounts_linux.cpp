/*
 * Finds, on Linux, the mount that holds a file and the free room of its volume. mount_facts opens
 * the path once with O_PATH and passes the descriptor to mount_facts_of, which takes the device
 * number from fstat and picks the last matching line of /proc/self/mountinfo. It then maps that
 * line's type to the card names and, for FAT or fuseblk mounts, reads the source's boot sector.
 * free_room reuses mount_facts: a FUSE-served msdos volume is measured through the fat code, any
 * other volume through statvfs.
 */
#include "platform/mounts.hpp"

#include "platform/fat.hpp"
#include "platform/files.hpp"

#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tessal_platform::mounts {

namespace {

// Compared with statfs's f_type to mark mounts served through FUSE.
constexpr long fuse_super_magic = 0x65735546;

// What the first sector of a mount's source says: none when the source names
// no file (a FUSE server may name itself) or is too short to hold a volume.
std::expected<std::optional<fat::BootSector>, SysError> boot_sector_at(const std::string& source) {
    // A source not starting with '/' names no file to open, e.g. a FUSE server's own name, and
    // yields no boot sector instead of an error.
    if (!source.starts_with('/')) return std::nullopt;
    auto fd = open_file(source, O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    return fat::boot_sector_of(fd->get());
}

// The FAT subtype of the volume a mount comes from; 0 when its first sector
// tells no FAT16 or FAT32 volume.
std::expected<std::uint32_t, SysError> fat_subtype(const std::string& source) {
    auto boot = boot_sector_at(source);
    if (!boot) return std::unexpected(boot.error());
    if (!*boot) return 0;
    switch ((*boot)->kind) {
    case fat::Kind::Fat16: return 1;
    case fat::Kind::Fat32: return 2;
    default: return 0;
    }
}

// Splits on single spaces and drops empty fields, so a run of spaces acts as one separator. Spaces
// inside a field arrive escaped as \040 and are not split.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) out.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Accepts decimal digits only: empty text, a sign or any other character fails and leaves out
// untouched.
bool parse_number(std::string_view text, unsigned& out) {
    if (text.empty()) return false;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > std::numeric_limits<unsigned>::max()) return false;
    }
    out = static_cast<unsigned>(value);
    return true;
}

}  // namespace

namespace detail {

std::string unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // An escape needs three digits after the backslash, the first 0–3 so that the value fits a
        // byte; \040 gives 4*8+0 = 32, a space. A backslash without such digits is copied as it
        // is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const auto fields = fields_of(text.substr(at, end - at));
        at = end + 1;
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        // The optional fields end at the first lone '-' at index 6 or later. A line without one,
        // or without both a type and a source after it, is skipped.
        if (dash + 2 >= fields.size()) continue;
        const std::string_view device = fields[2];
        const std::size_t colon = device.find(':');
        MountEntry entry;
        if (!parse_number(fields[0], entry.id) || colon == std::string_view::npos ||
            !parse_number(device.substr(0, colon), entry.major) ||
            !parse_number(device.substr(colon + 1), entry.minor))
            continue;
        entry.mount_point = unescape(fields[4]);
        entry.type = unescape(fields[dash + 1]);
        entry.source = unescape(fields[dash + 2]);
        out.push_back(std::move(entry));
    }
    return out;
}

std::optional<MountEntry> entry_for(const std::vector<MountEntry>& entries, unsigned major, unsigned minor) {
    std::optional<MountEntry> found;
    for (const auto& entry : entries)
        if (entry.major == major && entry.minor == minor) found = entry;
    return found;
}

std::string card_type_name(std::string_view linux_type) {
    if (linux_type == "vfat" || linux_type == "msdos" || linux_type == "fuse.fusefat") return "msdos";
    if (linux_type == "exfat" || linux_type == "fuse.exfat" || linux_type == "fuseblk.exfat") return "exfat";
    return std::string(linux_type);
}

}  // namespace detail

std::expected<MountFacts, MountError> mount_facts(std::string_view path) {
    // A C string would stop at the NUL and name a different file, so such a path is refused here
    // with the default Path kind.
    if (path.find('\0') != std::string_view::npos) return std::unexpected(MountError{.error = SysError{EINVAL}});
    // One descriptor for every question, so that all answers are about one file.
    auto fd = open_file(std::string(path), O_PATH);
    if (!fd) return std::unexpected(MountError{.error = fd.error()});
    return mount_facts_of(fd->get());
}

std::expected<MountFacts, MountError> mount_facts_of(int fd) {
    // Failures of the three stat calls keep the default Path kind, with errno read right after the
    // failing call.
    const auto failed = [] { return std::unexpected(MountError{.error = SysError{errno}}); };
    struct stat st{};
    if (::fstat(fd, &st) != 0) return failed();
    struct statvfs vfs{};
    if (::fstatvfs(fd, &vfs) != 0) return failed();
    struct statfs fs{};
    if (::fstatfs(fd, &fs) != 0) return failed();

    auto text = read_whole("/proc/self/mountinfo");
    if (!text) return std::unexpected(MountError{.unread = MountError::Unread::MountTable, .error = text.error()});
    // The mount is matched by the file's own device number from fstat, split into major and minor
    // as in mountinfo's third field.
    auto entry = detail::entry_for(detail::parse_mountinfo(*text), major(st.st_dev), minor(st.st_dev));
    if (!entry) return std::unexpected(MountError{.error = SysError{ENODEV}});

    MountFacts facts;
    facts.mounted_on = std::move(entry->mount_point);
    facts.mounted_from = std::move(entry->source);
    facts.type_name = detail::card_type_name(entry->type);
    // exFAT's FUSE server mounts as plain "fuseblk", which it shares with
    // other servers: its volume says what it is.
    if (facts.type_name == "fuseblk") {
        // A failed read, or one that is not exFAT, leaves the type as fuseblk rather than failing
        // the call.
        if (auto boot = boot_sector_at(facts.mounted_from); boot && *boot && (*boot)->kind == fat::Kind::Exfat)
            facts.type_name = "exfat";
    }
    if (facts.type_name == "msdos") {
        auto subtype = fat_subtype(facts.mounted_from);
        // For msdos, an unreadable device fails the whole call; naming the device lets the report
        // tell this apart from a path fault.
        if (!subtype)
            return std::unexpected(
                MountError{.unread = MountError::Unread::Device, .error = subtype.error(), .device = facts.mounted_from});
        facts.subtype = *subtype;
    }
    facts.read_only = (vfs.f_flag & ST_RDONLY) != 0;
    facts.user_space = fs.f_type == fuse_super_magic;
    return facts;
}

bool own_disk(const MountFacts& facts) {
#ifdef __APPLE__
    return facts.type_name == "apfs" || facts.type_name == "hfs";
#else
    static constexpr std::string_view remote[] = {"nfs",  "nfs4", "cifs", "smb3",  "smbfs",
                                                  "9p",   "ceph", "afs",  "lustre"};
    // FUSE-served, FAT and exFAT mounts and the listed network types are not own disk; any other
    // type is.
    if (facts.user_space || facts.type_name == "msdos" || facts.type_name == "exfat") return false;
    for (const auto type : remote)
        if (facts.type_name == type) return false;
    return true;
#endif
}

std::expected<Room, SysError> free_room(std::string_view path) {
    auto facts = mount_facts(path);
    if (!facts) return std::unexpected(facts.error().error);
    if (facts->type_name == "msdos" && facts->user_space) {
        auto fd = open_file(facts->mounted_from, O_RDONLY);
        if (!fd) return std::unexpected(fd.error());
        auto boot = fat::boot_sector_of(fd->get());
        if (!boot) return std::unexpected(boot.error());
        // With no boot sector, or an exFAT one, the volume cannot be measured as FAT, so EINVAL is
        // returned.
        if (!*boot || (*boot)->kind == fat::Kind::Exfat) return std::unexpected(SysError{EINVAL});
        auto room = fat::free_room(fd->get(), **boot);
        if (!room) return std::unexpected(room.error());
        return Room{room->free_bytes, room->cluster_bytes};
    }
    struct statvfs vfs{};
    if (::statvfs(std::string(path).c_str(), &vfs) != 0) return std::unexpected(SysError{errno});
    const std::uint64_t block = vfs.f_frsize;
    const std::uint64_t blocks = vfs.f_bavail;
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // f_bavail counts blocks in f_frsize units, and the product saturates. With 4096-byte blocks,
    // any count above (2^64-1)/4096 gives the largest value, and a block size of zero gives 0.
    return Room{block != 0 && blocks > max / block ? max : blocks * block, block};
}

}  // namespace tessal_platform::mounts
