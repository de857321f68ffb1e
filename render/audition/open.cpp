// Opening the cache: the folder's checks, its creation and claim, the sweep,
// and the index rebuilt in the order the entries were last used.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string_view>
#include <system_error>
#include <vector>

#include "render/audition/cache.hpp"
#include "render/audition/files.hpp"
#include "render/audition/sweep.hpp"
#include "render/output/destination.hpp"

namespace tessal_render::audition::cache {

namespace {

// Whether the path begins, component by component, with /Volumes or
// /System/Volumes/Data/Volumes.
bool under_volumes(const std::filesystem::path& path) {
    // Compares whole components, with the root "/" and empty parts dropped: "/Volumes/CARD/cache"
    // becomes {"Volumes", "CARD", "cache"} and matches, while "/VolumesX" gives "VolumesX" and
    // does not. The path is read as text, so a link into /Volumes is not seen here.
    std::vector<std::string> parts;
    for (const auto& part : path)
        if (part != "/" && !part.empty()) parts.push_back(part.string());
    if (!parts.empty() && parts[0] == "Volumes") return true;
    return parts.size() >= 4 && parts[0] == "System" && parts[1] == "Volumes" && parts[2] == "Data" &&
           parts[3] == "Volumes";
}

// The path less its last component, or none at the root.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
    // Trailing slashes go first, so "/a/b/" yields "/a" and not "/a/b". Traced: "/a" has its last
    // slash at 0 and gives "/"; "/" and a name with no slash, such as "cache", give none.
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::size_t slash = text.rfind('/');
    if (text == "/" || slash == std::string::npos) return std::nullopt;
    return slash == 0 ? std::filesystem::path("/") : std::filesystem::path(text.substr(0, slash));
}

// Climbs until lstat succeeds and returns the deepest existing path. A link counts as existing
// because lstat does not follow it. This lets open check a folder that is not made yet through its
// nearest ancestor. The result is none only when nothing up to and including the root exists.
std::optional<std::filesystem::path> nearest_existing(std::filesystem::path path) {
    for (;;) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) return path;
        auto parent = parent_of(path);
        if (!parent) return std::nullopt;
        path = std::move(*parent);
    }
}

// Orders by seconds, then nanoseconds. Equal times compare false, so the stable sort keeps such
// entries in the order the sweep's result gave them.
bool earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

// Checks the path before create_directories, so a refused folder leaves nothing made. It checks
// again after creating it and claims the folder before the sweep deletes anything. The index is
// built oldest first and then trimmed to the limits.
std::expected<AuditionCache, CacheError> AuditionCache::open(const std::filesystem::path& folder,
                                                             std::uint64_t max_bytes, std::uint64_t max_entries) {
    // Only an absolute path is accepted; an empty or relative one is InvalidPath.
    if (folder.empty() || folder.native().front() != '/') return std::unexpected(cache_error::InvalidPath{});
    if (under_volumes(folder)) return std::unexpected(cache_error::OutsideDataVolume{});
    const auto ancestor = nearest_existing(folder);
    // Nothing along the path exists, not even "/".
    if (!ancestor) return std::unexpected(cache_error::InvalidPath{});
    if (auto checked = output::destination::data_volume_folder(*ancestor); !checked)
        return std::unexpected(CacheError::of(checked.error()));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(files::io_error({ec.value()}));
    // The created folder is checked again, and the path this returns is the root from here on.
    auto root = output::destination::data_volume_folder(folder);
    if (!root) return std::unexpected(CacheError::of(root.error()));
    if (auto claimed = files::claim(*root); !claimed) return std::unexpected(claimed.error());
    struct stat st {};
    // The root's device number is passed to the sweep and also kept in the shared state.
    if (::stat(root->c_str(), &st) != 0) return std::unexpected(files::io_error({errno}));

    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The current time lets the sweep judge the age of partial files, and the process id lets it
    // tell this process's own partial files from others'.
    const auto found = sweep::sweep(*root, st.st_dev, static_cast<std::uint32_t>(::getpid()), now);
    // The map is copied into a vector so it can be ordered by each entry's modification time,
    // oldest first.
    std::vector<std::pair<std::string, sweep::Found>> order(found.begin(), found.end());
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return earlier(a.second.modified, b.second.modified); });

    auto shared = std::make_shared<Shared>();
    shared->root = std::move(*root);
    shared->device = st.st_dev;
    shared->max_bytes = max_bytes;
    shared->max_entries = max_entries;
    // Stamps count up from the clock in that order, so the oldest entry gets the lowest stamp. For
    // records touched at t+120, t and t+60, the stamps are 3, 1 and 2, and the clock ends at 3.
    for (const auto& [key, entry] : order) shared->state.entries[key] = Slot{entry.bytes, ++shared->state.clock};
    AuditionCache cache(std::move(shared));
    // A folder already over the byte or entry limit is trimmed at once, oldest stamps first.
    cache.enforce();
    return cache;
}

}  // namespace tessal_render::audition::cache
