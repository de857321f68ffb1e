#include "host/protocol/returns/store.hpp"

#include "store/volumes.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <limits.h>
#include <stdlib.h>

namespace tessal_host::protocol::returns::store {

namespace fs = std::filesystem;
using tessal_store::snapshots::Sha256;
using tessal_store::snapshots::SnapshotStore;

std::expected<fs::path, Unavailable> folder(std::string_view variable) {
    const char* value = std::getenv(std::string(variable).c_str());
    if (value == nullptr || *value == '\0') return std::unexpected(Unavailable{});
    if (tessal_store::volumes::path_reaches_volumes(value)) return std::unexpected(Unavailable{});
    return fs::path(value);
}

std::expected<SnapshotStore, Unavailable> open() {
    auto root = folder(snapshot_store_variable);
    if (!root) return std::unexpected(root.error());
    auto opened = SnapshotStore::open(*root);
    if (!opened) return std::unexpected(Unavailable{});
    return std::move(*opened);
}

std::optional<fs::path> managed_root() {
    auto root = folder(snapshot_store_variable);
    if (!root) return std::nullopt;
    char resolved[PATH_MAX];
    if (::realpath(root->c_str(), resolved) == nullptr) return std::nullopt;
    return fs::path(resolved);
}

namespace {

// The path's components as they count for `same_path`; a leading "/" is a
// component of its own.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    if (path.starts_with('/')) out.push_back("/");
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(at, end - at);
        if (!part.empty() && (part != "." || out.empty())) out.push_back(part);
        at = end + 1;
    }
    return out;
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) { return components(a) == components(b); }

bool managed_source(const std::optional<fs::path>& root, const tessal_store::sources::SourceRegistry& registry,
                    tessal_store::sources::SourceId source) {
    if (!root) return false;
    // The source must still be readable, but it is the locator as recorded that
    // must be the canonical blob path: a link into the store does not count.
    const auto recorded = registry.locator(source);
    const auto version = registry.current_version(source);
    if (!registry.resolved_locator(source) || !recorded || !version) return false;
    const Sha256 content{version->hash.bytes};
    return same_path(*recorded, tessal_store::snapshots::blobs::path_under(*root, content).native());
}

}  // namespace tessal_host::protocol::returns::store
