#pragma once
// The reel facts of the blobs of one snapshot store, each blob read at most
// once for the life of one operation (a comparison or a card reference):
// whatever its first read gave, facts or the reason it is no reel, is the
// answer every later time it is asked for.
#include "store/returns/reel.hpp"
#include "store/snapshots/blobs.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <variant>

namespace tessal_store::returns::facts {

using reel::ReelFacts;
using reel::ReelUnreadable;
using snapshots::Sha256;
using snapshots::blobs::BlobStore;

// The facts of one blob (valid until the `Facts` is dropped), or why it is
// no reel.
using Got = std::expected<const ReelFacts*, ReelUnreadable>;

class Facts {
public:
    // The blob store must outlive the cache.
    explicit Facts(const BlobStore& blobs) : blobs_(&blobs) {}

    // Reads the blob the first time it is asked for; a blob that cannot be
    // opened (one missing from the store) is `io`.
    Got get(const Sha256& blob);

    // Whether the blob is a reel with audio to hear (`reel::audible`): from
    // its facts when they were read, else from the head of the file alone,
    // once. A blob that cannot be opened has none.
    std::optional<reel::Audible> audible(const Sha256& blob);

    // The SHA-256 of the sample bytes of frames [start, end) of the blob
    // whose facts are given, read anew each time; none when the stretch is
    // not within the reel or cannot be read.
    std::optional<Sha256> region(const Sha256& blob, const ReelFacts& facts, std::uint64_t start,
                                 std::uint64_t end) const;

    const BlobStore& blobs() const { return *blobs_; }

private:
    const BlobStore* blobs_;
    std::map<Sha256, std::variant<ReelFacts, ReelUnreadable>> cache_;
    // Judged from heads only, for blobs whose facts were never asked for.
    std::map<Sha256, std::optional<reel::Audible>> audible_;
};

}  // namespace tessal_store::returns::facts

namespace tessal_store::returns {
using facts::Facts;
}  // namespace tessal_store::returns
