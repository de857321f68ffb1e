/*
 * Turns the reel model's refusals into the wire's numbered gesture codes and writes what a step
 * did as a JSON object tagged by "outcome". The private `table` is indexed by `GestureCode`:
 * `write` looks up a refusal's row there, and `gesture_refusal_schema` describes the same rows, so
 * the JSON output and the schema read one list. Every mapping builds its answer through `make`,
 * which caps each number to 32 bits and leaves unused slots at 0. `gesture_refusal` maps edit,
 * undo and redo refusals and hands nested model and compile errors to `model_rule` and
 * `compile_refusal`. `split_refusal` and `slice_apply_refusal` map slicing refusals and pass an
 * embedded edit refusal back to `gesture_refusal`.
 */
#include "host/protocol/reel/wire_gesture.hpp"

#include "host/protocol/common/codes.hpp"
#include "host/protocol/common/schema_kit.hpp"
#include "host/protocol/reel/wire_rows.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::reel::wire {

namespace codes = common::codes;
namespace kit = common::schema_kit;
using tessal_reel::Overload;

namespace {

using codes::Code;

// In the order of `GestureCode`.
constexpr Code table[] = {
    {"unknown_splice", {{{"splice", "The id."}}}, "A splice named is not in the revision."},
    {"index_out_of_range",
     {{{"index", "The position asked for."}, {"len", "Splices in the revision."}}},
     "A position past the reel's end."},
    {"no_following_splice", {{{"splice", "The id."}}}, "A join named the last splice."},
    {"span_out_of_range",
     {{{"splice", "The splice."}, {"span", "The span asked for."}, {"len", "Spans in the splice."}}},
     "A trim named a span the splice does not have."},
    {"trim_mismatch", {{{"splice", "The splice."}, {"span", "The span."}}}, "A trim of the wrong kind for its span."},
    {"trim_outside_source", {}, "A trim to no frames, or outside the source."},
    {"invalid_label", {}, "A label that is not a label (more than 255 bytes, or a control character)."},
    {"zero_length_run",
     {{{"splice", "The splice that holds it."}}},
     "A processing run would round to nothing; remove audio instead."},
    {"fades_exceed_run",
     {{{"run", "The run."}}},
     "A fade would be longer than the run it fades (ADR 0003 §2). The run is the index in the\n"
     "plan the gesture would have made."},
    {"zero_length_splice",
     {{{"splice", "The splice that would be empty."}}},
     "Two boundaries would land on one output frame."},
    {"no_change", {}, "The gesture would leave the plan as it was."},
    {"nothing_to_undo", {}, "There is no step to undo."},
    {"nothing_to_redo", {}, "There is no step to redo."},
    {"recovery_pending", {}, "A project's recovery is on offer: nothing changes until the musician chooses (lane PJ2)."},
    {"too_long", {}, "The reel would be longer than the wire carries (`u32::MAX` frames, ADR 0016 §5)."},
    {"ids_exhausted", {}, "The reel has no identifiers left."},
    {"history_diverged", {}, "The undo history does not match the revision (a fault, never a musician's mistake)."},
    {"position_outside_reel",
     {{{"frame", "The frame."}}},
     "A split's frame is at the reel's first or last frame, or past it."},
    {"already_a_boundary", {}, "A split's frame is already a boundary."},
    {"cannot_place", {{{"frame", "The frame."}}}, "No point near a split's frame can carry a boundary."},
    {"too_many_splices",
     {{{"count", "The splices it would hold."}, {"max", "The limit."}}},
     "A split would leave more splices than the target allows (E2's count, ADR 0015 §5)."},
    {"stale_preview", {}, "The preview is not the one held, or the reel changed since it was made."},
    {"no_source_audio",
     {{{"splice", "The splice."}}},
     "Gain or a fade on a splice, or the edge of one, that is silence (lane GN1)."},
    {"gain_out_of_range", {}, "A gain past −144 or +24 dB."},
    {"fade_too_short", {}, "A fade of one frame: a fade is at least two."},
    {"peak_out_of_range", {}, "A peak for Normalise above full scale or below −60 dBFS."},
    {"silent", {{{"splice", "The splice."}}}, "Normalise found the splice silent: there is no peak to move."},
    {"source_unavailable", {}, "Normalise could not read a source to measure it."},
    {"card_busy", {}, "Normalise must read a source on a card, and another card act is running."},
    {"other", {}, "The engine refused for a reason this protocol does not name; a fault, reported, not hidden."},
};
// Only the row count is checked: one row per enumerator up to `other`. A row inserted out of place
// still compiles, but then every later code writes the wrong word and members.
static_assert(std::size(table) == static_cast<std::size_t>(GestureCode::other) + 1);

// The cast is an index into `table`, and the assert above keeps every enumerator inside it.
const Code& code_of(GestureCode c) { return table[static_cast<std::size_t>(c)]; }

// A code fills only as many numbers as it has members and leaves the rest 0. Each is capped to 32
// bits, so a splice id of 1<<40 is written as 4294967295.
GestureRefusal make(GestureCode code, std::uint64_t a = 0, std::uint64_t b = 0, std::uint64_t c = 0) {
    return {code, {cap32(a), cap32(b), cap32(c)}};
}

}  // namespace

