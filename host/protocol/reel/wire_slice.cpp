/*
 * Reads, writes and describes the JSON form of a slicing request. Readers turn a parsed value into
 * the tagged variants of the header, the `write` overloads emit the same objects through a Writer,
 * and the schema functions publish matching named definitions through a Generator. Each variant is
 * one object: a tag member (`at`, `region`, `direction` or `method`) picks the alternative, and
 * the alternative's other members sit beside it. Fractions, regions, positions and offsets nest
 * through the same helpers at every level. A change to one shape must be made in its reader, its
 * writer and its schema together.
 */
#include "host/protocol/reel/wire_slice.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"


namespace tessal_host::protocol::reel::wire_slice {

namespace kit = common::schema_kit;
using tessal_reel::Overload;
using wire::cap32;

namespace {

// Word lists for tags and members. A Fields reader looks members up by their index in the list it
// was given, so `f.u32(1)` reads the second name.
template <std::size_t N>
using Names = std::array<std::string_view, N>;

// The tag of an object: present, text, one of `names`.
read::Read<std::size_t> tag_of(const read::Value& v, std::string_view tag, std::span<const std::string_view> names,
                               std::string_view what) {
    // Anything that is not an object fails, and the message names both the type found and `what`.
    // For example, a number given where a PositionWire belongs is reported as a number, expected
    // PositionWire.
    if (!v.is_object()) return read::fail("invalid type: " + tessal_platform::json::describe(v) + ", expected " +
                                          std::string(what));
    auto it = v.find(tag);
    // An object without the tag member fails before any other member is looked at.
    if (it == v.end()) return read::fail("missing field `" + std::string(tag) + "`");
    // `tag_text` yields the index of the matched word within `names`. For `"at": "seconds"`
    // against position_tags that index is 1, and callers switch on it.
    return read::tag_text(*it, names, what);
}

// No tag is passed with these names, so a fraction is a plain object holding just these two
// members.
constexpr Names<2> fraction_members = {"numerator", "denominator"};
// Each word's index is the case number its reader switches on, and the words are also the strings
// the writers and schemas emit. Reordering an array without reordering its switch would silently
// swap alternatives.
constexpr Names<3> position_tags = {"output_frame", "seconds", "source_frame"};
constexpr Names<2> region_tags = {"splices", "frames"};
constexpr Names<2> direction_tags = {"after", "before"};
constexpr Names<4> method_tags = {"manual", "equal", "fixed_duration", "tempo"};

}  // namespace

// Both members are read as unsigned 32-bit numbers. `{"numerator":3,"denominator":2}` gives 3/2,
// and nothing checks the ratio itself.
read::Read<FractionWire> read_fraction(const read::Value& v) {
    TESSAL_READ(f, read::Fields::object(v, {}, fraction_members));
    TESSAL_READ(numerator, f.u32(0));
    TESSAL_READ(denominator, f.u32(1));
    return FractionWire{numerator, denominator};
}

read::Read<PositionWire> read_position(const read::Value& v) {
    // Index 0 is `output_frame`, 1 is `seconds` and 2 is `source_frame`, as laid out in
    // position_tags.
    TESSAL_READ(kind, tag_of(v, "at", position_tags, "PositionWire"));
    switch (kind) {
    case 0: {
        static constexpr Names<1> names = {"frame"};
        // The tag key is passed along with this alternative's member names. `f.u32(0)` is then
        // `frame`.
        TESSAL_READ(f, read::Fields::object(v, "at", names));
        TESSAL_READ(frame, f.u32(0));
        return position_wire::OutputFrame{frame};
    }
    case 1: {
        static constexpr Names<1> names = {"seconds"};
        TESSAL_READ(f, read::Fields::object(v, "at", names));
        // The nested object goes through read_fraction, so a failure inside it is reported from
        // there.
        TESSAL_READ(seconds, f.with(0, read_fraction));
        return position_wire::Seconds{seconds};
    }
    // `tag_of` yields only indices of position_tags, so the default case is index 2,
    // `source_frame`. Its members are read as splice, span, frame in that order.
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
    // Index 0 is `splices`, with `first`/`last`. Any other index is `frames`, with `start`/`end`.
    // Neither reader checks the order of the two numbers.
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
    // Both directions carry the same single `seconds` member, so one name list serves both.
    static constexpr Names<1> names = {"seconds"};
    TESSAL_READ(f, read::Fields::object(v, "direction", names));
    TESSAL_READ(seconds, f.with(0, read_fraction));
    // Index 0 of direction_tags is `after`; every other index is `before`.
    return OffsetWire{kind == 0 ? Direction::after : Direction::before, seconds};
}

read::Read<Positions> read_positions(const read::Value& v) {
    // Each item goes through read_position, and max_positions (300) is the cap handed to
    // read::list.
    return read::list<PositionWire>(v, max_positions, "Positions", read_position);
}

read::Read<SliceRequestWire> read_slice_request(const read::Value& v) {
    // Index 0 is manual, 1 is equal, 2 is fixed_duration and 3 is tempo, following method_tags.
    TESSAL_READ(kind, tag_of(v, "method", method_tags, "SliceRequestWire"));
    switch (kind) {
    case 0: {
        static constexpr Names<1> names = {"positions"};
        TESSAL_READ(f, read::Fields::object(v, "method", names));
        TESSAL_READ(positions, f.with(0, read_positions));
        // The positions vector is moved into Manual rather than copied.
        return slice_request::Manual{std::move(positions)};
    }
    case 1: {
        static constexpr Names<2> names = {"region", "parts"};
        TESSAL_READ(f, read::Fields::object(v, "method", names));
        TESSAL_READ(region, f.with(0, read_region));
        // `parts` is read as a plain u32, so zero reads here.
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
    // The default case is index 3, `tempo`. Its four members are read in name-list order, and the
    // first one that fails ends the read.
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

// Writes the same two member names read_fraction expects. Reading back what this writes gives an
// equal FractionWire.
void write(Writer& w, const FractionWire& f) {
    w.begin_object();
    w.member("numerator", f.numerator);
    w.member("denominator", f.denominator);
    w.end_object();
}

// The tag member is written first, then the alternative's members, all inside one object. The tag
// words must match position_tags for the value to read back.
void write(Writer& w, const PositionWire& p) {
    w.begin_object();
    std::visit(Overload{
                   [&](const position_wire::OutputFrame& x) {
                       w.member_string("at", "output_frame");
                       w.member("frame", x.frame);
                   },
                   [&](const position_wire::Seconds& x) {
                       w.member_string("at", "seconds");
                       // `key` followed by a nested write makes the fraction object the value of
                       // `seconds`.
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
    // `after`/`before` are the words of direction_tags, so index 0 reads back as after.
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
                       // Positions are written in vector order, each as its own tagged object.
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

// `gen.ref` names the definition "FractionWire", and the lambda builds its body.
Json fraction_schema(Generator& gen) {
    return gen.ref("FractionWire", [](Generator&) {
        return schema::described(schema::object({kit::u32("numerator", "The numerator."),
                                                 kit::u32("denominator", "The denominator, at least 1.")}),
                                 "An exact positive number: `numerator / denominator`, as E2's `Fraction`.");
    });
}

// Each variant is keyed on `at` with the same words as the reader. The `seconds` member refers to
// the FractionWire definition through `g`.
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
        // A lambda builds the member afresh for each variant instead of sharing one Json value
        // between the two.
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
    // The array schema uses the same max_positions cap as read_positions.
    return gen.ref("Positions", [](Generator& g) { return kit::array(position_schema(g), max_positions); });
}

}  // namespace

// This is the only schema exported here. Building it pulls in the Positions, PositionWire,
// RegionWire, FractionWire and OffsetWire definitions by name.
Json slice_request_schema(Generator& gen) {
    return gen.ref("SliceRequestWire", [](Generator& g) {
        // Equal, fixed_duration and tempo each call this lambda for their own `region` member.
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

}  // namespace tessal_host::protocol::reel::wire_slice
