/*
 * Searches a folder tree for files whose bytes match the current versions of chosen sources.
 * find_by_content first groups the wanted digests by file length. It walks folders breadth first
 * from the start, level by level. It lists each folder sorted by name and keeps a descriptor to
 * that folder for lstat-like checks. Only regular files of a wanted length are hashed, while the
 * depth, file-count, byte and volume limits are recorded as the first bound met. The matches are
 * sorted by source and then by path component. The sorted listings and final sort make the result
 * independent of the order in which directories return their entries.
 */
#include "store/projects/relink.hpp"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.hpp"
#include "store/sources/io.hpp"
#include "store/volumes.hpp"

namespace tessal_store::projects::relink {

namespace {

namespace fs = std::filesystem;
using sources::SourceId;

// Every failure here is reported as a read-stage disk error carrying the errno.
std::unexpected<ProjectError> fail(int err) { return std::unexpected(io_error(DiskStage::Read, err)); }

using Wanted = std::map<std::uint64_t, std::vector<std::pair<SourceId, sources::FileSha256>>>;

struct Listed {
    std::string name;
    // This can be DT_UNKNOWN on filesystems that do not fill it. The walk then resolves it with
    // fstatat.
    unsigned char type;  // d_type
};

// The entries of a folder sorted by name bytes; entries that cannot be read
// are passed over.
std::expected<std::vector<Listed>, ProjectError> listing(const fs::path& folder, tessal_platform::UniqueFd& fd) {
    // Opens the folder twice. The first descriptor is handed back through `fd` for fstatat on the
    // entries. The second descriptor becomes the DIR stream.
    auto opened = tessal_platform::open_folder(folder);
    if (!opened) return fail(opened.error().code);
    auto for_listing = tessal_platform::open_folder(folder);
    if (!for_listing) return fail(for_listing.error().code);
    DIR* dir = ::fdopendir(for_listing->get());
    if (dir == nullptr) return fail(errno);
    // The DIR stream now owns the descriptor, and closedir closes it. Releasing it keeps UniqueFd
    // from closing it a second time.
    for_listing->release();
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, &::closedir);
    std::vector<Listed> out;
    for (;;) {
        // readdir returns null both at the end and on error. Either way the listing stops with
        // what it has.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") out.push_back({std::string(name), entry->d_type});
    }
    // Sorting by name makes the walk's order, and so which bound is met first, the same whatever
    // order the filesystem lists entries in.
    std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
    // `fd` is set only on success, so a failed listing leaves the caller's descriptor untouched.
    fd = std::move(*opened);
    return out;
}

// Paths ordered component by component, each component by its bytes.
bool path_before(const fs::path& a, const fs::path& b) {
    auto next = [](std::string_view& rest) {
        while (rest.starts_with('/')) rest.remove_prefix(1);
        const std::size_t end = std::min(rest.find('/'), rest.size());
        const std::string_view component = rest.substr(0, end);
        rest.remove_prefix(end);
        return component;
    };
    std::string_view x = a.native(), y = b.native();
    const bool x_root = x.starts_with('/'), y_root = y.starts_with('/');
    if (x_root != y_root) return y_root;  // relative before absolute, as any consistent order
    for (;;) {
        const std::string_view cx = next(x), cy = next(y);
        // If one path runs out first, it sorts first: "/a/b" comes before "/a/b/c". Comparing by
        // component puts "/a/b" before "/a-b", although a plain string compare would reverse them
        // because '-' is below '/'.
        if (cx.empty() || cy.empty()) return cx.empty() && !cy.empty();
        if (cx != cy) return cx < cy;
    }
}

}  // namespace

std::expected<Search, ProjectError> find_by_content(const sources::SourceRegistry& registry,
                                                    const std::vector<SourceId>& asked, const fs::path& start,
                                                    const SearchLimits& limits) {
    Wanted wanted;
    for (const SourceId id : asked) {
        const auto* entry = registry.entry(id);
        const auto* record = entry ? registry.record(entry->current()) : nullptr;
        if (record) wanted[record->file_bytes].emplace_back(id, record->file_sha256);
    }

    struct stat root{};
    // The start folder's device is the one all entered folders must share. A start that cannot be
    // stat'ed fails the whole search.
    if (::stat(start.c_str(), &root) != 0) return fail(errno);

    Search search;
    std::uint64_t hashed = 0;
    // Only the first limit met is kept. Later limits are still honoured but are not reported.
    auto met = [&](Bound bound) {
        if (!search.bound) search.bound = bound;
    };
    // The queue is first in, first out, so all folders of one level are listed before any folder
    // of the next level.
    std::deque<std::pair<fs::path, std::uint64_t>> queue{{start, 0}};
    bool ended = false;
    while (!queue.empty() && !ended) {
        auto [folder, level] = std::move(queue.front());
        queue.pop_front();
        tessal_platform::UniqueFd folder_fd;
        auto entries = listing(folder, folder_fd);
        if (!entries) return std::unexpected(entries.error());
        for (const auto& entry : *entries) {
            unsigned char type = entry.type;
            struct stat st{};
            bool have_status = false;
            if (type == DT_UNKNOWN) {
                if (::fstatat(folder_fd.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                have_status = true;
                // Anything that is neither a folder nor a regular file is treated as a link and
                // skipped below. An entry that cannot be stat'ed is passed over.
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
            }
            const fs::path path = folder / entry.name;
            if (type == DT_DIR) {
                // A folder is entered only if fstatat succeeds, the volume check passes and its
                // device is the start's. A folder that cannot be stat'ed counts as another volume.
                if ((!have_status && ::fstatat(folder_fd.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) ||
                    volumes::has_volume_prefix(path.native()) || st.st_dev != root.st_dev) {
                    met(Bound::OtherVolume);
                } else if (level >= limits.depth) {
                    met(Bound::Depth);
                } else {
                    queue.emplace_back(path, level + 1);
                }
                continue;
            }
            if (type != DT_REG) continue;

            // Every regular file counts, including those of no wanted length. The file past the
            // limit ends the walk, and any folders still queued are left unlisted.
            if (++search.files_seen > limits.files) {
                met(Bound::Files);
                ended = true;
                break;
            }
            if (!have_status && ::fstatat(folder_fd.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            const auto length = static_cast<std::uint64_t>(st.st_size);
            const auto candidates = wanted.find(length);
            if (candidates == wanted.end()) continue;
            // The addition saturates at UINT64_MAX, so an overflow cannot wrap below the limit.
            const std::uint64_t total = hashed + length < hashed ? UINT64_MAX : hashed + length;
            // A file that would exceed the budget is not hashed and does not use up budget. With a
            // budget of 5, a 6-byte file is skipped, and a later 4-byte file is still hashed.
            if (total > limits.bytes) {
                met(Bound::Bytes);
                continue;
            }
            // The bytes count against the budget even when identify then fails and the file is
            // passed over.
            hashed = total;
            auto digest = sources::io::identify(path);
            if (!digest) continue;
            // One file can match several sources of the same length and digest.
            for (const auto& [source, sha] : candidates->second)
                if (sha == *digest) search.candidates.push_back({source, path});
        }
    }
    std::sort(search.candidates.begin(), search.candidates.end(), [](const auto& a, const auto& b) {
        if (a.source != b.source) return a.source < b.source;
        return path_before(a.path, b.path);
    });
    return search;
}

}  // namespace tessal_store::projects::relink
