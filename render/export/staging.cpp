/*
 * Creates hidden staging folders beside an export destination, each holding a lock file under an
 * exclusive flock, and removes leftovers whose lock nobody holds. stage builds a name from the
 * destination name, the process id and the process-wide STAGED counter, and creates the folder
 * with mkdir. make_lock then creates, locks, writes and flushes the lock file; the lock lasts as
 * long as the returned descriptor. reclaim lists the entries of staging shape, removes empty
 * folders outright, and removes the others only when is_free_lock can take their lock itself.
 */
#include "render/export/staging.hpp"

#include <cerrno>
#include <memory>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/remove_tree.hpp"
#include "platform/utf8.hpp"
#include "render/export/io.hpp"

namespace tessal_render::export_::staging {

namespace {

using tessal_platform::SysError;
using tessal_platform::UniqueFd;

// Each attempt draws a fresh counter value, so a taken name is skipped and never retried.
constexpr int stage_attempts = 16;
// The cap when reading a lock file back; lock_record's text is far shorter.
constexpr std::uint64_t lock_limit = 1'024;
constexpr std::string_view marker = ".tessal-export-";
constexpr std::string_view lock_format = "tessal.export-staging";

// Empty text is not digits, so a name ending in a bare hyphen fails.
bool ascii_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// ".{something}.tessal-export-{digits}-{digits}", judged by the last marker.
bool has_staging_shape(std::string_view name) {
    // The last marker decides: ".a.tessal-export-9.tessal-export-1-2" splits into
    // ".a.tessal-export-9" and "1-2", and passes.
    const std::size_t at = name.rfind(marker);
    if (at == std::string_view::npos) return false;
    const std::string_view before = name.substr(0, at);
    if (before.size() < 2 || before[0] != '.') return false;
    const std::string_view after = name.substr(at + marker.size());
    // Only the first hyphen splits: "1-2-3" gives "1" and "2-3", and the latter fails on its
    // hyphen.
    const std::size_t hyphen = after.find('-');
    if (hyphen == std::string_view::npos) return false;
    return ascii_digits(after.substr(0, hyphen)) && ascii_digits(after.substr(hyphen + 1));
}

// The lock file of a new staging folder: made, locked, written and flushed.
// A refused lock is no system error; it counts as Other.
std::expected<UniqueFd, ExportError> make_lock(const std::filesystem::path& folder, long pid) {
    // O_EXCL makes creation fail if any file already has this name.
    auto lock = tessal_platform::open_file(folder / lock_name, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (!lock) return std::unexpected(io_error(IoStage::Create, lock.error()));
    // LOCK_NB makes a held lock fail at once instead of waiting.
    if (::flock(lock->get(), LOCK_EX | LOCK_NB) != 0)
        return std::unexpected(export_error::Io{IoKind::Other, IoStage::Create});
    if (auto written = io::write_all(lock->get(), lock_record(pid)); !written)
        return std::unexpected(export_error::Io{written.error(), IoStage::Create});
    // Flushed so the record is on disk before the folder is handed out.
    if (auto flushed = tessal_platform::full_flush(lock->get()); !flushed)
        return std::unexpected(io_error(IoStage::Create, flushed.error()));
    return std::move(*lock);
}

}  // namespace

std::atomic<std::uint64_t> STAGED{0};

std::string staging_name(const std::string& name, long pid, std::uint64_t n) {
    return fmt::format(".{}{}{}-{}", name, marker, pid, n);
}

std::string lock_record(long pid) { return fmt::format(R"({{"format":"{}","pid":{}}})", lock_format, pid); }

std::expected<Staging, ExportError> stage(const std::filesystem::path& folder, const std::string& name) {
    const long pid = static_cast<long>(::getpid());
    for (int attempt = 0; attempt < stage_attempts; ++attempt) {
        // fetch_add happens before mkdir, so failed attempts use up values too, and concurrent
        // threads never draw the same n.
        std::filesystem::path candidate = folder / staging_name(name, pid, STAGED.fetch_add(1));
        if (::mkdir(candidate.c_str(), 0777) != 0) {
            // Any mkdir failure other than EEXIST, such as a missing parent, returns at once as Io
            // Create.
            if (errno == EEXIST) continue;
            return std::unexpected(io_error(IoStage::Create, SysError{errno}));
        }
        auto lock = make_lock(candidate, pid);
        if (lock) return Staging{std::move(candidate), std::move(*lock)};
        // A folder that vanished was an empty one a concurrent reclaim took:
        // nothing of ours is left, so try another name.
        const auto* io = lock.error().as<export_error::Io>();
        if (io && io->kind == IoKind::NotFound) continue;
        (void)tessal_platform::remove_tree(candidate);
        return std::unexpected(lock.error());
    }
    return std::unexpected(export_error::Io{IoKind::AlreadyExists, IoStage::Create});
}

bool is_free_lock(const std::filesystem::path& path) {
    // What was looked at may have been swapped since: the file opened is
    // judged again, and its own bytes are read.
    auto file = io::open_own_file(path, lock_limit, true);
    if (!file) return false;
    auto text = io::read_open_file(file->get(), lock_limit);
    if (!text) return false;
    if (!tessal_platform::utf8::valid(*text)) return false;
    // The test is containment, not equality, so any text holding the format string counts.
    if (text->find(lock_format) == std::string::npos) return false;
    // The lock belongs to the open file: closing it releases a lock taken here.
    return ::flock(file->get(), LOCK_EX | LOCK_NB) == 0;
}

void reclaim(const std::filesystem::path& folder) {
    auto opened = tessal_platform::open_folder(folder);
    if (!opened) return;
    const int fd = opened->get();
    // The directory stream owns a duplicate, so closedir leaves fd open for the fstatat, unlinkat
    // and remove_tree_at calls that follow.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(copy), &::closedir);
    if (!dir) {
        ::close(copy);
        return;
    }
    std::vector<std::string> candidates;
    for (;;) {
        // errno is cleared so that a read error could be told apart from the end of the listing;
        // here both simply end the loop.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) break;
        const std::string name = entry->d_name;
        if (!has_staging_shape(tessal_platform::utf8::lossy(name))) continue;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW makes a link to a folder count as no directory, so it is kept.
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        candidates.push_back(name);
    }
    // The listing is closed before anything is removed.
    dir.reset();
    for (const auto& name : candidates) {
        // An empty folder is removed by rmdir without looking at its lock. Any other folder goes
        // only when its lock file is free; the lock taken by is_free_lock is released when that
        // function returns.
        if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0) continue;
        if (is_free_lock(folder / name / lock_name)) (void)tessal_platform::remove_tree_at(fd, name);
    }
}

}  // namespace tessal_render::export_::staging
