#pragma once
// Two stored snapshots of one card compared path by path: one row per
// content path of either snapshot with its status and both recorded digests,
// sorted by path and explained; macOS bookkeeping (._ files, .Trashes,
// .fseventsd, .Spotlight-V100) counted, never shown. Paths pair across the two
// snapshots by their per-character upper case, as a FAT card names them.
#include "store/returns/change.hpp"
#include "store/snapshots/blobs.hpp"
#include "store/snapshots/manifest.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessal_store::returns::compare {

using change::Row;
using snapshots::Manifest;
using snapshots::Sha256;
using snapshots::blobs::BlobStore;

// Every character in its Unicode upper case (the full mapping, without a
// language's rules) when that is one character; a character whose upper
// case is several (ß) stays as it is.
std::string folded(std::string_view path);

// One snapshot as the comparison sees it.
struct Listing {
    struct Item {
        std::string path;             // as recorded
        std::optional<Sha256> digest;  // none: listed but not read
    };
    // Size (0 for a folder or a skipped entry) and the digest when recorded.
    using Recorded = std::pair<std::uint64_t, std::optional<Sha256>>;

    // Folded path to the content entries that fold to it, in manifest order.
    std::map<std::string, std::vector<Item>> content;
    // The bookkeeping entries by their exact path.
    std::map<std::string, Recorded> bookkeeping;
    // Folded paths that the partial reasons name.
    std::set<std::string> unsettled;
    // A partial reason concerns the whole volume.
    bool all_unsettled = false;

    static Listing of(const Manifest& manifest);

    // Whether macOS wrote a new or changed "._" sidecar beside `path`.
    static bool sidecar_changed(const Listing& before, const Listing& after, std::string_view path);

private:
    // The bookkeeping by folded path, the first in path order of those that
    // fold alike.
    std::map<std::string, Recorded> bookkeeping_folded;
};

// The snapshots are of different cards.
enum class CompareError : std::uint8_t { DifferentCards };

struct Changes {
    std::vector<Row> rows;  // sorted by path
    std::uint32_t bookkeeping = 0;  // bookkeeping paths that differ, saturating
    bool before_partial = false;
    bool after_partial = false;
};

std::expected<Changes, CompareError> compare(const Manifest& before, const BlobStore& before_blobs,
                                             const Manifest& after, const BlobStore& after_blobs,
                                             const change::Context& context);

}  // namespace tessal_store::returns::compare
