#include "host/protocol/reel/wire_slice.hpp"

#include "host/protocol/reel/schema_kit.hpp"
#include "reel/overload.hpp"

#include <limits>

namespace tessal_host::protocol::reel::wire_slice {

namespace kit = schema_kit;
using tessal_reel::Overload;
using wire::cap32;

namespace {

template <std::size_t N>
using Names = std::array<std::string_view, N>;

// The tag of an object: present, text, one of `names`.
read::Read<std::size_t> tag_of(const read::Value& v, std::string_view tag, std::span<const std::string_view> names,
                               std::string_view what) {
    if (!v.is_object()) return read::fail("invalid type: " + tessal_platform::json::describe(v) + ", expected " +
                                          std::string(what));
    auto it = v.find(tag);
    if (it == v.end()) return read::fail("missing field `" + std::string(tag) + "`");
    return read::tag_text(*it, names, what);
}

constexpr Names<2> fraction_members = {"numerator", "denominator"};
constexpr Names<3> position_tags = {"output_frame", "seconds", "source_frame"};
constexpr Names<2> region_tags = {"splices", "frames"};
constexpr Names<2> direction_tags = {"after", "before"};
constexpr Names<4> method_tags = {"manual", "equal", "fixed_duration", "tempo"};

}  // namespace

read::Read<FractionWire> read_fraction(const read::Value& v) {
    TESSAL_READ(f, read::Fields::object(v, {}, fraction_members));
    TESSAL_READ(numerator, f.u32(0));
    TESSAL_READ(denominator, f.u32(1));
    return FractionWire{numerator, denominator};
}

read::Read<PositionWire> read_position(const read::Value& v) {
    TESSAL_READ(kind, tag_of(v, "at", position_tags, "PositionWire"));
    switch (kind) {
    case 0: {
        static constexpr Names<1> names = {"frame"};
        TESSAL_READ(f, read::Fields::object(v, "at", names));
        TESSAL_READ(frame, f.u32(0));
        return position_wire::OutputFrame{frame};
    }
    case 1: {
        static constexpr Names<1> names = {"seconds"};
        TESSAL_READ(f, read::Fields::object(v, "at", names));
        TESSAL_READ(seconds, f.with(0, read_fraction));
        return position_wire::Seconds{seconds};
    }
    default: {
        static constexpr Names<3> names = {"splice", "span", "frame"};
        TESSAL_READ(f, read::Fields::object(v, "at", names));
        TESSAL_READ(splice, f.u32(0));
        TESSAL_READ(span, f.u32(1));
        TESSAL_READ(frame, f.u32(2));
        return position_wire::SourceFrame{splice, span, frame};
    }
    }
}

read::Read<RegionWire> read_region(const read::Value& v) {
    TESSAL_READ(kind, tag_of(v, "region", region_tags, "RegionWire"));
    if (kind == 0) {
        static constexpr Names<2> names = {"first", "last"};
        TESSAL_READ(f, read::Fields::object(v, "region", names));
        TESSAL_READ(first, f.u32(0));
        TESSAL_READ(last, f.u32(1));
        return region_wire::Splices{first, last};
    }
    static constexpr Names<2> names = {"start", "end"};
    TESSAL_READ(f, read::Fields::object(v, "region", names));
    TESSAL_READ(start, f.u32(0));
    TESSAL_READ(end, f.u32(1));
    return region_wire::Frames{start, end};
}

read::Read<OffsetWire> read_offset(const read::Value& v) {
    TESSAL_READ(kind, tag_of(v, "direction", direction_tags, "OffsetWire"));
    static constexpr Names<1> names = {"seconds"};
    TESSAL_READ(f, read::Fields::object(v, "direction", names));
    TESSAL_READ(seconds, f.with(0, read_fraction));
    return OffsetWire{kind == 0 ? Direction::after : Direction::before, seconds};
}

read::Read<Positions> read_positions(const read::Value& v) {
    return read::list<PositionWire>(v, max_positions, "Positions", read_position);
}

read::Read<SliceRequestWire> read_slice_request(const read::Value& v) {
    TESSAL_READ(kind, tag_of(v, "method", method_tags, "SliceRequestWire"));
    switch (kind) {
    case 0: {
        static constexpr Names<1> names = {"positions"};
        TESSAL_READ(f, read::Fields::object(v, "method", names));
        TESSAL_READ(positions, f.with(0, read_positions));
        return slice_request::Manual{std::move(positions)};
    }
    case 1: {
        static constexpr Names<2> names = {"region", "parts"};
        TESSAL_READ(f, read::Fields::object(v, "method", names));
        TESSAL_READ(region, f.with(0, read_region));
        TESSAL_READ(parts, f.u32(1));
        return slice_request::Equal{region, parts};
    }
    case 2: {
        static constexpr Names<2> names = {"region", "seconds"};
        TESSAL_READ(f, read::Fields::object(v, "method", names));
        TESSAL_READ(region, f.with(0, read_region));
        TESSAL_READ(seconds, f.with(1, read_fraction));
        return slice_request::FixedDuration{region, seconds};
    }
    default: {
        static constexpr Names<4> names = {"region", "bpm", "beats_per_slice", "offset"};
        TESSAL_READ(f, read::Fields::object(v, "method", names));
        TESSAL_READ(region, f.with(0, read_region));
        TESSAL_READ(bpm, f.with(1, read_fraction));
        TESSAL_READ(beats, f.with(2, read_fraction));
        TESSAL_READ(offset, f.with(3, read_offset));
        return slice_request::Tempo{region, bpm, beats, offset};
    }
    }
}

void write(Writer& w, const FractionWire& f) {
    w.begin_object();
    w.member("numerator", f.numerator);
    w.member("denominator", f.denominator);
    w.end_object();
}

void write(Writer& w, const PositionWire& p) {
    w.begin_object();
    std::visit(Overload{
                   [&](const position_wire::OutputFrame& x) {
                       w.member_string("at", "output_frame");
                       w.member("frame", x.frame);
                   },
                   [&](const position_wire::Seconds& x) {
                       w.member_string("at", "seconds");
                       w.key("seconds");
                       write(w, x.seconds);
                   },
                   [&](const position_wire::SourceFrame& x) {
                       w.member_string("at", "source_frame");
                       w.member("splice", x.splice);
                       w.member("span", x.span);
                       w.member("frame", x.frame);
                   },
               },
               p);
    w.end_object();
}

void write(Writer& w, const RegionWire& r) {
    w.begin_object();
    std::visit(Overload{
                   [&](const region_wire::Splices& x) {
                       w.member_string("region", "splices");
                       w.member("first", x.first);
                       w.member("last", x.last);
                   },
                   [&](const region_wire::Frames& x) {
                       w.member_string("region", "frames");
                       w.member("start", x.start);
                       w.member("end", x.end);
                   },
               },
               r);
    w.end_object();
}

void write(Writer& w, const OffsetWire& o) {
    w.begin_object();
    w.member_string("direction", o.direction == Direction::after ? "after" : "before");
    w.key("seconds");
    write(w, o.seconds);
    w.end_object();
}

void write(Writer& w, const SliceRequestWire& r) {
    w.begin_object();
    std::visit(Overload{
                   [&](const slice_request::Manual& x) {
                       w.member_string("method", "manual");
                       w.key("positions");
                       w.begin_array();
                       for (const auto& p : x.positions) write(w, p);
                       w.end_array();
                   },
                   [&](const slice_request::Equal& x) {
                       w.member_string("method", "equal");
                       w.key("region");
                       write(w, x.region);
                       w.member("parts", x.parts);
                   },
                   [&](const slice_request::FixedDuration& x) {
                       w.member_string("method", "fixed_duration");
                       w.key("region");
                       write(w, x.region);
                       w.key("seconds");
                       write(w, x.seconds);
                   },
                   [&](const slice_request::Tempo& x) {
                       w.member_string("method", "tempo");
                       w.key("region");
                       write(w, x.region);
                       w.key("bpm");
                       write(w, x.bpm);
                       w.key("beats_per_slice");
                       write(w, x.beats_per_slice);
                       w.key("offset");
                       write(w, x.offset);
                   },
               },
               r);
    w.end_object();
}

namespace {

Json fraction_schema(Generator& gen) {
    return gen.ref("FractionWire", [](Generator&) {
        return schema::described(schema::object({kit::u32("numerator", "The numerator."),
                                                 kit::u32("denominator", "The denominator, at least 1.")}),
                                 "An exact positive number: `numerator / denominator`, as E2's `Fraction`.");
    });
}

Json position_schema(Generator& gen) {
    return gen.ref("PositionWire", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("at", "output_frame", {kit::u32("frame", "The frame.")}, "An output frame of the reel."),
                schema::variant("at", "seconds", {kit::named("seconds", fraction_schema(g), "The time.")},
                                "A time from the reel's first frame, in exact seconds."),
                schema::variant("at", "source_frame",
                                {kit::u32("splice", "The splice."), kit::u32("span", "The span's index in it."),
                                 kit::u32("frame", "The source frame.")},
                                "A frame of a source inside a source span: never moved."),
            },
            "Where one manual boundary goes.");
    });
}

