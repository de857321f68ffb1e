#pragma once
// A slicing preview: every boundary a request puts in the reel, where each one
// lands, and what the reel would then hold, made without changing it.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "reel/ids.hpp"
#include "reel/slicing/request.hpp"

namespace tessal_reel::slicing {

// A source version and the source frame that plays first after a boundary.
struct SourcePoint {
    SourceVersionId version;
    std::uint64_t frame;
    bool operator==(const SourcePoint&) const = default;
};

struct SliceBoundary {
    std::optional<SourcePoint> source;  // none when silence plays there
    std::uint64_t requested;            // the output frame asked, before placing
    std::uint64_t placed;               // where the boundary will be
    std::optional<SpliceId> split;      // the splice cut; none for an existing boundary
    std::uint64_t span = 0;             // span index and offset of the cut,
    std::uint64_t offset = 0;           // 0 for an existing boundary
    bool operator==(const SliceBoundary&) const = default;
};

struct SlicePreview {
    SliceRequest request;
    std::vector<SliceBoundary> boundaries;  // new and existing, ascending by `placed`
    ReelId reel;
    RevisionId revision;
    std::array<std::uint8_t, 32> plan_digest;  // of the revision with limits lifted
    std::uint64_t splices_before;
    std::uint64_t splices_after;
    std::uint64_t frames;  // the reel's output frames; slicing never changes them
    std::uint64_t max_frames;
    std::uint32_t max_splices;
    bool operator==(const SlicePreview&) const = default;
};

}  // namespace tessal_reel::slicing

namespace tessal_reel {
using slicing::SliceBoundary;
using slicing::SlicePreview;
using slicing::SliceRequest;
}  // namespace tessal_reel
