#pragma once
// Whether a path lies on another volume than the machine's own disk: a card,
// a disk image, an external drive. Nothing the host keeps may lie there.
//
// Defined in this header (it needs nothing but the system calls), so that the
// host's card acts can use it.
#include <array>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace tessal_store::volumes {

namespace detail {

struct FolderIdentity {
    dev_t device;
    ino_t inode;
};

// One step of a path walk.
struct Step {
    enum class Kind { Root, Parent, Name } kind;
    std::string name;  // for Name: never empty, never holds "/"
};

// Repeated and trailing separators and "." give nothing; ".." is a step of
// its own. Bytes are taken as they are.
inline std::vector<Step> steps(std::string_view path) {
    std::vector<Step> out;
    if (path.starts_with('/')) out.push_back({Step::Kind::Root, {}});
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(at, end - at);
        if (component == "..")
            out.push_back({Step::Kind::Parent, {}});
        else if (!component.empty() && component != ".")
            out.push_back({Step::Kind::Name, std::string(component)});
        at = end + 1;
    }
    return out;
}

// Whether the path's steps begin with all those of "/Volumes",
// "/System/Volumes/Data/Volumes" or "/.vol", byte for byte, nothing resolved.
inline bool has_volume_prefix(std::string_view path) {
    static const auto* prefixes = new std::array<std::vector<Step>, 3>{
        steps("/Volumes"), steps("/System/Volumes/Data/Volumes"), steps("/.vol")};
    const std::vector<Step> path_steps = steps(path);
    for (const auto& prefix : *prefixes) {
        if (prefix.size() > path_steps.size()) continue;
        bool all = true;
        for (std::size_t i = 0; i < prefix.size() && all; ++i)
            all = prefix[i].kind == path_steps[i].kind && prefix[i].name == path_steps[i].name;
        if (all) return true;
    }
    return false;
}

inline void drop_last_component(std::string& place) {
    const std::size_t slash = place.rfind('/');
    place.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
}

inline constexpr int most_links = 40;

// The walk with its surroundings given: `here` is the current folder (an
// absolute path), `volumes` the identity of the volumes folder if it could be
// read.
inline bool path_reaches_volumes_from(std::string_view path, std::string_view here,
                                      std::optional<FolderIdentity> volumes) {
    if (has_volume_prefix(path)) return true;

    std::deque<Step> queue;
    if (!path.starts_with('/'))
        for (auto& step : steps(here)) queue.push_back(std::move(step));
    for (auto& step : steps(path)) queue.push_back(std::move(step));

    std::string place = "/";
    int links = 0;
    while (!queue.empty()) {
        Step step = std::move(queue.front());
        queue.pop_front();
        switch (step.kind) {
        case Step::Kind::Root:
            place.resize(1);  // the place always begins with "/"
            continue;
        case Step::Kind::Parent:
            drop_last_component(place);
            continue;
        case Step::Kind::Name:
            if (place != "/") place += '/';
            place += step.name;
            break;
        }

        if (has_volume_prefix(place)) return true;
        struct stat st{};
        // The first step that is missing or unreadable ends the walk on this
        // machine's own disk.
        if (::lstat(place.c_str(), &st) != 0) return false;
        if (S_ISLNK(st.st_mode)) {
            std::vector<char> text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
            ssize_t got;
            for (;;) {
                got = ::readlink(place.c_str(), text.data(), text.size());
                if (got < 0) return true;
                if (static_cast<std::size_t>(got) < text.size()) break;
                text.resize(text.size() * 2);  // the link grew since lstat
            }
            if (++links > most_links) return true;
            drop_last_component(place);
            auto link_steps = steps(std::string_view(text.data(), static_cast<std::size_t>(got)));
            queue.insert(queue.begin(), std::make_move_iterator(link_steps.begin()),
                         std::make_move_iterator(link_steps.end()));
            continue;
        }
        if (volumes && st.st_dev == volumes->device && st.st_ino == volumes->inode) return true;
    }
    return false;
}

inline std::string current_folder() {
    std::error_code error;
    auto here = std::filesystem::current_path(error);
    if (error || !here.is_absolute()) return "/";
    return here.string();
}

}  // namespace detail

// True when the path has the prefix "/Volumes", "/System/Volumes/Data/Volumes"
// or "/.vol", or when walking it step by step (symbolic links followed, at
// most 40) meets one of those prefixes or the volumes folder itself by device
// and inode. A step that cannot be read answers false; a link that cannot be
// read, or too many links, true. It never fails. A relative path is walked
// from the current folder.
inline bool path_reaches_volumes(std::string_view path) {
    if (detail::has_volume_prefix(path)) return true;
    std::optional<detail::FolderIdentity> volumes;
    struct stat st{};
    if (::lstat("/Volumes", &st) == 0) volumes = detail::FolderIdentity{st.st_dev, st.st_ino};
    const std::string here = path.starts_with('/') ? std::string("/") : detail::current_folder();
    return detail::path_reaches_volumes_from(path, here, volumes);
}

}  // namespace tessal_store::volumes
