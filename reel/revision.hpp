#pragma once
// One immutable, validated state of a reel: its splices in hardware order.
#include <expected>
#include <vector>

#include "reel/error.hpp"
#include "reel/ids.hpp"
#include "reel/splice.hpp"

namespace tessal_reel::revision {

class ReelRevision {
public:
    // Refuses a splice identifier used twice (`DuplicateSpliceId`, checked over
    // the whole list first), then a source version whose records disagree or a
    // content hash carried by two versions (`AmbiguousSource`), the first
    // offending span in walking order being reported.
    static std::expected<ReelRevision, ModelError> make(ReelId reel, RevisionId revision,
                                                        std::vector<Splice> splices);

    const std::vector<Splice>& splices() const { return splices_; }
    ReelId reel() const { return reel_; }
    RevisionId revision() const { return revision_; }
    // Gives up the splices, for an edit that builds the next revision from them.
    std::vector<Splice> into_splices() && { return std::move(splices_); }

    bool operator==(const ReelRevision&) const = default;

private:
    ReelRevision(std::vector<Splice> splices, ReelId reel, RevisionId revision)
        : splices_(std::move(splices)), reel_(reel), revision_(revision) {}
    std::vector<Splice> splices_;
    ReelId reel_;
    RevisionId revision_;
};

}  // namespace tessal_reel::revision

namespace tessal_reel {
using revision::ReelRevision;
}  // namespace tessal_reel
