#include "platform/file_locks.hpp"

#include "platform/files.hpp"
#include "platform/mounts.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tessal_platform {

namespace {

// The system's list of every lock held or waited for, one a line:
// "1: FLOCK  ADVISORY  WRITE 1234 fd:01:5678 0 EOF", a waiter with "->"
// after the number, the device as the hex major:minor of the file system
// and the inode in decimal.
constexpr const char* lock_list = "/proc/locks";

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t begin = line.find_first_not_of(" \t", at);
        if (begin == std::string_view::npos) break;
        const std::size_t end = std::min(line.find_first_of(" \t", begin), line.size());
        out.push_back(line.substr(begin, end - begin));
        at = end;
    }
    return out;
}

template <class T>
bool number(std::string_view text, int base, T& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// How the lock list names a file: the device of the file system the system
// keeps the file in (its super block's) and the inode number it keeps for it.
// stat does not always tell these: on btrfs it gives each subvolume's own
// device, the top one included, and on an overlay whose layers lie on two file
// systems the device of the layer the file comes from. The mount that a
// descriptor was opened through shows the file system's own device in the
// mount table, and fdinfo shows the mount and that inode number.
struct ListedAs {
    unsigned major_number = 0;
    unsigned minor_number = 0;
    std::uint64_t inode = 0;
};

// The number on the line of an fdinfo text that `label` ("ino:") begins.
template <class T>
bool fdinfo_value(std::string_view text, std::string_view label, T& out) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const auto fields = fields_of(text.substr(at, end - at));
        at = end + 1;
        if (fields.size() == 2 && fields[0] == label) return number(fields[1], 10, out);
    }
    return false;
}

std::expected<ListedAs, SysError> listed_as(int fd) {
    // stat's device and inode are the best there is where fdinfo or the mount
    // table does not tell (below), and they are right on a plain file system.
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::unexpected(SysError{errno});
    ListedAs listed{major(st.st_dev), minor(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    auto info = read_whole("/proc/self/fdinfo/" + std::to_string(fd));
    if (!info) return std::unexpected(info.error());
    // Kernels before 5.14 show no inode in fdinfo.
    (void)fdinfo_value(*info, "ino:", listed.inode);
    unsigned mount_id = 0;
    if (!fdinfo_value(*info, "mnt_id:", mount_id)) return listed;
    auto table = read_whole("/proc/self/mountinfo");
    if (!table) return std::unexpected(table.error());
    // A mount outside this process's root (in a chroot) is not in its table,
    // nor one taken away while the file stayed open.
    for (const auto& entry : mounts::detail::parse_mountinfo(*table)) {
        if (entry.id != mount_id) continue;
        listed.major_number = entry.major;
        listed.minor_number = entry.minor;
        break;
    }
    return listed;
}

// Whether "major:minor:inode" names this file.
bool same_file(std::string_view field, const ListedAs& file) {
    const std::size_t first = field.find(':');
    const std::size_t second = field.find(':', first == std::string_view::npos ? field.size() : first + 1);
    if (second == std::string_view::npos) return false;
    unsigned major_number = 0, minor_number = 0;
    std::uint64_t inode = 0;
    return number(field.substr(0, first), 16, major_number) &&
           number(field.substr(first + 1, second - first - 1), 16, minor_number) &&
           number(field.substr(second + 1), 10, inode) && major_number == file.major_number &&
           minor_number == file.minor_number && inode == file.inode;
}

}  // namespace

std::expected<bool, SysError> exclusive_lock_held(int fd) {
    auto file = listed_as(fd);
    if (!file) return std::unexpected(file.error());
    auto list = read_whole(lock_list);
    if (!list) return std::unexpected(list.error());
    std::string_view text = *list;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const auto fields = fields_of(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        // number, kind, ADVISORY, access, pid, device:inode, start, end
        if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[3] == "WRITE" && same_file(fields[5], *file))
            return true;
    }
    return false;
}

}  // namespace tessal_platform
