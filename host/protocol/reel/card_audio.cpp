#include "host/protocol/reel/card_audio.hpp"

#include "card/snapshot/editable.hpp"
#include "card/volume/probe.hpp"
#include "host/protocol/card/volumes.hpp"
#include "host/protocol/reel/reads.hpp"
#include "host/protocol/returns/store.hpp"
#include "platform/mounts.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <limits.h>
#include <sys/stat.h>

namespace tessal_host::protocol::reel::import::card_audio {

namespace {

namespace fs = std::filesystem;
namespace probe = tessal_card::volume::probe;
namespace editable = tessal_card::snapshot::editable;
using tessal_store::snapshots::Sha256;
using Kind = tessal_store::sources::FileVerdict::Kind;

// What the disk tool may take to describe the card.
constexpr std::chrono::seconds inspect_allowance{15};

// A path's components: a leading "/" is one of them; empty and "."
// components do not count.
std::vector<std::string_view> parts(std::string_view path) {
    std::vector<std::string_view> out;
    if (path.starts_with('/')) out.push_back("/");
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(at, end - at);
        if (!part.empty() && part != ".") out.push_back(part);
        at = end + 1;
    }
    return out;
}

// The components from `from` on, joined again.
fs::path joined(const std::vector<std::string_view>& components, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (!out.empty() && out != "/") out += '/';
        out += components[i];
    }
    return out;
}

bool same_components(std::string_view a, std::string_view b) { return parts(a) == parts(b); }

