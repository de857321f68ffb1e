/*
 * Implements Arrangement: batches of edit commands are applied to a working copy of the current
 * revision, then committed as one undo step with a patch that undo and redo replay. Each change of
 * state also updates current_compiled_, the digest of the current revision compiled against the
 * unbounded profile, so a batch can be refused as making no change by comparing digests. The
 * history's size is the sum of the steps' step_size values, and fold merges the oldest steps into
 * the log's base while that sum exceeds the budget. apply_all writes the EditLog's private fields
 * directly, at commit only.
 */
#include "reel/arrange.hpp"

#include <algorithm>

#include "reel/compile.hpp"
#include "reel/geometry.hpp"

namespace tessal_reel::arrange {
namespace {

using geometry::u64_max;

std::uint64_t spans_of(const std::vector<Splice>& splices) {
    std::uint64_t n = 0;
    for (const auto& s : splices) n += s.spans.size();
    return n;
}

// The change from C to N: the changed middle after the common head and tail,
// recorded as a rotation by one place when that is what it is.
Patch make_patch(const std::vector<Splice>& c, const std::vector<Splice>& n, RevisionId before, RevisionId after) {
    // p is the length of the common head, and q is the length of the common tail, capped at
    // shortest - p so that head and tail never overlap.
    const std::size_t shortest = std::min(c.size(), n.size());
    std::size_t p = 0;
    while (p < shortest && c[p] == n[p]) ++p;
    std::size_t q = 0;
    while (q < shortest - p && c[c.size() - 1 - q] == n[n.size() - 1 - q]) ++q;
    // r counts the removed middle splices of c and i the inserted middle splices of n.
    const std::size_t r = c.size() - q - p;
    const std::size_t i = n.size() - q - p;
    // Example: c = A B C D and n = A C D B give p = 1, q = 0, r = i = 3. n[3] = B equals c[1], and
    // C and D each move back one place, so the result is a left rotation, Rotate{1, 3, true}.
    if (r == i && r >= 2) {
        bool left = n[p + r - 1] == c[p];
        for (std::size_t j = 0; left && j + 1 < r; ++j) left = n[p + j] == c[p + j + 1];
        if (left) return history::Rotate{p, r, true, before, after};
        // The right rotation is the mirror case: the last middle splice of c becomes the first of
        // n.
        bool right = n[p] == c[p + r - 1];
        for (std::size_t j = 0; right && j + 1 < r; ++j) right = n[p + j + 1] == c[p + j];
        if (right) return history::Rotate{p, r, false, before, after};
    }
    auto cp = c.begin() + static_cast<std::ptrdiff_t>(p);
    auto np = n.begin() + static_cast<std::ptrdiff_t>(p);
    // Anything other than a rotation by one place stores both middles in full.
    return history::Swap{p,
                         std::vector<Splice>(cp, cp + static_cast<std::ptrdiff_t>(r)),
                         std::vector<Splice>(np, np + static_cast<std::ptrdiff_t>(i)),
                         before,
                         after};
}

std::vector<EditCommand> commands_of(const Step& step) {
    std::vector<EditCommand> out;
    out.reserve(step.entries.size());
    for (const auto& e : step.entries) out.push_back(e.command);
    return out;
}

}  // namespace

// Example: two entries, one an Insert of 3 spans, and a Swap removing 2 spans and inserting 3,
// give 2 + 3 + 2 + 3 = 10.
std::uint64_t step_size(const std::vector<Entry>& entries, const Patch& patch) {
    std::uint64_t size = entries.size();
    for (const auto& e : entries)
        if (const auto* insert = e.command.get<EditCommand::Insert>()) size += insert->spans.size();
    if (const auto* swap = std::get_if<history::Swap>(&patch)) size += spans_of(swap->removed) + spans_of(swap->inserted);
    return size;
}

std::expected<Arrangement::Compiled, EditRefusal> Arrangement::compiled(const ReelRevision& revision) const {
    // Compiling against unbounded_ keeps the target's limits from refusing an edit; only other
    // compile refusals count.
    auto plan = compile::compile(revision, unbounded_);
    if (plan) return Compiled((*plan)->plan_digest());
    // An empty reel counts as compiling, with no digest.
    if (plan.error().is<CompileRefusal::EmptyReel>()) return Compiled(std::nullopt);
    return std::unexpected(EditRefusal(plan.error()));
}

std::expected<Arrangement, EditRefusal> Arrangement::start(EditLog log, TargetProfile profile) {
    Arrangement arrangement(std::move(profile), std::move(log));
    // An arrangement is refused at the start if its current revision does not compile.
    auto current = arrangement.compiled(arrangement.log_.current());
    if (!current) return std::unexpected(current.error());
    arrangement.current_compiled_ = *current;
    return arrangement;
}

std::expected<Arrangement, EditRefusal> Arrangement::make(ReelRevision revision, TargetProfile profile) {
    auto log = EditLog::make(std::move(revision));
    if (!log) return std::unexpected(log.error());
    return start(std::move(*log), std::move(profile));
}

std::expected<Arrangement, EditRefusal> Arrangement::with_watermarks(ReelRevision revision, std::uint64_t next_splice,
                                                                     std::uint64_t next_revision,
                                                                     TargetProfile profile) {
    auto log = EditLog::with_watermarks(std::move(revision), next_splice, next_revision);
    if (!log) return std::unexpected(log.error());
    return start(std::move(*log), std::move(profile));
}

std::expected<const ReelRevision*, EditRefusal> Arrangement::apply(EditCommand command) {
    std::vector<EditCommand> one;
    one.push_back(std::move(command));
    return apply_all(std::move(one));
}

std::expected<const ReelRevision*, EditRefusal> Arrangement::apply_all(std::vector<EditCommand> commands) {
    // All work happens on copies, and log_ is untouched until the commit, so any refusal in the
    // loop leaves the arrangement as it was.
    ReelRevision working = log_.current();
    std::uint64_t next_splice = log_.next_splice();
    std::uint64_t next_revision = log_.next_revision();
    std::vector<Entry> entries;
    entries.reserve(commands.size());

    for (auto& command : commands) {
        // A watermark of zero counts as exhausted before any command is applied.
        if (next_splice == 0 || next_revision == 0) return std::unexpected(EditRefusal::IdsExhausted{});
        const ReelId reel = working.reel();
        // The reel id is read before working is moved from; working gets a value again only when
        // the new revision is made.
        std::vector<Splice> list = std::move(working).into_splices();
        auto created = edit::apply_command(list, command, SpliceId::issued(next_splice));
        if (!created) return std::unexpected(created.error());
        const RevisionId made_id = RevisionId::issued(next_revision);
        auto made = ReelRevision::make(reel, made_id, std::move(list));
        if (!made) return std::unexpected(EditRefusal(made.error()));
        // *created says whether the command used the offered splice id; only then is next_splice
        // consumed.
        if (*created) {
            // Checked before incrementing, so a counter never wraps to zero.
            if (next_splice == u64_max) return std::unexpected(EditRefusal::IdsExhausted{});
            ++next_splice;
        }
        if (next_revision == u64_max) return std::unexpected(EditRefusal::IdsExhausted{});
        ++next_revision;
        working = std::move(*made);
        entries.push_back(Entry{std::move(command), made_id, *created});
    }

    auto after = compiled(working);
    if (!after) return std::unexpected(after.error());
    // The batch is refused when its result compiles to the same digest as the current revision,
    // even if its splice lists differ.
    if (*after == current_compiled_) return std::unexpected(EditRefusal::NoChange{});

    // The patch goes from the log's current list to the working list, and must be made before
    // current_ is overwritten.
    Patch patch = make_patch(log_.current().splices(), working.splices(), log_.current().revision(),
                             working.revision());

    // Commit.
    log_.current_ = std::move(working);
    log_.next_splice_ = next_splice;
    log_.next_revision_ = next_revision;
    log_.entries_.insert(log_.entries_.end(), entries.begin(), entries.end());
    const Compiled compiled_before = current_compiled_;
    current_compiled_ = *after;
    // A new batch drops the redo history and takes the redo steps' share out of the size.
    for (const auto& step : redo_) size_ -= step.size;
    redo_.clear();
    const std::uint64_t size = step_size(entries, patch);
    // Both digests are stored so that undo and redo can restore current_compiled_ without
    // compiling.
    undo_.push_back(Step{std::move(entries), std::move(patch), size, compiled_before, current_compiled_});
    size_ += size;
    // A fold that cannot proceed leaves the history over budget; the batch
    // itself stands and is answered as committed.
    (void)fold();
    return &log_.current_;
}

std::expected<void, EditRefusal> Arrangement::fold() {
    // At least one step is always kept. Example: with a budget of 10 and steps of sizes 6, 5 and 4
    // (total 15), only the oldest step is folded, leaving 9.
    while (undo_.size() >= 2 && size_ > budget_) {
        Step& oldest = undo_.front();
        // The oldest patch is played forwards onto the base, and its entries are removed from the
        // front of the log, which keeps the log's entries starting at the new base.
        auto base = history::forwards(log_.base_, oldest.patch);
        if (!base) return std::unexpected(base.error());
        log_.base_ = std::move(*base);
        // The min keeps the erase within the log, even if it holds fewer entries than the step.
        const std::size_t drop = std::min(oldest.entries.size(), log_.entries_.size());
        log_.entries_.erase(log_.entries_.begin(), log_.entries_.begin() + static_cast<std::ptrdiff_t>(drop));
        size_ -= oldest.size;
        undo_.pop_front();
    }
    return {};
}

std::expected<std::optional<std::vector<EditCommand>>, EditRefusal> Arrangement::undo() {
    if (undo_.empty()) return std::nullopt;
    Step& step = undo_.back();
    // The patch is played backwards from the current revision; if that fails, nothing has changed
    // yet.
    auto before = history::backwards(log_.current_, step.patch);
    if (!before) return std::unexpected(before.error());
    log_.current_ = std::move(*before);
    current_compiled_ = step.compiled_before;
    const std::size_t drop = std::min(step.entries.size(), log_.entries_.size());
    // The step's entries are the newest in the log, so they are taken from its end.
    log_.entries_.erase(log_.entries_.end() - static_cast<std::ptrdiff_t>(drop), log_.entries_.end());
    auto commands = commands_of(step);
    // step refers to undo_.back(), so it is moved into redo before the pop removes the moved-from
    // element.
    redo_.push_back(std::move(step));
    undo_.pop_back();
    return commands;
}

std::expected<std::optional<std::vector<EditCommand>>, EditRefusal> Arrangement::redo() {
    if (redo_.empty()) return std::nullopt;
    Step& step = redo_.back();
    auto after = history::forwards(log_.current_, step.patch);
    if (!after) return std::unexpected(after.error());
    // Runs only once forwards has succeeded, so a failed redo leaves the log's entries and
    // revision unchanged.
    log_.entries_.insert(log_.entries_.end(), step.entries.begin(), step.entries.end());
    log_.current_ = std::move(*after);
    current_compiled_ = step.compiled_after;
    auto commands = commands_of(step);
    undo_.push_back(std::move(step));
    redo_.pop_back();
    return commands;
}

}  // namespace tessal_reel::arrange
