/*
 * Writes the reel domain's paged reads as JSON through Writer: splice rows, the spans of one
 * splice, and source rows. It also builds their JSON schemas through Generator, each registered by
 * name with gen.ref. Each write function emits members under the names its schema lists. Each
 * variant becomes one object whose discriminating member (mapping, kind or outcome) names the
 * alternative before that alternative's own members. The file also converts a DC offset fraction
 * to signed parts per million and reads the bounded SpliceIds list of a gesture.
 */
#include "host/protocol/reel/wire_rows.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"

#include <cmath>
#include <limits>

namespace tessal_host::protocol::reel::wire {

namespace kit = common::schema_kit;
using tessal_reel::Overload;

// Wraps the vector in a std::span view, so the numbers reach Writer::numbers without being copied.
void write_numbers(Writer& w, const std::vector<std::uint32_t>& numbers) {
    w.numbers(std::span<const std::uint32_t>(numbers));
}

// Member names and order follow splice_row_schema. The label is written as its string, and source
// is 0 when the first span is silence.
void write(Writer& w, const SpliceRow& r) {
    w.begin_object();
    w.member("id", r.id);
    w.member_string("label", r.label.str());
    w.member("start", r.start);
    w.member("frames", r.frames);
    w.member("spans", r.spans);
    w.member("source", r.source);
    w.end_object();
}

// The rows are written as given; nothing here trims a page to max_page, which appears only in
// splice_rows_schema.
void write(Writer& w, const SpliceRows& rows) {
    w.begin_array();
    for (const auto& r : rows) write(w, r);
    w.end_array();
}

namespace {
Json splice_row_schema(Generator& gen) {
    return gen.ref("SpliceRow", [](Generator& g) {
        return schema::described(
            schema::object({
                kit::u32("id", "Its stable identity; never its position."),
                kit::named("label", text::ref<text::Label>(g), "Its name, possibly empty."),
                kit::u32("start", "Its first output frame."),
                kit::u32("frames", "Its output frames."),
                kit::u32("spans", "How many spans it holds."),
                kit::u32("source", "The source of its first span, or 0 when that span is silence."),
            }),
            "One splice of a page, in hardware order.");
    });
}
}  // namespace

// The array schema is bounded by max_page, the page limit the paged reads describe.
Json splice_rows_schema(Generator& gen) {
    return gen.ref("SpliceRows", [](Generator& g) { return kit::array(splice_row_schema(g), max_page); });
}

// Only channel_pair carries numbers, the two source channels. mono_duplicate and stereo write just
// the mapping word.
void write(Writer& w, const MappingRow& m) {
    w.begin_object();
    std::visit(Overload{
                   [&](const mapping_row::MonoDuplicate&) { w.member_string("mapping", "mono_duplicate"); },
                   [&](const mapping_row::Stereo&) { w.member_string("mapping", "stereo"); },
                   [&](const mapping_row::ChannelPair& p) {
                       w.member_string("mapping", "channel_pair");
                       w.member("left", p.left);
                       w.member("right", p.right);
                   },
               },
               m);
    w.end_object();
}

// A source span nests its mapping as an object and writes its gain as a signed value. A silence
// span writes only its frame count.
void write(Writer& w, const SpanRow& r) {
    w.begin_object();
    std::visit(Overload{
                   [&](const span_row::Source& s) {
                       w.member_string("kind", "source");
                       w.member("source", s.source);
                       w.member("version", s.version);
                       w.member("start", s.start);
                       w.member("end", s.end);
                       w.member("source_frames", s.source_frames);
                       w.member("rate", s.rate);
                       w.key("mapping");
                       write(w, s.mapping);
                       w.member_signed("gain_hundredths_db", s.gain_hundredths_db);
                       w.member("fade_in", s.fade_in);
                       w.member("fade_out", s.fade_out);
                   },
                   [&](const span_row::Silence& s) {
                       w.member_string("kind", "silence");
                       w.member("frames", s.frames);
                   },
               },
               r);
    w.end_object();
}

// A listed answer carries the splice's total span count and the position of the first row, so a
// client can page through. unknown_splice carries nothing more.
void write(Writer& w, const SpansOutcome& o) {
    w.begin_object();
    std::visit(Overload{
                   [&](const spans_outcome::Listed& l) {
                       w.member_string("outcome", "listed");
                       w.member("total", l.total);
                       w.member("start", l.start);
                       w.key("rows");
                       w.begin_array();
                       for (const auto& r : l.rows) write(w, r);
                       w.end_array();
                   },
                   [&](const spans_outcome::UnknownSplice&) { w.member_string("outcome", "unknown_splice"); },
               },
               o);
    w.end_object();
}

namespace {
// Channels are described as unsigned 16-bit values, matching the uint16 fields of ChannelPair.
Json mapping_row_schema(Generator& gen) {
    return gen.ref("MappingRow", [](Generator&) {
        auto channel = [](const char* name, const char* description) {
            return schema::Member{name, schema::described(kit::unsigned16(), description)};
        };
        return schema::one_of(
            {
                schema::variant("mapping", "mono_duplicate", {}, "One channel to both."),
                schema::variant("mapping", "stereo", {}, "Left to left, right to right."),
                schema::variant("mapping", "channel_pair",
                                {channel("left", "The source channel played left."),
                                 channel("right", "The source channel played right.")},
                                "Two chosen channels of a wider source."),
            },
            "The channels a source span plays into the reel's two.");
    });
}

Json span_row_schema(Generator& gen) {
    return gen.ref("SpanRow", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant(
                    "kind", "source",
                    {
                        kit::u32("source", "The source."),
                        kit::u32("version", "The source version the span plays."),
                        kit::u32("start", "Its first source frame."),
                        kit::u32("end", "One past its last source frame."),
                        kit::u32("source_frames", "The source's frames in all, so a trim knows how far it can reach."),
                        kit::u32("rate", "The source's rate."),
                        kit::named("mapping", mapping_row_schema(g), "How its channels reach the reel."),
                        kit::i32("gain_hundredths_db", "Its gain."),
                        kit::u32("fade_in", "Frames of fade at its start, 0 for none."),
                        kit::u32("fade_out", "Frames of fade at its end, 0 for none."),
                    },
                    "An interval of a source version."),
                schema::variant("kind", "silence", {kit::u32("frames", "Its output frames.")},
                                "Generated digital silence."),
            },
            "One span of a splice, in the span's own frames.");
    });
}