// The row gives the code's word and member names, and `r.numbers` gives their values in the same
// order. For example, `span_out_of_range` with {3, 5, 2} pairs splice 3, span 5 and len 2.
void write(Writer& w, const GestureRefusal& r) { codes::write(w, code_of(r.code), r.numbers); }

// The schema is made from the same `table` that `write` uses, so a new row appears in both.
Json gesture_refusal_schema(Generator& gen) {
    return gen.ref("GestureRefusal", [](Generator&) {
        return codes::schema_of(table,
                                "Why a gesture changed nothing. The codes follow E1's and E2's refusals (ADR 0009, ADR "
                                "0015).");
    });
}

// The list is dropped entirely rather than cut short, so a client never gets a partial list. With
// 300 ids each one is kept and capped; with 301 the answer is empty.
CreatedIds created_ids(const std::vector<std::uint64_t>& in_reel_order) {
    CreatedIds out;
    // Returning here with `out` still empty is how "more than 300" is answered.
    if (in_reel_order.size() > max_created_ids) return out;
    out.reserve(in_reel_order.size());
    for (auto id : in_reel_order) out.push_back(cap32(id));
    return out;
}

// Each alternative writes the "outcome" tag first and then its own members inside the one object
// opened here.
void write(Writer& w, const GestureOutcome& o) {
    w.begin_object();
    std::visit(Overload{
                   [&](const gesture_outcome::Applied& a) {
                       w.member_string("outcome", "applied");
                       w.key("reel");
                       write(w, a.reel);
                       w.key("created");
                       // `a.created` may be empty even though the step created splices, when there
                       // were more than `max_created_ids` of them.
                       write_numbers(w, a.created);
                   },
                   [&](const gesture_outcome::Refused& r) {
                       w.member_string("outcome", "refused");
                       w.key("reason");
                       write(w, r.reason);
                   },
               },
               o);
    w.end_object();
}

Json gesture_outcome_schema(Generator& gen) {
    return gen.ref("GestureOutcome", [](Generator& g) {
        // The array's length limit is `max_created_ids`, the same bound `created_ids` enforces.
        Json created =
            g.ref("CreatedIds", [](Generator&) { return kit::array(schema::unsigned32(), max_created_ids); });
        return schema::one_of(
            {
                schema::variant("outcome", "applied",
                                {kit::named("reel", reel_summary_schema(g), "The new revision."),
                                 kit::named("created", created, "The splices it created, in reel order.")},
                                "Applied as one undo step: the new revision, staged when it can be auditioned."),
                schema::variant("outcome", "refused", {kit::named("reason", gesture_refusal_schema(g), "Why.")},
                                "Refused: nothing changed, and no id or revision number was used."),
            },
            "What a gesture, an undo, a redo or an applied slice did.");
    });
}