Json region_schema(Generator& gen) {
    return gen.ref("RegionWire", [](Generator&) {
        return schema::one_of(
            {
                schema::variant("region", "splices",
                                {kit::u32("first", "The first splice."), kit::u32("last", "The last splice.")},
                                "From the first frame of `first` to the end of `last`."),
                schema::variant("region", "frames",
                                {kit::u32("start", "The first frame."), kit::u32("end", "One past the last frame.")},
                                "Output frames `[start, end)`, as a drag over the waveform selects."),
            },
            "The part of the reel a computed method divides.");
    });
}

Json offset_schema(Generator& gen) {
    return gen.ref("OffsetWire", [](Generator& g) {
        auto seconds = [&] { return kit::named("seconds", fraction_schema(g), "By this many seconds."); };
        return schema::one_of(
            {
                schema::variant("direction", "after", {seconds()}, "After the region's first frame."),
                schema::variant("direction", "before", {seconds()}, "Before the region's first frame."),
            },
            "Where a tempo grid's first beat falls.");
    });
}

Json positions_schema(Generator& gen) {
    return gen.ref("Positions", [](Generator& g) { return kit::array(position_schema(g), max_positions); });
}

}  // namespace

Json slice_request_schema(Generator& gen) {
    return gen.ref("SliceRequestWire", [](Generator& g) {
        auto region = [&] { return kit::named("region", region_schema(g), "The region."); };
        return schema::one_of(
            {
                schema::variant("method", "manual",
                                {kit::named("positions", positions_schema(g), "The positions, at least one.")},
                                "Cut at the given positions."),
                schema::variant("method", "equal", {region(), kit::u32("parts", "How many parts.")},
                                "Divide a region into equal parts."),
                schema::variant("method", "fixed_duration",
                                {region(), kit::named("seconds", fraction_schema(g), "The length of a slice.")},
                                "Cut a region every `seconds`."),
                schema::variant("method", "tempo",
                                {region(), kit::named("bpm", fraction_schema(g), "Beats per minute."),
                                 kit::named("beats_per_slice", fraction_schema(g), "Beats in each slice."),
                                 kit::named("offset", offset_schema(g), "Where the first beat falls.")},
                                "Cut a region on a tempo grid."),
            },
            "A slicing request.");
    });
}

