// The twelve gestures, the common applier that applies their commands as one
// step, the boundary move, and slicing previews held for applying.
#include "host/protocol/reel/session.hpp"

#include "reel/compile.hpp"
#include "reel/overload.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <set>
#include <unordered_map>

namespace tessal_host::protocol::reel::session {

namespace {

using tessal_reel::Overload;
using tessal_reel::SpliceId;
using wire::cap32;
using wire::GestureCode;
using wire::GestureOutcome;
using wire::GestureRefusal;
namespace cmd = tessal_reel::edit::command;

// Builds a refusal whose three numbers are a and b, each passed through cap32, followed by a
// trailing 0. Both default to 0, so a bare code gives {code, {0, 0, 0}}.
GestureOutcome refused(GestureCode code, std::uint64_t a = 0, std::uint64_t b = 0) {
    return wire::gesture_outcome::Refused{{code, {cap32(a), cap32(b), 0}}};
}
// Passes a refusal that is already made, such as one mapped from the model's error, through
// unchanged.
GestureOutcome refused(GestureRefusal reason) { return wire::gesture_outcome::Refused{reason}; }

// The identifiers of a gesture's list, each once, in order; an identifier 0
// is refused where it stands.
std::expected<std::vector<SpliceId>, GestureRefusal> unique_ids(const wire::SpliceIds& ids) {
    std::vector<SpliceId> out;
    std::set<std::uint32_t> seen;
    for (const auto id : ids) {
        // A repeat is skipped before the zero check, so {5, 5, 9} yields [5, 9]. The first 0 in
        // the list refuses the whole list with unknown_splice and numbers {0, 0, 0}, even when
        // valid ids come before it.
        if (!seen.insert(id).second) continue;
        if (id == 0) return std::unexpected(GestureRefusal{GestureCode::unknown_splice, {}});
        out.push_back(SpliceId::issued(id));
    }
    return out;
}

tessal_reel::edit::SpliceEdge splice_edge(Edge edge) {
    return edge == Edge::start ? tessal_reel::edit::SpliceEdge::Start : tessal_reel::edit::SpliceEdge::End;
}

// The split that makes the boundary a slicing preview placed.
EditCommand split_at(const tessal_reel::SliceBoundary& cut, tessal_reel::SpliceLabel label) {
    using tessal_reel::edit::SplitPoint;
    // An offset of 0 puts the cut on an existing span edge, so the split names that span alone;
    // any other offset splits inside the span. The caller must pass a boundary whose split is set,
    // because *cut.split reads it.
    const SplitPoint at = cut.offset == 0 ? SplitPoint(tessal_reel::edit::SplitBoundary{cut.span})
                                          : SplitPoint(tessal_reel::edit::SplitWithin{cut.span, cut.offset});
    return cmd::Split{*cut.split, std::move(label), at};
}

// Asks for slicing at exactly one output frame, which is the shape both a split and a boundary
// move need.
tessal_reel::SliceRequest one_position(std::uint64_t frame) {
    return tessal_reel::slicing::request::Manual{{tessal_reel::slicing::position::OutputFrame{frame}}};
}

}  // namespace

// With check set, the commands are first applied to a throwaway arrangement rebuilt from the log's
// current revision and watermarks, then compiled with the display profile, so a refusal there
// leaves the session untouched. The real apply follows, then commit, then the ids issued between
// the old and new next_splice are reported in reel order. All commands form one step, so a list of
// removals adds one undo.
GestureOutcome ReelSession::apply(std::vector<EditCommand> commands, bool check) {
    const auto& log = arrangement.log();
    if (check) {
        // A watermark of 0 means no more ids can be issued, so the gesture is refused before any
        // trial arrangement is built.
        if (log.next_splice() == 0 || log.next_revision() == 0) return refused(GestureCode::ids_exhausted);
        auto trial =
            Arrangement::with_watermarks(log.current(), log.next_splice(), log.next_revision(), arrangement.profile());
        if (!trial) return refused(wire::gesture_refusal(trial.error()));
        if (auto tried = trial->apply_all(commands); !tried) return refused(wire::gesture_refusal(tried.error()));
        auto plan = tessal_reel::compile::compile(trial->current(), display_profile);
        // The trial refuses as too_long in two cases: a compiled plan longer than a uint32 frame
        // count, or a compile refusal that the frame limit was exceeded. Any other compile refusal
        // does not stop the apply.
        if (plan && (*plan)->frames() > std::numeric_limits<std::uint32_t>::max())
            return refused(GestureCode::too_long);
        if (!plan && plan.error().is<tessal_reel::CompileRefusal::ExceedsFrameLimit>())
            return refused(GestureCode::too_long);
    }
    // Ids are issued upward from next_splice, so every id from this value up to the new
    // next_splice was created by these commands.
    const std::uint64_t noted = log.next_splice();
    if (auto applied = arrangement.apply_all(std::move(commands)); !applied)
        return refused(wire::gesture_refusal(applied.error()));
    std::vector<std::uint64_t> created;
    // The loop also stops at 0, so a counter that wraps ends the list instead of running on.
    for (std::uint64_t id = noted; id != 0 && id != arrangement.log().next_splice(); ++id) created.push_back(id);
    commit();

    std::unordered_map<std::uint64_t, std::size_t> place;
    const auto& splices = arrangement.current().splices();
    // Positions are 1-based so that 0 stays free for ids the revision no longer holds. For
    // example, splitting splice 1 of a two-splice reel creates id 3 at position 2.
    for (std::size_t i = 0; i < splices.size(); ++i) place.emplace(splices[i].id.get(), i + 1);
    // stable_sort keeps issue order among ids with equal keys, which matters when several created
    // ids are gone and all have key 0.
    std::stable_sort(created.begin(), created.end(), [&](std::uint64_t a, std::uint64_t b) {
        auto key = [&](std::uint64_t id) {
            auto it = place.find(id);
            return it == place.end() ? 0 : it->second;  // ids the revision does not hold come first
        };
        return key(a) < key(b);
    });
    return wire::gesture_outcome::Applied{summary(), wire::created_ids(created)};
}

// Applies a slicing preview as one step, with no length trial, and reports the created ids in the
// order apply_slices returns them.
GestureOutcome ReelSession::apply_preview(const tessal_reel::SlicePreview& preview) {
    auto made = arrangement.apply_slices(preview);
    if (!made) return refused(wire::slice_apply_refusal(made.error()));
    commit();
    std::vector<std::uint64_t> created;
    created.reserve(made->size());
    for (const auto id : *made) created.push_back(id.get());
    return wire::gesture_outcome::Applied{summary(), wire::created_ids(created)};
}

namespace {

// A split is a one-position slicing preview that is applied at once. A preview refusal is mapped
// with the frame as its number, so splitting an empty reel at 100 gives position_outside_reel
// {100}.
GestureOutcome split(ReelSession& s, std::uint32_t frame) {
    auto preview = s.arrangement.preview_slices(one_position(frame));
    if (!preview) return refused(wire::split_refusal(preview.error(), frame));
    return s.apply_preview(*preview);
}

// Moves the boundary after splice first to output frame to, by joining first with the next splice
// and splitting the joined splice at to, all as one step. With three 4,800-frame splices, s1 = 0,
// s2 = 4,800 and e2 = 9,600. Then to = 6,000 joins splices 1 and 2 and splits at 6,000, creating
// splice 4 with splice 2's label, so the ids read 1, 4, 3.
GestureOutcome move_boundary(ReelSession& s, std::uint32_t first, std::uint32_t to) {
    if (first == 0) return refused(GestureCode::unknown_splice);
    const auto& splices = s.arrangement.current().splices();
    std::size_t index = 0;
    while (index < splices.size() && splices[index].id.get() != first) ++index;
    if (index == splices.size()) return refused(GestureCode::unknown_splice, first);
    // The last splice has no boundary after it that could move.
    if (index + 1 == splices.size()) return refused(GestureCode::no_following_splice, first);
    const tessal_reel::SpliceLabel second_label = splices[index + 1].label;
    const SpliceId second = splices[index + 1].id;

    // The display plan must list the same second splice at the same index, so that its start
    // frames describe the revision being edited; otherwise the move refuses as other.
    const SharedPlan plan = s.display_plan();
    if (!plan || plan->splices().size() <= index + 1 || plan->splices()[index + 1].id != second)
        return refused(GestureCode::other);
    const std::uint64_t s1 = plan->splices()[index].start;
    const std::uint64_t s2 = plan->splices()[index + 1].start;
    const std::uint64_t e2 = s2 + plan->splices()[index + 1].frames;
    // to must lie strictly inside the joined run. Either to = s1 or to = e2 would leave one side
    // empty, so both are refused as outside the reel.
    if (!(s1 < to && to < e2)) return refused(GestureCode::position_outside_reel, to);
    if (to == s2) return refused(GestureCode::no_change);

    const auto& log = s.arrangement.log();
    if (log.next_splice() == 0 || log.next_revision() == 0) return refused(GestureCode::ids_exhausted);
    // The join is tried on a scratch arrangement so the split can be previewed on the joined reel
    // without touching the session.
    auto trial =
        Arrangement::with_watermarks(log.current(), log.next_splice(), log.next_revision(), s.arrangement.profile());
    if (!trial) return refused(wire::gesture_refusal(trial.error()));
    const EditCommand join = cmd::RemoveBoundary{SpliceId::issued(first)};
    if (auto joined = trial->apply(join); !joined) return refused(wire::gesture_refusal(joined.error()));
    auto preview = trial->preview_slices(one_position(to));
    if (!preview) return refused(wire::split_refusal(preview.error(), to));
    // Only a boundary the preview would actually cut is used. If none needs cutting, there is
    // nothing to place and the move refuses as no_change.
    auto cut = std::find_if(preview->boundaries.begin(), preview->boundaries.end(),
                            [](const tessal_reel::SliceBoundary& b) { return b.split.has_value(); });
    if (cut == preview->boundaries.end()) return refused(GestureCode::no_change);
    // The join and the split are applied together without the length trial. The second splice's id
    // leaves the reel, and the new splice from the split takes its label.
    return s.apply({join, split_at(*cut, second_label)}, false);
}

}  // namespace

// A pending recovery refuses every gesture before any of the gesture's own checks, so even an
// out-of-range gain reports recovery_pending. Each gesture then refuses what it can judge without
// the model, such as an id 0, and hands its commands to apply. Only duplicate, trim and insert
// silence run the length trial.
GestureOutcome ReelSession::unless_waiting(const Gesture& gesture) {
    if (waiting) return refused(GestureCode::recovery_pending);
    using namespace reel::gesture;
    return std::visit(
        Overload{
            [&](const Split& g) { return split(*this, g.at); },
            [&](const RemoveBoundary& g) {
                if (g.first == 0) return refused(GestureCode::unknown_splice);
                return apply({cmd::RemoveBoundary{SpliceId::issued(g.first)}}, false);
            },
            [&](const MoveBoundary& g) { return move_boundary(*this, g.first, g.to); },
            [&](const RemoveAudio& g) {
                // An empty list is refused as no_change before its ids are checked.
                if (g.splices.empty()) return refused(GestureCode::no_change);
                auto ids = unique_ids(g.splices);
                if (!ids) return refused(ids.error());
                std::vector<EditCommand> commands;
                for (const auto id : *ids) commands.push_back(cmd::Remove{id});
                return apply(std::move(commands), false);
            },
            [&](const Duplicate& g) {
                if (g.splice == 0) return refused(GestureCode::unknown_splice);
                return apply({cmd::Duplicate{SpliceId::issued(g.splice)}}, true);
            },
            [&](const Move& g) {
                if (g.splice == 0) return refused(GestureCode::unknown_splice);
                return apply({cmd::Move{SpliceId::issued(g.splice), g.to}}, false);
            },
            [&](const Rename& g) {
                if (g.splice == 0) return refused(GestureCode::unknown_splice);
                // The wire label is remade as a reel label; if the reel side rejects the text, the
                // gesture refuses with invalid_label.
                auto label = tessal_reel::SpliceLabel::make(g.label.str());
                if (!label) return refused(GestureCode::invalid_label);
                return apply({cmd::Rename{SpliceId::issued(g.splice), std::move(*label)}}, false);
            },
            [&](const Trim& g) {
                if (g.splice == 0) return refused(GestureCode::unknown_splice);
                const auto edge = g.edge == Edge::start ? tessal_reel::edit::TrimEdge::Start
                                                        : tessal_reel::edit::TrimEdge::End;
                return apply({cmd::Trim{SpliceId::issued(g.splice), g.span, edge, g.to}}, true);
            },
            [&](const InsertSilence& g) {
                auto insert = EditCommand::insert_silence(g.index, {}, g.frames);
                // If the command cannot be made, as with 0 frames, the refusal is other.
                if (!insert) return refused(GestureCode::other);
                return apply({std::move(*insert)}, true);
            },
            [&](const Gain& g) {
                // The gain range is checked before the list, so an out-of-range gain on an empty
                // list reports gain_out_of_range rather than no_change.
                if (g.hundredths_db < tessal_reel::span::min_gain || g.hundredths_db > tessal_reel::span::max_gain)
                    return refused(GestureCode::gain_out_of_range);
                if (g.splices.empty()) return refused(GestureCode::no_change);
                auto ids = unique_ids(g.splices);
                if (!ids) return refused(ids.error());
                std::vector<EditCommand> commands;
                for (const auto id : *ids) commands.push_back(cmd::Gain{id, g.hundredths_db});
                return apply(std::move(commands), false);
            },
            [&](const Normalise& g) { return normalise(g.splices, g.peak_hundredths_db); },
            [&](const Fade& g) {
                // One frame is refused up front. A count of 0 is allowed and sends an empty fade,
                // which removes any fade at that edge.
                if (g.frames == 1) return refused(GestureCode::fade_too_short);
                if (g.splices.empty()) return refused(GestureCode::no_change);
                auto ids = unique_ids(g.splices);
                if (!ids) return refused(ids.error());
                std::optional<tessal_reel::Fade> fade;
                if (g.frames != 0) {
                    // The gesture names no curve: a fade is linear unless the musician shapes it later.
                    auto made = tessal_reel::Fade::make(g.frames, tessal_reel::FadeCurve::Linear);
                    if (!made) return refused(GestureCode::fade_too_short);
                    fade = *made;
                }
                std::vector<EditCommand> commands;
                for (const auto id : *ids) commands.push_back(cmd::Fade{id, splice_edge(g.edge), fade});
                return apply(std::move(commands), false);
            },
        },
        gesture);
}

// Applies a held slicing preview only if it has the requested number and was made at the requested
// revision. It is moved out and the hold is cleared before applying, so a preview is used at most
// once, even when the apply refuses.
GestureOutcome ReelSession::unless_waiting(const wire::RevisionRef& request_at, std::uint32_t preview) {
    if (waiting) return refused(GestureCode::recovery_pending);
    if (!held_preview || held_preview->number != preview || held_preview->at != request_at)
        return refused(GestureCode::stale_preview);
    HeldPreview held = std::move(*held_preview);
    held_preview.reset();
    return apply_preview(held.preview);
}

}  // namespace tessal_host::protocol::reel::session
