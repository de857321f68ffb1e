#include "platform/file_locks.hpp"

#include "platform/files.hpp"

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

// Whether "major:minor:inode" names this file.
bool same_file(std::string_view field, const struct stat& st) {
    const std::size_t first = field.find(':');
    const std::size_t second = field.find(':', first == std::string_view::npos ? field.size() : first + 1);
    if (second == std::string_view::npos) return false;
    unsigned major_number = 0, minor_number = 0;
    std::uint64_t inode = 0;
    return number(field.substr(0, first), 16, major_number) &&
           number(field.substr(first + 1, second - first - 1), 16, minor_number) &&
           number(field.substr(second + 1), 10, inode) && major_number == major(st.st_dev) &&
           minor_number == minor(st.st_dev) && inode == static_cast<std::uint64_t>(st.st_ino);
}

}  // namespace

std::expected<bool, SysError> exclusive_lock_held(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::unexpected(SysError{errno});
    auto list = read_whole(lock_list);
    if (!list) return std::unexpected(list.error());
    std::string_view text = *list;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const auto fields = fields_of(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        // number, kind, ADVISORY, access, pid, device:inode, start, end
        if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[3] == "WRITE" && same_file(fields[5], st))
            return true;
    }
    return false;
}

}  // namespace tessal_platform
