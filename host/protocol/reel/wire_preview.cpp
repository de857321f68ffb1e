// The answer of `reel.slice_preview`: its rows, its refusal codes, and how
// the reel model's preview and refusals fill them.
#include "host/protocol/reel/wire_slice.hpp"

#include "host/protocol/common/codes.hpp"
#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"

#include <limits>

namespace tessal_host::protocol::reel::wire_slice {

namespace codes = common::codes;
namespace kit = common::schema_kit;
using tessal_reel::Overload;
using wire::cap32;

namespace {

using codes::Code;

// In the order of `SliceCode`.
constexpr Code table[] = {
    {"empty_reel", {}, "The reel has no splices."},
    {"unknown_splice", {{{"splice", "The id."}}}, "A splice named is not in the reel."},
    {"region_order", {{{"first", "The first."}, {"last", "The last."}}}, "A region of splices ends before it begins."},
    {"region_outside_reel",
     {{{"start", "Its start."}, {"end", "Its end."}, {"total", "The reel's frames."}}},
     "A frame region that is empty or ends after the reel."},
    {"no_positions", {}, "A manual request with no positions."},
    {"position_outside_reel",
     {{{"index", "The position's index in the request."}, {"frame", "The output frame it came to."}}},
     "A position at the reel's first frame, at its last, or past it."},
    {"bad_source_position",
     {{{"splice", "The splice."}, {"span", "The span."}, {"frame", "The frame."}}},
     "A source position that names no frame of a source span."},
    {"too_few_parts", {{{"parts", "The parts asked for."}}}, "Fewer than two equal parts."},
    {"region_too_short",
     {{{"frames", "The region's frames."}, {"parts", "The parts asked for."}}},
     "Fewer frames than parts."},
    {"invalid_number", {}, "A number that must be positive is zero, or a fraction has no denominator."},
    {"step_shorter_than_a_frame", {}, "A grid step under one output frame."},
    {"boundaries_collide", {{{"frame", "The frame."}}}, "Two boundaries came to one output frame."},
    {"cannot_place", {{{"frame", "The frame."}}}, "No point near the frame can carry a boundary."},
    {"nothing_new", {}, "Every boundary named is already there."},
    {"too_many_splices",
     {{{"count", "The splices it would hold."}, {"max", "The limit."}}},
     "The reel would hold more splices than the target allows; nothing is dropped to fit."},
    {"too_precise", {}, "The exact arithmetic does not fit."},
    {"too_many_to_list", {}, "More boundaries than one answer lists ([`BoundaryRows::MAX`])."},
    {"other", {}, "A refusal the engine reports as a fault in itself."},
};
// The writer picks a row by the numeric value of SliceCode, so the table must list one row per
// code in the enum's order. This check catches only a count mismatch, such as a code added to the
// enum without a row; two rows in swapped order would still pass.
static_assert(std::size(table) == static_cast<std::size_t>(SliceCode::other) + 1);

// Builds the wire refusal for one code with up to three numbers, in the order the code's table row
// names them; unused slots stay 0. Each number goes through cap32, and the schema's own
// description says counts past u32::MAX are reported as u32::MAX, so a 64-bit frame of
// 5,000,000,000 would reach the wire as 4,294,967,295.
SliceRefusalWire make(SliceCode code, std::uint64_t a = 0, std::uint64_t b = 0, std::uint64_t c = 0) {
    return {code, {cap32(a), cap32(b), cap32(c)}};
}

}  // namespace

// Selects the table row by the refusal's code and passes it to codes::write together with the
// refusal's numbers. The code's word, its number names and the values therefore all come from one
// row, which keeps the output in step with the schema.
void write(Writer& w, const SliceRefusalWire& r) { codes::write(w, table[static_cast<std::size_t>(r.code)], r.numbers); }

// Registers the refusal schema under the name SliceRefusalWire. Its body is built from the same
// table that write uses, so the documented codes and the emitted ones share a single list.
Json slice_refusal_schema(Generator& gen) {
    return gen.ref("SliceRefusalWire", [](Generator&) {
        return codes::schema_of(table,
                                "Why a request was not previewed (ADR 0015 §4), with E2's numbers; counts past "
                                "`u32::MAX`\nare reported as `u32::MAX`.");
    });
}

// Writes one JSON object whose outcome member names the alternative, previewed or refused,
// followed by that alternative's members. The member names and nesting here must agree with
// preview_outcome_schema below, since clients read the answer against that schema.
void write(Writer& w, const PreviewOutcome& o) {
    w.begin_object();
    std::visit(Overload{
                   [&](const preview_outcome::Previewed& p) {
                       w.member_string("outcome", "previewed");
                       w.member("preview", p.preview);
                       // Each boundary becomes an object with requested, placed, moved_by, new and
                       // a nested source object, matching the BoundaryRow schema. The rows are
                       // written in the order the preview holds them.
                       w.key("boundaries");
                       w.begin_array();
                       for (const auto& b : p.boundaries) {
                           w.begin_object();
                           w.member("requested", b.requested);
                           w.member("placed", b.placed);
                           w.member_signed("moved_by", b.moved_by);
                           w.member_bool("new", b.is_new);
                           w.key("source");
                           w.begin_object();
                           // The nested source object always carries an on member. It reads
                           // source, with version and frame, when the boundary falls on a source
                           // frame, and none with no other members otherwise; this mirrors the two
                           // variants of source_frame_row_schema.
                           if (const auto* s = std::get_if<source_frame_row::Source>(&b.source)) {
                               w.member_string("on", "source");
                               w.member("version", s->version);
                               w.member("frame", s->frame);
                           } else {
                               w.member_string("on", "none");
                           }
                           w.end_object();
                           w.end_object();
                       }
                       w.end_array();
                       // The capacity object reports the splice and frame counts as they will be
                       // once the preview is applied. over_frame_limit is written as a plain flag
                       // and is not a refusal.
                       const CapacityRow& c = p.capacity;
                       w.key("capacity");
                       w.begin_object();
                       w.member("splices_before", c.splices_before);
                       w.member("splices_after", c.splices_after);
                       w.member("max_splices", c.max_splices);
                       w.member("frames", c.frames);
                       w.member("max_frames", c.max_frames);
                       w.member_bool("over_frame_limit", c.over_frame_limit);
                       w.end_object();
                   },
                   [&](const preview_outcome::Refused& r) {
                       // A refusal nests its SliceRefusalWire under reason, written by the
                       // table-driven write above.
                       w.member_string("outcome", "refused");
                       w.key("reason");
                       write(w, r.reason);
                   },
               },
               o);
    w.end_object();
}

namespace {

Json source_frame_row_schema(Generator& gen) {
    return gen.ref("SourceFrameRow", [](Generator&) {
        return schema::one_of(
            {
                schema::variant("on", "none", {}, "Between spans, or in silence."),
                schema::variant("on", "source", {kit::u32("version", "The version."), kit::u32("frame", "The frame.")},
                                "A frame of a source version."),
            },
            "The source frame a boundary falls on, when it falls inside a source span.");
    });
}

Json boundary_rows_schema(Generator& gen) {
    return gen.ref("BoundaryRows", [](Generator& g) {
        // The row schema is registered by its own name, BoundaryRow, and the array below refers to
        // it. The source member's schema is obtained through the inner generator g2.
        Json row = g.ref("BoundaryRow", [](Generator& g2) {
            return schema::described(
                schema::object({
                    kit::u32("requested", "The output frame the request came to, before placing."),
                    kit::u32("placed", "The output frame the boundary will have."),
                    kit::i32("moved_by", "How far placing moved it (`placed − requested`)."),
                    kit::flag("new", "Whether applying creates it; false for a boundary the reel already has."),
                    kit::named("source", source_frame_row_schema(g2), "The source frame it falls on."),
                }),
                "One boundary of a preview.");
        });
        // The boundaries array is bounded by max_boundary_rows. Per the table, a request with more
        // boundaries than one answer lists is refused as too_many_to_list.
        return kit::array(std::move(row), max_boundary_rows);
    });
}

Json capacity_row_schema(Generator& gen) {
    return gen.ref("CapacityRow", [](Generator&) {
        return schema::described(
            schema::object({
                kit::u32("splices_before", "Splices now."),
                kit::u32("splices_after", "Splices after."),
                kit::u32("max_splices", "The target's splice limit."),
                kit::u32("frames", "The reel's frames, which slicing never changes."),
                kit::u32("max_frames", "The target's frame limit."),
                kit::flag("over_frame_limit", "Whether the reel is longer than the target allows: a state, not a "
                                              "refusal."),
            }),
            "The splice and frame counts once a preview is applied.");
    });
}

}  // namespace

Json preview_outcome_schema(Generator& gen) {
    return gen.ref("PreviewOutcome", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant(
                    "outcome", "previewed",
                    {kit::u32("preview", "The number `reel.slice_apply` names."),
                     kit::named("boundaries", boundary_rows_schema(g),
                                "Every boundary the request puts in the reel, new and existing."),
                     kit::named("capacity", capacity_row_schema(g), "The counts once applied.")},
                    "The exact boundaries, held under `preview` until another preview or a change of revision."),
                schema::variant("outcome", "refused", {kit::named("reason", slice_refusal_schema(g), "Why.")},
                                "Nothing was previewed."),
            },
            "What `reel.slice_preview` made of a request.");
    });
}

