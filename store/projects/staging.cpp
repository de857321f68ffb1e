/*
 * Creates, claims and clears the hidden staging folders in which collects build project folders.
 * take names a folder from the destination, this process's id and a process-wide counter, makes it
 * with mkdir and hands it to claim, which creates the lock file, takes its flock lock, then writes
 * and flushes a record. remove_stale lists a parent folder and picks entries by stale_name. It
 * removes empty staging folders with a plain rmdir, and others only when abandoned finds a lock
 * file with the record whose lock it can take. The flock lock is what tells a running collect's
 * folder from a leftover one.
 */
#include "store/projects/staging.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.hpp"
#include "platform/remove_tree.hpp"
#include "platform/utf8.hpp"
#include "store/projects/durable.hpp"

namespace tessal_store::projects::staging {

namespace {

namespace fs = std::filesystem;
using tessal_platform::IoKind;
using tessal_platform::UniqueFd;

// The number of counter values take tries before it gives up with AlreadyExists.
constexpr int attempts = 16;
// Only this many bytes of a lock file are read, so the record prefix must lie within them.
constexpr std::size_t most_lock_bytes = 256;
constexpr std::string_view marker = ".tessal-collect-";

// Shared by every take in this process. Together with the process id in the name, it keeps the
// names of concurrent takes apart, and a name that already exists costs only one attempt.
std::atomic<std::uint64_t> staging_counter{0};

std::unexpected<ProjectError> fail(DiskStage stage, int err) { return std::unexpected(io_error(stage, err)); }

bool all_digits(std::string_view text) {
    // An empty run does not count as digits, so a name ending in "1-" is refused.
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The lock of a non-empty staging folder that no collect holds, taken: its
// lock file carries the record's beginning and its lock was free. An invalid
// descriptor otherwise.
UniqueFd abandoned(int parent_fd, const char* name) {
    // O_NOFOLLOW makes the open fail when the entry or its lock file is a symbolic link, so a link
    // is never taken for a leftover's lock file.
    auto folder = tessal_platform::open_at(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!folder) return {};
    auto lock = tessal_platform::open_at(folder->get(), std::string(lock_file_name), O_RDWR | O_NOFOLLOW);
    if (!lock) return {};
    struct stat st{};
    // A lock file with more than one link is refused, so a hard link to a record file elsewhere
    // cannot make a folder look abandoned.
    if (::fstat(lock->get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) return {};
    char head[most_lock_bytes];
    std::size_t have = 0;
    while (have < sizeof head) {
        const ssize_t got = ::read(lock->get(), head + have, sizeof head - have);
        // Retries on EINTR and stops at end of file or on any other error, keeping whatever was
        // read.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    if (!std::string_view(head, have).starts_with(record_prefix)) return {};
    // Non-blocking: if a running collect holds the lock, this fails at once and the folder is
    // kept. The returned descriptor keeps the lock while the caller removes the tree.
    if (::flock(lock->get(), LOCK_EX | LOCK_NB) != 0) return {};
    return std::move(*lock);
}

std::expected<void, ProjectError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return fail(DiskStage::Write, errno);
        }
        // A write that reports zero bytes would loop forever, so it ends with WriteZero.
        if (put == 0) return std::unexpected(ProjectError{ProjectError::Disk{DiskStage::Write, IoKind::WriteZero}});
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

// Steps 2 to 4 of one attempt: the lock file, its lock, its record, flushed.
std::expected<UniqueFd, ProjectError> claim(const fs::path& folder) {
    // O_EXCL refuses a lock file that is already there. If a cleanup removed the still-empty
    // folder after mkdir, this open fails, and take reads that failure as NotFound and retries.
    auto lock = tessal_platform::open_file(folder / lock_file_name, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (!lock) return fail(DiskStage::Create, lock.error().code);
    // The lock is taken before the record exists. A cleanup that comes between sees no record and
    // leaves the folder; once the record is there, the lock is already held.
    if (::flock(lock->get(), LOCK_EX | LOCK_NB) != 0)
        return std::unexpected(ProjectError{ProjectError::Disk{DiskStage::Lock, IoKind::WouldBlock}});
    // For process 4242 this is the prefix followed by 4242, a closing brace and a line feed.
    const std::string record = std::string(record_prefix) + std::to_string(::getpid()) + "}\n";
    if (auto written = write_all(lock->get(), record); !written) return std::unexpected(written.error());
    // The file's data is flushed first and then the folder's entry, so after a crash the folder
    // still holds the record.
    if (auto flushed = tessal_platform::full_flush(lock->get()); !flushed)
        return fail(DiskStage::Sync, flushed.error().code);
    if (auto synced = durable::sync_folder(folder); !synced) return std::unexpected(synced.error());
    return std::move(*lock);
}

}  // namespace

// The tree goes first while the lock is still held, so a concurrent remove_stale never finds a
// half-removed folder with a free lock.
void Staging::remove() && {
    (void)tessal_platform::remove_tree(path_);
    lock_.reset();
}

bool stale_name(std::string_view name) {
    // For ".X.tessal-collect-99-3", rest is "X.tessal-collect-99-3" and the last marker is at 1.
    // That leaves "99-3", which splits at the dash into "99" and "3", both digits, so the result
    // is true.
    if (!tessal_platform::utf8::valid(name) || !name.starts_with('.')) return false;
    const std::string_view rest = name.substr(1);
    const std::size_t at = rest.rfind(marker);
    // A marker at 0 means an empty destination, as in ".tessal-collect-1-1".
    if (at == std::string_view::npos || at == 0) return false;
    const std::string_view numbers = rest.substr(at + marker.size());
    const std::size_t dash = numbers.find('-');
    if (dash == std::string_view::npos) return false;
    // Only the first dash splits, so "1-2-3" gives "1" and "2-3", and the name is refused.
    return all_digits(numbers.substr(0, dash)) && all_digits(numbers.substr(dash + 1));
}

void remove_stale(const fs::path& parent) {
    auto parent_fd = tessal_platform::open_folder(parent);
    if (!parent_fd) return;
    // A second descriptor goes to fdopendir, which takes it over. parent_fd stays open for fstatat
    // and unlinkat.
    auto listing_fd = tessal_platform::open_folder(parent);
    if (!listing_fd) return;
    DIR* listing = ::fdopendir(listing_fd->get());
    if (listing == nullptr) return;
    // Released only after fdopendir succeeded, since closedir now closes it; on failure the
    // UniqueFd still closes it.
    listing_fd->release();
    std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, &::closedir);

    bool removed = false;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) break;
        if (!stale_name(entry->d_name)) continue;
        struct stat st{};
        // Links are not followed, so only real folders qualify, and a file or link with a staging
        // name is left alone.
        if (::fstatat(parent_fd->get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            continue;
        // AT_REMOVEDIR succeeds only on an empty folder, which is removed without any lock check.
        // A take's folder before claim creates its lock file falls here.
        if (::unlinkat(parent_fd->get(), entry->d_name, AT_REMOVEDIR) == 0) {
            removed = true;
            continue;
        }
        if (UniqueFd lock = abandoned(parent_fd->get(), entry->d_name)) {
            (void)tessal_platform::remove_tree_at(parent_fd->get(), entry->d_name);
            removed = true;
        }  // the lock file closes here
    }
    // One flush of the parent covers every removal in the pass.
    if (removed) (void)durable::sync_folder(parent);
}

std::expected<Staging, ProjectError> take(const fs::path& parent, std::string_view destination) {
    const std::string pid = std::to_string(::getpid());
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::uint64_t n = staging_counter.fetch_add(1);
        // Destination "Set.tessal", pid 4242 and n 0 give ".Set.tessal.tessal-collect-4242-0",
        // which stale_name accepts.
        fs::path folder = parent / ("." + std::string(destination) + std::string(marker) + pid + "-" + std::to_string(n));
        if (::mkdir(folder.c_str(), 0777) != 0) {
            // A name already in use, such as a leftover from an earlier process with the same id,
            // moves on to the next counter value.
            if (errno == EEXIST) continue;
            // Any other mkdir failure, such as a name that is too long, ends the take at once.
            return fail(DiskStage::Create, errno);
        }
        auto lock = claim(folder);
        if (lock) return Staging(std::move(folder), std::move(*lock));
        const auto* disk = std::get_if<ProjectError::Disk>(&lock.error().value);
        if (disk && disk->kind == IoKind::NotFound) continue;  // another collect's cleanup took the empty folder
        (void)tessal_platform::remove_tree(folder);
        return std::unexpected(lock.error());
    }
    // Every attempt found its name taken.
    return std::unexpected(ProjectError{ProjectError::Disk{DiskStage::Create, IoKind::AlreadyExists}});
}

}  // namespace tessal_store::projects::staging