// Like the splice rows, a page of spans is bounded by max_page in the schema only.
Json span_rows_schema(Generator& gen) {
    return gen.ref("SpanRows", [](Generator& g) { return kit::array(span_row_schema(g), max_page); });
}
}  // namespace

Json spans_outcome_schema(Generator& gen) {
    return gen.ref("SpansOutcome", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("outcome", "listed",
                                {kit::u32("total", "Spans in the splice."),
                                 kit::u32("start", "The first row's position."),
                                 kit::named("rows", span_rows_schema(g), "The rows.")},
                                "The page."),
                schema::variant("outcome", "unknown_splice", {}, "The splice is not in the revision."),
            },
            "The answer to a spans read.");
    });
}

namespace {
// The switch has no default, so a compiler can warn when an enumerator is missing. not_assessed
// breaks out to the shared return, so any value outside the three enumerators is also written as
// not_assessed.
std::string_view shape_word(SourceShape s) {
    switch (s) {
    case SourceShape::hardware_compatible: return "hardware_compatible";
    case SourceShape::editable: return "editable";
    case SourceShape::not_assessed: break;
    }
    return "not_assessed";
}
}  // namespace

// managed_audio is written only when true, which is why source_row_schema marks it optional. Every
// other member is always present.
void write(Writer& w, const SourceRow& r) {
    w.begin_object();
    w.member("id", r.id);
    w.member("version", r.version);
    w.member_string("sha256", r.sha256.str());
    w.member_string("name", r.name.str());
    if (r.managed_audio) w.member_bool("managed_audio", true);
    w.member("frames", r.frames);
    w.member("rate", r.rate);
    w.member("channels", r.channels);
    w.member_string("shape", shape_word(r.shape));
    w.member_bool("out_of_range", r.out_of_range);
    w.member_signed("dc_offset_ppm", r.dc_offset_ppm);
    w.end_object();
}

void write(Writer& w, const SourceRows& rows) {
    w.begin_array();
    for (const auto& r : rows) write(w, r);
    w.end_array();
}

namespace {
Json source_shape_schema(Generator& gen) {
    return gen.ref("SourceShape", [](Generator&) {
        return schema::one_of(
            {
                kit::word("hardware_compatible",
                          "Already the shape the module itself creates (a statement about the file, not the module)."),
                kit::word("editable", "Editable, and rendered into the module's shape on export."),
                kit::word("not_assessed", "Restored from a project and not assessed again yet."),
            },
            "How far a source got when it was imported, as far as the session knows.");
    });
}

Json source_row_schema(Generator& gen) {
    return gen.ref("SourceRow", [](Generator& g) {
        Json row = schema::object({
            kit::u32("id", "Its stable identity."),
            kit::u32("version", "Its current version."),
            kit::named("sha256", text::ref<text::Digest>(g),
                       "That version's SHA-256, how `suggest.*` names a source (ADR 0024 §4)."),
            kit::named("name", text::ref<text::Label>(g), "The file name it was imported from; never a path."),
            kit::flag("managed_audio", "Its current version is kept in Tessal's managed audio store on this Mac."),
            kit::u32("frames", "Its frames."),
            kit::u32("rate", "Its rate."),
            {"channels", schema::described(kit::unsigned16(), "Its channels.")},
            kit::named("shape", source_shape_schema(g), "Its shape."),
            kit::flag("out_of_range", "Whether any sample lies outside −1…1 (RC-18): shown, never changed."),
            kit::i32("dc_offset_ppm",
                     "Its DC offset measured at import (lane GN1): the mean of the channel furthest from zero,\n"
                     "in millionths of full scale, signed; 0 when it was not measured in this session. Reported,\n"
                     "never removed."),
        });
        // kit::optional names managed_audio as the one member that may be absent, matching write
        // above.
        return schema::described(kit::optional(std::move(row), {"managed_audio"}), "One source of the session.");
    });
}
}  // namespace

Json source_rows_schema(Generator& gen) {
    return gen.ref("SourceRows", [](Generator& g) { return kit::array(source_row_schema(g), max_page); });
}

std::int32_t dc_offset_ppm(double fraction) {
    if (std::isnan(fraction)) return 0;
    double ppm = std::round(fraction * 1'000'000.0);
    if (ppm <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (ppm >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(ppm);
}

// Reads a list of at most max_splice_ids (300) unsigned 32-bit numbers, each through read::u32,
// using SpliceIds as the name. Empty lists and repeats are accepted here and left for the reel
// domain to judge.
read::Read<SpliceIds> read_splice_ids(const read::Value& v) {
    return read::list<std::uint32_t>(v, max_splice_ids, "SpliceIds", read::u32);
}

// The schema's bound is max_splice_ids, the same limit read_splice_ids enforces.
Json splice_ids_schema(Generator& gen) {
    return gen.ref("SpliceIds", [](Generator&) { return kit::array(schema::unsigned32(), max_splice_ids); });
}

}  // namespace tessal_host::protocol::reel::wire