std::optional<std::string> canonical(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

// Whether the mount point lies directly in the volumes folder.
bool mounted_in(std::string_view mount, std::string_view volumes) {
    auto mount_parts = parts(mount);
    if (mount_parts.size() < 2) return false;  // the root has no parent
    mount_parts.pop_back();
    return mount_parts == parts(volumes);
}

// A collected copy in the open project's `sources` folder: a plain file right
// in a real folder, on the project folder's device.
bool collected(const std::string& locator, const fs::path& sources_folder) {
    auto locator_parts = parts(locator);
    if (locator_parts.size() < 2) return false;
    locator_parts.pop_back();
    if (locator_parts != parts(sources_folder.native())) return false;
    const auto folder_parts = parts(sources_folder.native());
    if (folder_parts.size() < 2) return false;  // no project folder above it
    struct stat project {}, folder {}, file {};
    if (::stat(joined(folder_parts, 0, folder_parts.size() - 1).c_str(), &project) != 0) return false;
    if (::lstat(sources_folder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return false;
    if (::lstat(locator.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return false;
    return file.st_dev == folder.st_dev && folder.st_dev == project.st_dev;
}

ImportProblem problem_of(editable::EditableFailure failure) {
    switch (failure) {
    case editable::EditableFailure::Changed: return ImportProblem::changed;
    case editable::EditableFailure::Store: return ImportProblem::copy_storage;
    case editable::EditableFailure::Unavailable:
    case editable::EditableFailure::Unsupported:
    case editable::EditableFailure::Cancelled: break;
    }
    return ImportProblem::unavailable;
}

// The first span over source audio, in splice order.
const tessal_reel::SourceSpan* first_source_span(const Made& made) {
    for (const auto& splice : made.splices)
        for (const auto& span : splice.spans)
            if (const auto* source = span.source()) return source;
    return nullptr;
}

// Whether the known source already reads these bytes from a file of the
// computer's own disk.
bool kept_on_own_disk(const SourceRegistry& registry, SourceId source) {
    const auto locator = registry.locator(source);
    if (!locator) return false;
    const auto facts = tessal_platform::mounts::mount_facts(*locator);
    return facts && tessal_platform::mounts::own_disk(*facts) && registry.recheck(source).kind == Kind::Unchanged;
}

}  // namespace

void keep_name(SourceRegistry& registry, SourceId source, std::string_view path) {
    const std::string_view name = reads::last_component(path);
    if (!name.empty()) registry.keep_name(source, reads::lossy_text(name));
}

std::optional<fs::path> relative_to_mount(const fs::path& path, const fs::path& mount) {
    const auto path_parts = parts(path.native());
    const auto mount_parts = parts(mount.native());
    if (path_parts.size() >= mount_parts.size() &&
        std::equal(mount_parts.begin(), mount_parts.end(), path_parts.begin()))
        return joined(path_parts, mount_parts.size(), path_parts.size());

    struct stat mount_status {};
    if (::stat(mount.c_str(), &mount_status) != 0) return std::nullopt;
    for (std::size_t n = path_parts.size(); n > 0; --n) {
        struct stat status {};
        if (::stat(joined(path_parts, 0, n).c_str(), &status) != 0) continue;
        if (status.st_dev == mount_status.st_dev && status.st_ino == mount_status.st_ino)
            return joined(path_parts, n, path_parts.size());
    }
    return std::nullopt;
}

std::expected<void, ImportProblem> bind_local(SourceRegistry& registry, SourceId source, const fs::path& local_copy,
                                              const std::optional<fs::path>& sources_folder) {
    const auto locator = registry.locator(source);
    if (!locator) return std::unexpected(ImportProblem::other);
    if (sources_folder && collected(*locator, *sources_folder) && registry.recheck(source).kind == Kind::Unchanged)
        return {};
    if (same_components(*locator, local_copy.native())) return {};
    auto relinked = registry.relink(source, local_copy);
    if (!relinked) return std::unexpected(import::problem_of(relinked.error()));
    // The copy is named by its digest: the source keeps the name of the file
    // it was imported from.
    if (!registry.kept_name(source)) keep_name(registry, source, *locator);
    return {};
}

CardRead read(SourceRegistry& registry, const fs::path& path, const Until& until,
              const std::optional<fs::path>& sources_folder) {
    const auto facts = probe::statfs(path.native());
    if (!facts) return ImportProblem::unavailable;
    if (facts->type_name != "msdos") return PlainRoute{};
    const auto volumes = canonical(card::volumes_folder::current());
    if (!volumes) return ImportProblem::unavailable;
    if (!mounted_in(facts->mounted_on, *volumes)) return PlainRoute{};
    const auto volume = probe::inspect(facts->mounted_on, inspect_allowance);
    if (!volume) return ImportProblem::unavailable;
    if (!std::holds_alternative<tessal_card::volume::classify::Supported>(volume->classification.verdict))
        return PlainRoute{};

    const auto real = canonical(path.native());
    if (!real) return ImportProblem::unavailable;
    const auto relative = relative_to_mount(*real, volume->mount_path);
    if (!relative) return ImportProblem::changed;

    // Everything below works on a copy, so that a refusal leaves nothing of
    // the file registered.
    SourceRegistry copy = registry.clone();
    auto made = import_one(copy, *real);
    if (!made) return made.error();
    const auto* first = first_source_span(*made);
    if (first == nullptr) return ImportProblem::no_audio;
    const auto owner = copy.owner(first->version().id);
    if (!owner) return ImportProblem::other;
    const auto current = copy.current_version(*owner);
    if (!current || current->id.get() == 0 || *current != first->version()) return ImportProblem::locator_changed;
    const auto digest = Sha256::from_hex(current->hash.text());
    if (!digest) return ImportProblem::other;
    const auto store = returns::store::folder(returns::store::snapshot_store_variable);
    if (!store) return ImportProblem::copy_storage;

    const auto blob = editable::copy_source(*volume, relative->native(), *digest, *store, until);
    if (!blob) return problem_of(blob.error());
    if (!kept_on_own_disk(registry, *owner)) {
        // Bound by its canonical path, so that the source reads as kept in
        // the managed store however the store's folder was named.
        const fs::path local = canonical(blob->native()).value_or(blob->native());
        if (auto bound = bind_local(copy, *owner, local, sources_folder); !bound) return bound.error();
    }
    registry = std::move(copy);
    return std::move(*made);
}

}  // namespace tessal_host::protocol::reel::import::card_audio