// Returns placed − requested as a signed 32-bit count without overflow. Both inputs are unsigned
// 64-bit, so the difference is taken in whichever direction stays non-negative, then clamped. A
// forward move stops at INT32_MAX, while a backward move can reach one further, since INT32_MIN is
// −(INT32_MAX + 1). Example: requested 100 and placed 97 give d = 3 and return −3; requested 0 and
// placed 3,000,000,000 return 2,147,483,647.
std::int32_t moved_by(std::uint64_t requested, std::uint64_t placed) {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    if (placed >= requested) {
        std::uint64_t d = placed - requested;
        return d > max ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(d);
    }
    std::uint64_t d = requested - placed;
    // When d ≤ max + 1, negating it through int64 fits in int32. For example, d = 2,147,483,648
    // yields exactly INT32_MIN, and any larger d clamps to it.
    return d > max + 1 ? std::numeric_limits<std::int32_t>::min() : static_cast<std::int32_t>(-static_cast<std::int64_t>(d));
}

// Turns one engine boundary into a wire row. Frames are capped to 32 bits, but moved_by is
// computed from the uncapped values, so it reflects the real shift. new is true when the engine
// boundary carries a split, and source stays None unless the engine reports a source frame.
BoundaryRow boundary_row(const tessal_reel::SliceBoundary& b) {
    SourceFrameRow source = source_frame_row::None{};
    if (b.source) source = source_frame_row::Source{cap32(b.source->version.get()), cap32(b.source->frame)};
    return {cap32(b.requested), cap32(b.placed), moved_by(b.requested, b.placed), b.split.has_value(), source};
}