// ---- the preview's answer ----

namespace {

struct Number {
    std::string_view name;
    std::string_view description;
};
struct Code {
    std::string_view word;
    std::array<Number, 3> numbers;
    std::string_view description;
};

// In the order of `SliceCode`.
constexpr Code codes[] = {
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
static_assert(std::size(codes) == static_cast<std::size_t>(SliceCode::other) + 1);

SliceRefusalWire make(SliceCode code, std::uint64_t a = 0, std::uint64_t b = 0, std::uint64_t c = 0) {
    return {code, {cap32(a), cap32(b), cap32(c)}};
}

}  // namespace

void write(Writer& w, const SliceRefusalWire& r) {
    const Code& c = codes[static_cast<std::size_t>(r.code)];
    w.begin_object();
    w.member_string("code", c.word);
    for (std::size_t i = 0; i < c.numbers.size() && !c.numbers[i].name.empty(); ++i)
        w.member(c.numbers[i].name, r.numbers[i]);
    w.end_object();
}

Json slice_refusal_schema(Generator& gen) {
    return gen.ref("SliceRefusalWire", [](Generator&) {
        std::vector<Json> variants;
        for (const Code& c : codes) {
            std::vector<schema::Member> members;
            for (const Number& n : c.numbers)
                if (!n.name.empty()) members.push_back(kit::u32(std::string(n.name), n.description));
            variants.push_back(schema::variant("code", c.word, members, c.description));
        }
        return schema::one_of(std::move(variants),
                              "Why a request was not previewed (ADR 0015 §4), with E2's numbers; counts past "
                              "`u32::MAX`\nare reported as `u32::MAX`.");
    });
}

void write(Writer& w, const PreviewOutcome& o) {
    w.begin_object();
    std::visit(Overload{
                   [&](const preview_outcome::Previewed& p) {
                       w.member_string("outcome", "previewed");
                       w.member("preview", p.preview);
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

std::int32_t moved_by(std::uint64_t requested, std::uint64_t placed) {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    if (placed >= requested) {
        std::uint64_t d = placed - requested;
        return d > max ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(d);
    }
    std::uint64_t d = requested - placed;
    return d > max + 1 ? std::numeric_limits<std::int32_t>::min() : static_cast<std::int32_t>(-static_cast<std::int64_t>(d));
}

BoundaryRow boundary_row(const tessal_reel::SliceBoundary& b) {
    SourceFrameRow source = source_frame_row::None{};
    if (b.source) source = source_frame_row::Source{cap32(b.source->version.get()), cap32(b.source->frame)};
    return {cap32(b.requested), cap32(b.placed), moved_by(b.requested, b.placed), b.split.has_value(), source};
}

CapacityRow capacity_row(const tessal_reel::SlicePreview& p) {
    return {cap32(p.splices_before), cap32(p.splices_after), p.max_splices,
            cap32(p.frames),         cap32(p.max_frames),    p.frames > p.max_frames};
}

SliceRefusalWire slice_refusal(const tessal_reel::SliceRefusal& r) {
    using S = tessal_reel::SliceRefusal;
    return std::visit(
        Overload{
            [](const S::EmptyReel&) { return make(SliceCode::empty_reel); },
            [](const S::UnknownSplice& x) { return make(SliceCode::unknown_splice, x.splice.get()); },
            [](const S::RegionOrder& x) { return make(SliceCode::region_order, x.first.get(), x.last.get()); },
            [](const S::RegionOutsideReel& x) {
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
