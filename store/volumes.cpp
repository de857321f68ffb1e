/*
 * Decides whether a path leads onto the volumes folder, first by its text and then by walking it
 * on the disk. `steps` splits a path into Root, Parent and Name steps, and `has_volume_prefix`
 * compares those steps with three fixed prefixes. The walk keeps a queue of pending steps and
 * builds the current place as text. It checks each new place against the prefixes, then lstats it;
 * a link's own steps go to the front of the queue, and a folder is matched against the volumes
 * folder's device and inode. The public overloads read that identity once per call and take the
 * current folder from a `FolderIo`.
 */
#include "store/volumes.hpp"

#include <array>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <iterator>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace tessal_store::volumes {

std::vector<Step> steps(std::string_view path) {
    std::vector<Step> out;
    if (path.starts_with('/')) out.push_back({Step::Kind::Root, {}});
    std::size_t at = 0;
    // The loop runs while `at` equals the size too, so the text after the last slash is read;
    // "//a/" yields components "", "", "a", "" and gives Root then Name "a".
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(at, end - at);
        if (component == "..")
            out.push_back({Step::Kind::Parent, {}});
        else if (!component.empty() && component != ".")
            out.push_back({Step::Kind::Name, std::string(component)});
        // When `end` is the size, `at` passes it and the loop ends; an empty path gives one empty
        // component and nothing else.
        at = end + 1;
    }
    return out;
}

bool has_volume_prefix(std::string_view path, bool with_vol) {
    // The prefixes are split on the first call and kept for the life of the process; only the
    // first two are checked when `with_vol` is false.
    static const auto* prefixes = new std::array<std::vector<Step>, 3>{
        steps("/Volumes"), steps("/System/Volumes/Data/Volumes"), steps("/.vol")};
    const std::vector<Step> path_steps = steps(path);
    for (std::size_t p = 0; p < (with_vol ? 3u : 2u); ++p) {
        const auto& prefix = (*prefixes)[p];
        // The size check keeps `std::equal` from reading past the path's steps.
        // "/Volumes/../Users" gives Root, Volumes, Parent, Users, whose first two steps equal the
        // prefix, so it matches.
        if (prefix.size() > path_steps.size()) continue;
        if (std::equal(prefix.begin(), prefix.end(), path_steps.begin())) return true;
    }
    return false;
}

std::string RealFolders::here() const {
    std::error_code error;
    auto here = std::filesystem::current_path(error);
    // A failed or relative answer falls back to the root, so a relative path is then walked from
    // "/".
    if (error || !here.is_absolute()) return "/";
    return here.string();
}

namespace {

// The walk answers true once the link count passes this, that is on the 41st link met.
constexpr int most_links = 40;

void drop_last_component(std::string& place) {
    const std::size_t slash = place.rfind('/');
    // Cuts at the last slash but never below the root: "/a/b" becomes "/a", "/a" becomes "/", and
    // "/" (slash at 0) stays "/".
    place.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
}

// The link's text, or nothing when it cannot be read.
std::optional<std::string> link_text(const std::string& place, const struct stat& st) {
    // One byte more than lstat's size, so a read that fills the whole buffer shows the text may be
    // cut; a reported size of 0 starts from 255.
    std::string text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
        const ssize_t got = ::readlink(place.c_str(), text.data(), text.size());
        if (got < 0) return std::nullopt;
        if (static_cast<std::size_t>(got) < text.size()) {
            text.resize(static_cast<std::size_t>(got));
            return text;
        }
        text.resize(text.size() * 2);  // the link grew since lstat
    }
}

}  // namespace

namespace detail {

bool path_reaches_volumes(std::string_view path, const FolderIo& folders, std::optional<FolderIdentity> volumes) {
    // A prefix in the raw text answers before any step touches the disk.
    if (has_volume_prefix(path)) return true;

    std::deque<Step> queue;
    if (!path.starts_with('/'))
        for (auto& step : steps(folders.here())) queue.push_back(std::move(step));
    for (auto& step : steps(path)) queue.push_back(std::move(step));

    std::string place = "/";
    int links = 0;
    // How many of the place's last components lie past a step that could not
    // be read: those are walked by their text alone.
    std::size_t missing = 0;
    while (!queue.empty()) {
        Step step = std::move(queue.front());
        queue.pop_front();
        switch (step.kind) {
        case Step::Kind::Root:
            place.resize(1);  // the place always begins with "/"
            missing = 0;
            continue;
        case Step::Kind::Parent:
            // Climbing out of the missing part lowers the count; "/d/new" with "new" absent has
            // missing 1, and ".." gives "/d" with missing 0, so the walk is back on the disk.
            drop_last_component(place);
            if (missing > 0) --missing;
            continue;
        case Step::Kind::Name:
            if (place != "/") place += '/';
            place += step.name;
            break;
        }

        // Every place is checked by its text first, including places under a missing folder.
        if (has_volume_prefix(place)) return true;
        if (missing > 0) {
            // Under a missing step nothing is lstat'd; the count grows so that each later ".." is
            // matched against the part that was never read.
            ++missing;
            continue;
        }
        struct stat st{};
        if (::lstat(place.c_str(), &st) != 0) {
            // The first place that cannot be lstat'd begins the missing part.
            missing = 1;
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            auto text = link_text(place, st);
            if (!text) return true;
            if (++links > most_links) return true;
            // The link's own name is dropped so a relative text continues from the folder that
            // holds the link; an absolute text starts with Root and resets the place anyway.
            drop_last_component(place);
            auto link_steps = steps(*text);
            // The link's steps go before what is left: "/d/card" -> "/Volumes/Card", with "x.wav"
            // still queued, leaves Root, Volumes, Card, x.wav.
            queue.insert(queue.begin(), std::make_move_iterator(link_steps.begin()),
                         std::make_move_iterator(link_steps.end()));
            continue;
        }
        // Only a place that exists and is not a link is compared by identity, so another name for
        // the volumes folder (a bind mount or a folder reached through links) matches.
        if (volumes && st.st_dev == volumes->device && st.st_ino == volumes->inode) return true;
    }
    return false;
}

}  // namespace detail

bool path_reaches_volumes(std::string_view path, const FolderIo& folders) {
    if (has_volume_prefix(path)) return true;
    std::optional<detail::FolderIdentity> volumes;
    struct stat st{};
    // When "/Volumes" cannot be lstat'd, no identity is given and only the prefixes can answer
    // true.
    if (::lstat("/Volumes", &st) == 0) volumes = detail::FolderIdentity{st.st_dev, st.st_ino};
    return detail::path_reaches_volumes(path, folders, volumes);
}

bool path_reaches_volumes(std::string_view path) { return path_reaches_volumes(path, RealFolders{}); }

}  // namespace tessal_store::volumes
