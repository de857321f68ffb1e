/*
 * Reads the suggested source frames, maps the reel model's skip reasons onto wire reasons, and
 * writes and describes the answer to suggested cuts. The answer reuses the slicing wire: a placed
 * outcome embeds a SliceRequestWire written by wire_slice::write, and a slicing refusal embeds a
 * SliceRefusalWire together with wire_slice's schema for it. Frames left out are written as a
 * `skipped` array of frame-and-reason objects, with each reason word taken from a table indexed by
 * SetAsideReason.
 */
#include "host/protocol/reel/wire_suggest.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::reel::wire_suggest {

namespace kit = common::schema_kit;
using tessal_reel::Overload;

read::Read<SuggestedFrames> read_suggested_frames(const read::Value& v) {
    // Each item is read as an unsigned 32-bit number, with max_suggested_frames (512) as the list
    // cap.
    return read::list<std::uint32_t>(v, max_suggested_frames, "SuggestedFrames", read::u32);
}

Json suggested_frames_schema(Generator& gen) {
    // The array schema carries the same 512 cap as the reader.
    return gen.ref("SuggestedFrames",
                   [](Generator&) { return kit::array(schema::unsigned32(), max_suggested_frames); });
}

// Each model reason maps to the wire reason of the same name. FirstSound breaks out to the final
// return, which also catches any value outside the listed enumerators.
SetAsideReason set_aside_reason(tessal_reel::SkipReason reason) {
    using S = tessal_reel::SkipReason;
    switch (reason) {
    case S::NotInSplice: return SetAsideReason::not_in_splice;
    case S::AtSpliceStart: return SetAsideReason::at_splice_start;
    case S::InSeveralSpans: return SetAsideReason::in_several_spans;
    case S::RendersOnSpliceEdge: return SetAsideReason::renders_on_splice_edge;
    case S::SameOutputFrame: return SetAsideReason::same_output_frame;
    case S::FirstSound: break;
    }
    return SetAsideReason::first_sound;
}

namespace {

// The table is indexed by SetAsideReason's underlying value, so its entries must follow enumerator
// order. For example, `same_output_frame` (4) writes "same_output_frame".
constexpr std::string_view reason_words[] = {"not_in_splice",          "at_splice_start",   "in_several_spans",
                                             "renders_on_splice_edge", "same_output_frame", "first_sound"};

void write_rows(Writer& w, const SetAsideRows& rows) {
    // This writes the `skipped` key itself, so callers must already be inside an open object.
    w.key("skipped");
    w.begin_array();
    for (const auto& r : rows) {
        w.begin_object();
        w.member("frame", r.frame);
        w.member_string("reason", reason_words[static_cast<std::size_t>(r.reason)]);
        w.end_object();
    }
    w.end_array();
}

Json set_aside_rows_schema(Generator& gen) {
    return gen.ref("SetAsideRows", [](Generator& g) {
        // SetAsideReason is a one-of of plain words, matching reason_words one for one.
        Json reason = g.ref("SetAsideReason", [](Generator&) {
            return schema::one_of(
                {
                    kit::word("not_in_splice", "No span of the splice plays this frame of the source."),
                    kit::word("at_splice_start",
                              "It is the splice's own first frame: a boundary already, or the reel's start."),
                    kit::word("in_several_spans",
                              "More than one span of the splice plays it, and Tessal does not guess which."),
                    kit::word("renders_on_splice_edge",
                              "It renders on the splice's first or last output frame, where a cut would leave an "
                              "empty\npart (a source above the target's rate)."),
                    kit::word("same_output_frame",
                              "An earlier suggested frame renders on the same output frame; the earlier one is kept."),
                    kit::word("first_sound",
                              "It starts the first sound the splice plays: what the splice plays before it stays "
                              "with it."),
                },
                "Why a suggested frame is not a cut in the chosen splice (`tessal_reel::SkipReason`).");
        });
        // The reason Json is captured by copy, so the row builder can use it after this lambda
        // returns.
        Json row = g.ref("SetAsideRow", [reason](Generator&) {
            return schema::described(
                schema::object({kit::u32("frame", "The source frame."), kit::named("reason", reason, "Why it is not a cut.")}),
                "A suggested frame that is not in the request, and why.");
        });
        // The rows schema is capped at max_set_aside_rows (512), the same as the frames a request
        // may carry.
        return kit::array(std::move(row), max_set_aside_rows);
    });
}

}  // namespace

// Writes one object: the `outcome` word first, then that outcome's members.
void write(Writer& w, const SuggestedCutsOutcome& o) {
    w.begin_object();
    std::visit(Overload{
                   [&](const suggested_cuts_outcome::Placed& p) {
                       w.member_string("outcome", "placed");
                       w.key("request");
                       // The embedded request is written by the slicing wire, in the shape
                       // `reel.slice_preview` reads.
                       wire_slice::write(w, p.request);
                       write_rows(w, p.skipped);
                   },
                   [&](const suggested_cuts_outcome::NothingToCut& n) {
                       w.member_string("outcome", "nothing_to_cut");
                       write_rows(w, n.skipped);
                   },
                   [&](const suggested_cuts_outcome::Refused& r) {
                       w.member_string("outcome", "refused");
                       w.key("reason");
                       w.begin_object();
                       // Any reason other than Slicing is written as `unknown_source` with no
                       // other members. UnknownSource is the variant's only other alternative.
                       if (const auto* s = std::get_if<suggested_cuts_refusal::Slicing>(&r.reason)) {
                           w.member_string("code", "slicing");
                           w.key("reason");
                           wire_slice::write(w, s->reason);
                       } else {
                           w.member_string("code", "unknown_source");
                       }
                       w.end_object();
                   },
               },
               o);
    w.end_object();
}

Json suggested_cuts_outcome_schema(Generator& gen) {
    return gen.ref("SuggestedCutsOutcome", [](Generator& g) {
        // The refusal is a one-of keyed on `code`. Its `slicing` variant nests the slice refusal
        // definition from wire_slice.
        Json refusal = g.ref("SuggestedCutsRefusal", [](Generator& g2) {
            return schema::one_of(
                {
                    schema::variant("code", "unknown_source", {}, "No source of the session is that version."),
                    schema::variant("code", "slicing",
                                    {kit::named("reason", wire_slice::slice_refusal_schema(g2), "Slicing's reason.")},
                                    "Slicing refused the splice or the reel, with its own reason and numbers."),
                },
                "Why suggested frames could not be placed at all.");
        });
        // The three variants are keyed on `outcome`, using the same words the writer emits:
        // placed, nothing_to_cut and refused.
        return schema::one_of(
            {
                schema::variant(
                    "outcome", "placed",
                    {kit::named("request", wire_slice::slice_request_schema(g), "The request."),
                     kit::named("skipped", set_aside_rows_schema(g), "The frames left out of it.")},
                    "A manual request of one source-frame position for each frame that can be a cut, to send "
                    "to\n`reel.slice_preview` as it is; nothing is previewed or applied yet."),
                schema::variant("outcome", "nothing_to_cut",
                                {kit::named("skipped", set_aside_rows_schema(g), "Every frame, and why.")},
                                "No frame can be a cut in this splice: every one is set aside."),
                schema::variant("outcome", "refused", {kit::named("reason", refusal, "Why.")},
                                "Nothing was placed."),
            },
            "What `reel.suggested_cuts` made of the frames.");
    });
}

}  // namespace tessal_host::protocol::reel::wire_suggest
