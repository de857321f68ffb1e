#pragma once
// An editable reel: its edit log, the target it is made for, and its undo and
// redo history under a budget. A batch of commands is applied whole or refused
// whole; undo and redo replay the recorded steps.
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <vector>

#include "reel/edit.hpp"
#include "reel/error.hpp"
#include "reel/history.hpp"
#include "reel/plan.hpp"
#include "reel/profile.hpp"
#include "reel/revision.hpp"
#include "reel/slicing/preview.hpp"
#include "reel/slicing/refusal.hpp"
#include "reel/suggestions.hpp"

namespace tessal_reel::arrange {

// The plan digest of a revision compiled with the limits lifted; none for an
// empty reel.
using CompiledDigest = std::optional<plan::Digest>;

// One undoable batch.
struct Step {
    std::vector<Entry> entries;  // one per command, in order
    Patch patch;                 // the list before the batch to the list after it
    std::uint64_t size;          // its share of the history budget
    // What the lists before and after compile to, so that undo and redo need
    // not compile again.
    CompiledDigest compiled_before;
    CompiledDigest compiled_after;
};

// One per entry, plus the spans of each inserted splice, plus the spans of
// every splice a swap patch holds; a rotation adds nothing.
std::uint64_t step_size(const std::vector<Entry>& entries, const Patch& patch);

inline constexpr std::uint64_t default_budget = 50'000;

class Arrangement {
public:
    // `EditLog::make` of the revision, then the start: the revision must
    // compile against the target with its limits lifted (an empty reel may).
    static std::expected<Arrangement, EditRefusal> make(ReelRevision revision, TargetProfile profile);
    static std::expected<Arrangement, EditRefusal> with_watermarks(ReelRevision revision, std::uint64_t next_splice,
                                                                   std::uint64_t next_revision,
                                                                   TargetProfile profile);

    // Applies every command to a private copy, each result a valid revision,
    // the last one compiling and differing from the current; then commits one
    // undo step, drops the redo history and folds history over the budget.
    // Once committed the batch is answered as committed, even if folding
    // could not proceed. Returns the new current revision.
    std::expected<const ReelRevision*, EditRefusal> apply_all(std::vector<EditCommand> commands);
    std::expected<const ReelRevision*, EditRefusal> apply(EditCommand command);

    // None when there is nothing to undo (redo); otherwise the commands of the
    // step undone (redone), in order.
    std::expected<std::optional<std::vector<EditCommand>>, EditRefusal> undo();
    std::expected<std::optional<std::vector<EditCommand>>, EditRefusal> redo();

    // Every boundary a slicing request would put in the reel, where each lands
    // and what the reel would then hold. Changes nothing.
    std::expected<SlicePreview, SliceRefusal> preview_slices(const SliceRequest& request) const;
    // Applies a held preview as one undoable edit while the reel is still as
    // it was when the preview was made (`StalePreview` otherwise). Returns the
    // identifiers of the splices made, in the order of their first frames.
    std::expected<std::vector<SpliceId>, SliceRefusal> apply_slices(const SlicePreview& preview);

    // Which suggested source frames of `source` can become cuts of `splice`,
    // and why the others are set aside. Changes nothing.
    std::expected<suggestions::SuggestedCuts, suggestions::PlaceRefusal> place(
        SpliceId splice, SourceVersionId source, const std::vector<std::uint64_t>& frames) const;

    // Folds the oldest steps into the log's base while the history is over
    // budget, never the newest step.
    std::expected<void, EditRefusal> fold();

    const TargetProfile& profile() const { return profile_; }
    const TargetProfile& unbounded() const { return unbounded_; }
    const EditLog& log() const { return log_; }
    const ReelRevision& current() const { return log_.current(); }
    std::size_t undo_count() const { return undo_.size(); }
    std::size_t redo_count() const { return redo_.size(); }
    std::uint64_t budget() const { return budget_; }
    void set_budget(std::uint64_t budget) { budget_ = budget; }
    std::uint64_t size() const { return size_; }

private:
    friend struct ArrangementTestAccess;
    // `Uncompilable` for a compile refusal other than an empty reel.
    using Compiled = CompiledDigest;

    Arrangement(TargetProfile profile, EditLog log)
        : profile_(profile), unbounded_(profile.unbounded()), log_(std::move(log)) {}
    static std::expected<Arrangement, EditRefusal> start(EditLog log, TargetProfile profile);
    std::expected<Compiled, EditRefusal> compiled(const ReelRevision& revision) const;

    TargetProfile profile_;
    TargetProfile unbounded_;
    EditLog log_;
    std::deque<Step> undo_;
    std::vector<Step> redo_;
    std::uint64_t budget_ = default_budget;
    std::uint64_t size_ = 0;
    // What the current revision compiles to, kept so that a batch compiles
    // only its result.
    Compiled current_compiled_;
};

}  // namespace tessal_reel::arrange

namespace tessal_reel {
using arrange::Arrangement;
}  // namespace tessal_reel
