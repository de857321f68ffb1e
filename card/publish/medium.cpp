#include "card/publish/medium.hpp"

#include "platform/direct_reads.hpp"
#include "platform/files.hpp"
#include "platform/mounts.hpp"
#include "platform/os_error.hpp"
#include "platform/page_cache.hpp"
#include "platform/rename.hpp"
#include "platform/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessal_card::publish::medium {

namespace {

constexpr std::size_t chunk = 1 << 20;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Asks the system to drop the file's cached pages, so that the next reads
// come from the medium.
std::expected<void, MediumError> drop_cache(int fd) {
    const int err = tessal_platform::drop_cached_pages(fd);
    if (err != 0) return std::unexpected(MediumError::os(err));
    return {};
}

}  // namespace

std::string MediumError::text() const { return code != 0 ? tessal_platform::os_error_text(code) : message; }

std::expected<std::string_view, MediumError> plain(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return std::unexpected(MediumError::os(EINVAL));
    return name;
}

std::expected<CardRoot, MediumError> CardRoot::open(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return std::unexpected(MediumError::os(EINVAL));
    const std::string p(path);
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(MediumError::os(errno));
    return CardRoot(tessal_platform::UniqueFd(fd));
}

std::expected<std::vector<Listed>, MediumError> CardRoot::list() const {
    const int flags = ::fcntl(fd(), F_GETFL);
    if (flags < 0) return std::unexpected(MediumError::os(errno));
    // A descriptor of the listing's own, so that the stream's position is not
    // shared with the root's.
    const int own = ::openat(fd(), ".", flags | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) {
        if (errno == ENOENT) return std::vector<Listed>{};
        return std::unexpected(MediumError::os(errno));
    }
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(own));
    if (!dir) {
        const int err = errno;
        ::close(own);
        return std::unexpected(MediumError::os(err));
    }
    // Every name first: a root past the limit fails before any file is examined.
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            // Linux answers ENOENT when the folder was removed meanwhile: as
            // with a folder removed before the listing, nothing is in it.
            if (errno != 0 && errno != ENOENT) return std::unexpected(MediumError::os(errno));
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (names.size() == most_root_entries)
            return std::unexpected(
                MediumError{0, fmt::format("the card's root holds more than {} entries", most_root_entries)});
        names.emplace_back(name);
    }
    std::vector<Listed> out;
    for (const auto& name : names) {
        struct stat st{};
        if (::fstatat(fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return std::unexpected(MediumError::os(errno));
        }
        if (!S_ISREG(st.st_mode)) continue;
        out.push_back({tessal_platform::utf8::lossy(name), st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size),
                       static_cast<std::uint64_t>(st.st_ino)});
    }
    std::stable_sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
    return out;
}

std::expected<std::optional<Digested>, MediumError> CardRoot::digest(std::string_view name) const {
    auto checked = plain(name);
    if (!checked) return std::unexpected(checked.error());
    const std::string n(name);
    const int raw = ::openat(fd(), n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (raw < 0) {
        if (errno == ENOENT) return std::optional<Digested>{};
        return std::unexpected(MediumError::os(errno));
    }
    tessal_platform::UniqueFd file(raw);
    struct stat st{};
    if (::fstat(file.get(), &st) != 0) return std::unexpected(MediumError::os(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(MediumError::os(EINVAL));
    if (auto dropped = drop_cache(file.get()); !dropped) return std::unexpected(dropped.error());
    // Straight from the medium where the file system allows it: a card
    // served in user space answers such reads faster than reads through the
    // cache, whose pages are dropped around the read either way.
    bool direct = tessal_platform::start_direct_reads(file.get());
    // 1 MiB reads at 1 MiB offsets, as direct reads take them.
    tessal_platform::DirectBuffer buffer(chunk);
    tessal_store::snapshots::Hasher hasher;
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer.data(), chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A read that direct reads cannot take (a file system that
            // refuses them, or an offset a short read left unaligned) goes
            // through the cache, dropped as before.
            if (errno == EINVAL && direct && tessal_platform::stop_direct_reads(file.get())) {
                direct = false;
                continue;
            }
            return std::unexpected(MediumError::os(errno));
        }
        if (n == 0) break;
        hasher.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
        total += static_cast<std::uint64_t>(n);
    }
    // What was read leaves no pages behind for the next reader either.
    (void)drop_cache(file.get());
    return Digested{std::move(hasher).finish(), total, static_cast<std::uint64_t>(st.st_ino)};
}

std::expected<std::optional<struct stat>, MediumError> CardRoot::stat(std::string_view name) const {
    auto checked = plain(name);
    if (!checked) return std::unexpected(checked.error());
    const std::string n(name);
    struct stat st{};
    if (::fstatat(fd(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::optional<struct stat>{};
        return std::unexpected(MediumError::os(errno));
    }
    return st;
}

std::expected<bool, MediumError> CardRoot::unlink(std::string_view name) const {
    auto checked = plain(name);
    if (!checked) return std::unexpected(checked.error());
    const std::string n(name);
    if (::unlinkat(fd(), n.c_str(), 0) != 0) {
        if (errno == ENOENT) return false;
        return std::unexpected(MediumError::os(errno));
    }
    return true;
}

std::expected<void, MediumError> CardRoot::flush() const { return full_fsync(fd()); }

std::expected<Mounted, MediumError> CardRoot::mounted_from() const {
    auto facts = tessal_platform::mounts::mount_facts_of(fd());
    if (!facts) return std::unexpected(MediumError::os(facts.error().error.code));
    // The system's record of a mount keeps at most this many bytes of its source.
    constexpr std::size_t most_device_bytes = 1024;
    const std::string_view device = std::string_view(facts->mounted_from).substr(0, most_device_bytes);
    return Mounted{tessal_platform::utf8::lossy(device.substr(0, device.find('\0'))), facts->read_only};
}

std::expected<tessal_platform::UniqueFd, MediumError> CardRoot::create(std::string_view name) const {
    auto checked = plain(name);
    if (!checked) return std::unexpected(checked.error());
    const std::string n(name);
    const int raw = ::openat(fd(), n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (raw < 0) return std::unexpected(MediumError::os(errno));
    tessal_platform::UniqueFd file(raw);
    if (auto dropped = drop_cache(file.get()); !dropped) return std::unexpected(dropped.error());
    return file;
}

std::expected<void, MediumError> CardRoot::rename(std::string_view from, std::string_view to, bool exclusive) const {
    auto from_checked = plain(from);
    if (!from_checked) return std::unexpected(from_checked.error());
    auto to_checked = plain(to);
    if (!to_checked) return std::unexpected(to_checked.error());
    const std::string f(from), t(to);
    if (exclusive) {
        auto renamed = tessal_platform::rename_exclusive(fd(), f, fd(), t);
        if (!renamed) return std::unexpected(MediumError::os(renamed.error().code));
        return {};
    }
    if (::renameat(fd(), f.c_str(), fd(), t.c_str()) != 0) return std::unexpected(MediumError::os(errno));
    return {};
}

std::expected<void, MediumError> full_fsync(int fd) {
    auto flushed = tessal_platform::full_flush(fd);
    if (!flushed) return std::unexpected(MediumError::os(flushed.error().code));
    return {};
}

std::expected<Space, MediumError> space_of(std::string_view path) {
    auto room = tessal_platform::mounts::free_room(path);
    if (!room) return std::unexpected(MediumError::os(room.error().code));
    return Space{room->free_bytes, room->block_bytes};
}

}  // namespace tessal_card::publish::medium
