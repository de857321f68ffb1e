/*
 * Takes, inspects and writes a project folder's lock file. `acquire` opens or creates
 * "tessal.lock" without following a final link, then checks that it is a single-link regular file
 * still named by the folder, before trying an exclusive non-blocking flock. On contention it reads
 * the file's record only to report the holder's pid. `write_record` replaces the record by
 * truncating, seeking, writing and flushing. `read_record` reads at most 256 bytes from offset 0,
 * and `holder` parses the pid digits after `record_prefix`. `held_elsewhere` probes for another
 * holder without taking any lock. Failures surface as `ProjectError`: `Disk` with a stage,
 * `LockFileUnsafe` or `OpenElsewhere`.
 */
#include "store/projects/lock.hpp"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_locks.hpp"
#include "platform/files.hpp"
#include "platform/utf8.hpp"

namespace tessal_store::projects::lock {

namespace {

using tessal_platform::UniqueFd;

// Bounds every read, so a large or foreign lock file costs at most 256 bytes.
constexpr std::size_t most_record_bytes = 256;

std::unexpected<ProjectError> refuse(auto variant) { return std::unexpected(ProjectError{std::move(variant)}); }
// Maps an errno through `io_error` to the error for the given stage.
std::unexpected<ProjectError> fail(DiskStage stage, int err) { return std::unexpected(io_error(stage, err)); }

// Writes all bytes at the file's offset; an interrupted write is retried and
// a write that takes nothing fails as WriteZero.
std::expected<void, ProjectError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A single write is capped at INT_MAX bytes; a longer string goes out in several pieces.
        const std::size_t piece = std::min<std::size_t>(bytes.size(), INT_MAX);
        const ssize_t put = ::write(fd, bytes.data(), piece);
        if (put < 0) {
            if (errno == EINTR) continue;
            return fail(DiskStage::Write, errno);
        }
        // A write that takes nothing is failed rather than retried, since the loop would otherwise
        // never end.
        if (put == 0) return refuse(ProjectError::Disk{DiskStage::Write, tessal_platform::IoKind::WriteZero});
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

}  // namespace

std::expected<ProjectLock, ProjectError> ProjectLock::acquire(const std::filesystem::path& folder) {
    // A NUL inside the path would cut it short at the system call, so it is refused as
    // `InvalidInput` before anything is opened.
    if (folder.native().find('\0') != std::string::npos)
        return refuse(ProjectError::Disk{DiskStage::Lock, tessal_platform::IoKind::InvalidInput});
    const auto path = folder / lock_file_name;
    // O_NOFOLLOW makes a symbolic link at the name, even a dangling one, fail with ELOOP, which is
    // reported as `LockFileUnsafe`. The link's target is never created.
    auto opened = tessal_platform::open_file(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
    if (!opened) {
        if (opened.error().code == ELOOP) return refuse(ProjectError::LockFileUnsafe{});
        return fail(DiskStage::Lock, opened.error().code);
    }
    UniqueFd fd = std::move(*opened);

    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return fail(DiskStage::Lock, errno);
    // A hard-linked file (st_nlink 2) or any non-regular file is refused, since its lock would be
    // reachable under another name.
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return refuse(ProjectError::LockFileUnsafe{});
    // Confirms by name that "tessal.lock" is still the very file opened, which catches a swap made
    // after the open.
    if (!names(folder, st.st_dev, st.st_ino)) return refuse(ProjectError::LockFileUnsafe{});

    for (;;) {
        // EWOULDBLOCK means another open file description holds the lock. EINTR simply retries.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) {
            // A record that cannot be read still yields `OpenElsewhere`, only without a pid.
            auto text = read_record(fd.get());
            return refuse(ProjectError::OpenElsewhere{text ? holder(*text) : std::nullopt});
        }
        return fail(DiskStage::Lock, errno);
    }

    // Here, unlike the contended case, a failed read of the record fails `acquire`.
    auto text = read_record(fd.get());
    if (!text) return std::unexpected(std::move(text.error()));
    FoundRecord found;
    // An empty file keeps the default `{true, nullopt}`. Any text gives `{false, holder(text)}`;
    // for example, "garbage" gives `{false, nullopt}`.
    if (!text->empty()) found = FoundRecord{false, holder(*text)};
    // The device and inode are kept for later `names` checks.
    return ProjectLock(std::move(fd), st.st_dev, static_cast<std::uint64_t>(st.st_ino), found);
}

std::optional<ProjectError> held_elsewhere(const std::filesystem::path& folder) {
    auto opened = tessal_platform::open_file(folder / lock_file_name, O_RDONLY | O_NOFOLLOW, 0);
    // A missing or unopenable file reads as free.
    if (!opened) return std::nullopt;
    // Looked up without taking a lock: even a shared one, held for an
    // instant, would make a host starting on this folder at that moment
    // find it taken and lose the recovery of its own crashed session.
    auto held = tessal_platform::exclusive_lock_held(opened->get());
    // A failed probe also reads as free.
    if (!held || !*held) return std::nullopt;
    auto text = read_record(opened->get());
    return ProjectError{ProjectError::OpenElsewhere{text ? holder(*text) : std::nullopt}};
}

// For example, pid 812 gives `record_prefix` followed by "812}\n".
std::string record_of(std::uint32_t pid) { return std::string(record_prefix) + std::to_string(pid) + "}\n"; }

std::expected<void, ProjectError> claim(int fd) {
    return write_record(fd, record_of(static_cast<std::uint32_t>(::getpid())));
}

std::expected<void, ProjectError> write_record(int fd, std::string_view bytes) {
    for (;;) {
        // Truncating first lets a short record replace a longer one without leaving its tail.
        if (::ftruncate(fd, 0) == 0) break;
        if (errno != EINTR) return fail(DiskStage::Write, errno);
    }
    // After truncation, writing at an old offset past the new end would leave zero bytes before
    // the record.
    if (::lseek(fd, 0, SEEK_SET) < 0) return fail(DiskStage::Write, errno);
    if (auto written = write_all(fd, bytes); !written) return written;
    // A flush failure is reported at `Sync`, so a record counts as written only once `full_flush`
    // succeeds.
    if (auto flushed = tessal_platform::full_flush(fd); !flushed) return fail(DiskStage::Sync, flushed.error().code);
    return {};
}

std::expected<std::string, ProjectError> read_record(int fd) {
    // The offset is shared with writes on the same descriptor, so each read starts over from 0.
    if (::lseek(fd, 0, SEEK_SET) < 0) return fail(DiskStage::Read, errno);
    std::string bytes(most_record_bytes, '\0');
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(DiskStage::Read, errno);
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    bytes.resize(have);
    // Invalid UTF-8 is replaced, so `holder` and error reports always get valid text.
    return tessal_platform::utf8::lossy(bytes);
}

std::optional<std::uint32_t> holder(std::string_view text) {
    if (!text.starts_with(record_prefix)) return std::nullopt;
    text.remove_prefix(record_prefix.size());
    std::size_t digits = 0;
    std::uint64_t value = 0;
    // Reads digits up to the first non-digit and ignores the rest. For example, "0007," gives 7
    // and "12 and more" gives 12.
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(text[digits] - '0');
        // Checking after each digit keeps the uint64 from overflowing; "4294967296" stops here
        // with no pid.
        if (value > UINT32_MAX) return std::nullopt;
        ++digits;
    }
    // No digits, as in the prefix followed by "}\n", names no pid.
    if (digits == 0) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

bool names(const std::filesystem::path& folder, dev_t device, std::uint64_t inode) {
    struct stat st{};
    // lstat, not stat, is used, so a link placed at the name fails `S_ISREG`.
    if (::lstat((folder / lock_file_name).c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_dev == device &&
           static_cast<std::uint64_t>(st.st_ino) == inode;
}

}  // namespace tessal_store::projects::lock
