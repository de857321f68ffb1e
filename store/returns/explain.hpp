#pragma once
// The judgement of every changed or added row of a comparison: who wrote the
// later bytes and the evidence that names the module; for a reel, what
// became of its audio, boundaries, labels and splices, whether the module
// damaged it, and where else its audio is; for the settings file, which
// settings changed; and which reels moved where. Of every slot file it also
// notes whether each side holds audio to listen to, from the head of a file
// that nothing else needs whole. It reads the stored files of both snapshots
// and writes nothing.
#include "store/returns/change.hpp"
#include "store/returns/facts.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessal_store::returns::explain {

using change::Row;
using snapshots::Sha256;
using snapshots::blobs::BlobStore;

// Fills every row's explanation and writer in place; the rows are sorted by
// path and carry their `mac_sidecar` flag.
void explain(std::vector<Row>& rows, const BlobStore& before, const BlobStore& after, const change::Context& context);

// The members of `first` that `second` does not hold, in order, repeats kept.
std::vector<std::uint64_t> difference(const std::vector<std::uint64_t>& first,
                                      const std::vector<std::uint64_t>& second);

// The SHA-256 of the earlier reel's sample bytes over frames [start, end).
using Region = std::function<std::optional<Sha256>(std::uint64_t start, std::uint64_t end)>;

// One row per splice of the later reel, each with its identity against the
// earlier reel's splices and the name it carries or takes back.
std::vector<change::SpliceRow> splice_rows(const reel::ReelFacts& before, const reel::ReelFacts& after,
                                           const Region& region);

// The largest settings file that is compared.
inline constexpr std::uint64_t largest_settings = 1'048'576;

// The bytes of a stored settings file; none without a digest, when it cannot
// be read, or when it is larger than `largest_settings`.
std::optional<std::string> read_settings(const BlobStore& blobs, const std::optional<Sha256>& blob);

}  // namespace tessal_store::returns::explain
