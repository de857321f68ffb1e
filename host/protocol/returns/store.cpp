/*
 * Locates and opens the snapshot store named by an environment variable, and builds client-facing
 * views of its snapshots. folder, open and managed_root all go through the same variable check.
 * managed_root yields a canonical path, which managed_source uses to test whether a source's
 * recorded locator is exactly the blob path for its current content hash. Paths are compared
 * textually, component by component, without touching the filesystem. listing loads every
 * manifest, tallies the ones it cannot use, and orders the rest newest first. summary turns one
 * manifest into a wire record, with saturating counts.
 */
#include "host/protocol/returns/store.hpp"

#include "platform/sha256.hpp"
#include "store/volumes.hpp"

#include <algorithm>
#include <limits>

#include <cstdlib>
#include <string>
#include <vector>

#include <limits.h>
#include <stdlib.h>

namespace tessal_host::protocol::returns::store {

namespace fs = std::filesystem;
using tessal_store::snapshots::Sha256;
using tessal_store::snapshots::SnapshotStore;

// Fails when the variable is unset, is set to an empty string, or names a path for which
// path_reaches_volumes returns true. Otherwise it returns the value as given, unresolved.
std::expected<fs::path, Unavailable> folder(std::string_view variable) {
    const char* value = std::getenv(std::string(variable).c_str());
    if (value == nullptr || *value == '\0') return std::unexpected(Unavailable{});
    if (tessal_store::volumes::path_reaches_volumes(value)) return std::unexpected(Unavailable{});
    return fs::path(value);
}

std::expected<SnapshotStore, Unavailable> open() {
    auto root = folder(snapshot_store_variable);
    if (!root) return std::unexpected(root.error());
    // Any error from SnapshotStore::open collapses to Unavailable, so callers cannot tell a bad
    // folder from an unset variable.
    auto opened = SnapshotStore::open(*root);
    if (!opened) return std::unexpected(Unavailable{});
    return std::move(*opened);
}

std::optional<fs::path> managed_root() {
    auto root = folder(snapshot_store_variable);
    if (!root) return std::nullopt;
    char resolved[PATH_MAX];
    // realpath resolves links and relative parts and fails if the folder does not exist, which
    // also yields nullopt.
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
        // Empty parts from doubled or trailing slashes are dropped, and "." is dropped unless it
        // comes first. So "/./a/" gives ["/", "a"], but "./a" gives [".", "a"] and does not equal
        // "a". ".." is kept as text.
        if (!part.empty() && (part != "." || out.empty())) out.push_back(part);
        at = end + 1;
    }
    return out;
}

}  // namespace

// Purely textual: no links are resolved and ".." is not folded, so two paths reaching the same
// file can still differ.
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
    // Under the blob layout, root is the realpath-resolved store folder, so the recorded locator
    // must be spelled in that canonical form to match.
    return same_path(*recorded, tessal_store::snapshots::blobs::path_under(*root, content).native());
}

namespace {

constexpr std::uint32_t most = std::numeric_limits<std::uint32_t>::max();

// Saturating increment: at UINT32_MAX the count stays there instead of wrapping to 0.
void count(std::uint32_t& n) {
    if (n < most) ++n;
}

}  // namespace

std::expected<Listing, tessal_store::snapshots::StoreError> listing(const SnapshotStore& store) {
    auto ids = store.list();
    // Failure to list the ids fails the whole listing. A single manifest that will not load is
    // only counted.
    if (!ids) return std::unexpected(std::move(ids).error());
    Listing out;
    for (const auto& id : *ids) {
        auto manifest = store.load(id);
        if (manifest) {
            out.snapshots.emplace_back(id, std::move(*manifest));
        } else if (manifest.error().get<tessal_store::snapshots::StoreError::NewerSchema>()) {
            count(out.newer);
        } else {
            count(out.unreadable);
        }
    }
    // Sorts newest first by taken_at_unix_ms, and ties fall back to ascending id. For example, ids
    // taken at 5000 ms and 3000 ms list the 5000 one first.
    std::stable_sort(out.snapshots.begin(), out.snapshots.end(), [](const auto& a, const auto& b) {
        if (a.second.taken_at_unix_ms != b.second.taken_at_unix_ms)
            return a.second.taken_at_unix_ms > b.second.taken_at_unix_ms;
        return a.first < b.first;
    });
    return out;
}

text::Digest card_key(const tessal_store::snapshots::Manifest& manifest) {
    tessal_platform::Sha256Hasher hasher;
    hasher.update(std::string_view("tessal.card.key.v1"));
    hasher.update(std::string_view("\0", 1));
    hasher.update(std::string_view(manifest.volume.uuid));
    hasher.update(std::string_view("\0", 1));
    std::array<std::uint8_t, 8> size{};
    // Writes media_bytes big-endian. For example, 0x0102 becomes bytes 00 00 00 00 00 00 01 02, so
    // the key depends only on the UUID and the size, not on the label or the time.
    for (int i = 0; i < 8; ++i) size[i] = static_cast<std::uint8_t>(manifest.volume.media_bytes >> (56 - 8 * i));
    hasher.update(std::span<const std::uint8_t>(size));
    return *text::Digest::make(tessal_platform::to_hex(hasher.finish()));
}

wire::SnapshotSummary summary(const tessal_store::snapshots::ManifestId& id,
                              const tessal_store::snapshots::Manifest& manifest) {
    auto id_text = *text::Digest::make(id.to_hex());
    // Without a content digest, a snapshot forms a group of its own, keyed by its id.
    auto group = manifest.content_digest ? *text::Digest::make(manifest.content_digest->to_hex()) : id_text;
    std::uint64_t files = 0;
    for (const auto& entry : manifest.entries)
        if (std::holds_alternative<tessal_store::snapshots::manifest::entry::File>(entry)) ++files;
    const std::uint64_t ms = manifest.taken_at_unix_ms;
    // Values of 4,294,967,296,000 ms and above would need 2^32 seconds or more, which does not fit
    // in 32 bits, so they saturate to most. For example, 5,000 ms gives 5.
    const std::uint32_t seconds = ms < 4'294'967'296'000ULL ? static_cast<std::uint32_t>(ms / 1000) : most;
    return wire::SnapshotSummary{std::move(id_text),
                                 card_key(manifest),
                                 std::move(group),
                                 text::Detail::lossy(manifest.volume.label),
                                 seconds,
                                 std::holds_alternative<tessal_store::snapshots::manifest::Complete>(manifest.completion),
                                 static_cast<std::uint32_t>(std::min<std::uint64_t>(files, most))};
}

}  // namespace tessal_host::protocol::returns::store