namespace {

// Model errors carry no numbers on the wire; only their kind is mapped.
GestureRefusal model_rule(const tessal_reel::ModelError& e) {
    using M = tessal_reel::ModelError;
    // An empty interval and one outside the source are one wire code, so a client cannot tell them
    // apart.
    if (e.is<M::EmptyInterval>() || e.is<M::IntervalOutOfSource>()) return make(GestureCode::trim_outside_source);
    if (e.is<M::GainOutOfRange>()) return make(GestureCode::gain_out_of_range);
    if (e.is<M::FadeTooShort>()) return make(GestureCode::fade_too_short);
    if (e.is<M::InvalidLabel>()) return make(GestureCode::invalid_label);
    // Any model error not named above, such as `EmptySplice`, becomes `other`.
    return make(GestureCode::other);
}

// `FadesExceedRun` reports the run's index in the plan, so {2, 10, 5} becomes {2}. `ZeroLengthRun`
// reports only its splice.
GestureRefusal compile_refusal(const tessal_reel::CompileRefusal& r) {
    using C = tessal_reel::CompileRefusal;
    return std::visit(Overload{
                          [](const C::ZeroLengthRun& x) { return make(GestureCode::zero_length_run, x.splice.get()); },
                          [](const C::FadesExceedRun& x) { return make(GestureCode::fades_exceed_run, x.run); },
                          [](const C::ExceedsFrameLimit&) { return make(GestureCode::too_long); },
                          [](const C::ZeroLengthSplice& x) {
                              return make(GestureCode::zero_length_splice, x.splice.get());
                          },
                          [](const auto&) { return make(GestureCode::other); },  // empty reel, too many splices
                      },
                      r.value);
}

}  // namespace

// There is no catch-all here, so adding an alternative to `EditRefusal` stops `std::visit`
// compiling until a case is written for it. `Model` and `Uncompilable` hand their nested errors to
// the helpers above.
GestureRefusal gesture_refusal(const tessal_reel::EditRefusal& refusal) {
    using E = tessal_reel::EditRefusal;
    return std::visit(
        Overload{
            [](const E::UnknownSplice& x) { return make(GestureCode::unknown_splice, x.splice.get()); },
            [](const E::IndexOutOfRange& x) { return make(GestureCode::index_out_of_range, x.index, x.len); },
            [](const E::NoFollowingSplice& x) { return make(GestureCode::no_following_splice, x.splice.get()); },
            [](const E::SpanOutOfRange& x) {
                // Splice, span, len: the same order as the members in this code's row of the
                // table.
                return make(GestureCode::span_out_of_range, x.splice.get(), x.span, x.len);
            },
            [](const E::SpanKindMismatch& x) { return make(GestureCode::trim_mismatch, x.splice.get(), x.span); },
            [](const E::NoSourceAudio& x) { return make(GestureCode::no_source_audio, x.splice.get()); },
            [](const E::IdsExhausted&) { return make(GestureCode::ids_exhausted); },
            [](const E::NoChange&) { return make(GestureCode::no_change); },
            [](const E::HistoryDiverged&) { return make(GestureCode::history_diverged); },
            [](const E::WatermarkReissue&) { return make(GestureCode::other); },
            [](const E::Model& x) { return model_rule(x.error); },
            [](const E::Uncompilable& x) { return compile_refusal(x.refusal); },
        },
        refusal.value);
}

// `frame` is used only for `EmptyReel`, which carries no position of its own. The other cases
// report the frame held in the refusal, so `CannotPlace{40}` with `frame` 41 answers 40.
GestureRefusal split_refusal(const tessal_reel::SliceRefusal& refusal, std::uint32_t frame) {
    using S = tessal_reel::SliceRefusal;
    return std::visit(Overload{
                          [](const S::PositionOutsideReel& x) {
                              // The refusal's own frame is reported, e.g. `PositionOutsideReel{0,
                              // 96000}` gives {96000}.
                              return make(GestureCode::position_outside_reel, x.frame);
                          },
                          [&](const S::EmptyReel&) { return make(GestureCode::position_outside_reel, frame); },
                          [](const S::CannotPlace& x) { return make(GestureCode::cannot_place, x.frame); },
                          [](const S::NothingNew&) { return make(GestureCode::already_a_boundary); },
                          [](const S::TooManySplices& x) { return make(GestureCode::too_many_splices, x.count, x.max); },
                          [](const S::Edit& x) { return gesture_refusal(x.refusal); },
                          [](const auto&) { return make(GestureCode::other); },
                      },
                      refusal.value);
}

// Applying a held preview names only staleness and an embedded edit refusal. Anything else, such
// as `Inconsistent`, becomes `other`.
GestureRefusal slice_apply_refusal(const tessal_reel::SliceRefusal& refusal) {
    using S = tessal_reel::SliceRefusal;
    return std::visit(Overload{
                          [](const S::StalePreview&) { return make(GestureCode::stale_preview); },
                          [](const S::Edit& x) { return gesture_refusal(x.refusal); },
                          [](const auto&) { return make(GestureCode::other); },
                      },
                      refusal.value);
}

}  // namespace tessal_host::protocol::reel::wire