// over_frame_limit compares the uncapped 64-bit counts. It therefore stays correct even when both
// frames and max_frames would read u32::MAX on the wire.
CapacityRow capacity_row(const tessal_reel::SlicePreview& p) {
    return {cap32(p.splices_before), cap32(p.splices_after), p.max_splices,
            cap32(p.frames),         cap32(p.max_frames),    p.frames > p.max_frames};
}

// Maps each engine refusal kind to its SliceCode, with the numbers in the order the table names
// them; identifiers are unwrapped with get(). Any kind without its own case falls to the generic
// lambda and is reported as other with no numbers. A newly added engine refusal therefore still
// compiles, but reaches the wire as other until it gets a case here.
SliceRefusalWire slice_refusal(const tessal_reel::SliceRefusal& r) {
    using S = tessal_reel::SliceRefusal;
    return std::visit(
        Overload{
            [](const S::EmptyReel&) { return make(SliceCode::empty_reel); },
            [](const S::UnknownSplice& x) { return make(SliceCode::unknown_splice, x.splice.get()); },
            [](const S::RegionOrder& x) { return make(SliceCode::region_order, x.first.get(), x.last.get()); },
            [](const S::RegionOutsideReel& x) {
                // The order start, end, total matches the three number names of
                // region_outside_reel in the table.
                return make(SliceCode::region_outside_reel, x.start, x.end, x.total);
            },
            [](const S::NoPositions&) { return make(SliceCode::no_positions); },
            [](const S::PositionOutsideReel& x) { return make(SliceCode::position_outside_reel, x.index, x.frame); },
            [](const S::BadSourcePosition& x) {
                return make(SliceCode::bad_source_position, x.splice.get(), x.span, x.frame);
            },
            [](const S::TooFewParts& x) { return make(SliceCode::too_few_parts, x.parts); },
            [](const S::RegionTooShort& x) { return make(SliceCode::region_too_short, x.frames, x.parts); },
            [](const S::InvalidNumber&) { return make(SliceCode::invalid_number); },
            [](const S::StepShorterThanAFrame&) { return make(SliceCode::step_shorter_than_a_frame); },
            [](const S::BoundariesCollide& x) { return make(SliceCode::boundaries_collide, x.frame); },
            [](const S::CannotPlace& x) { return make(SliceCode::cannot_place, x.frame); },
            [](const S::NothingNew&) { return make(SliceCode::nothing_new); },
            [](const S::TooManySplices& x) { return make(SliceCode::too_many_splices, x.count, x.max); },
            [](const S::TooPrecise&) { return make(SliceCode::too_precise); },
            [](const auto&) { return make(SliceCode::other); },  // stale preview, inconsistent, carried
        },
        r.value);
}

}  // namespace tessal_host::protocol::reel::wire_slice
