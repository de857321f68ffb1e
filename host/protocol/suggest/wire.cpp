/*
 * Reads and writes the JSON of the `suggest` domain and describes it as schema. read_operation
 * turns a request into op::Sources or op::Analyze, checking only shape and types. The write
 * overloads nest from OperationResult down through outcome, finding, sound, source and reason,
 * each emitting one object whose keys match the schema built by the matching *_schema function.
 * The schema functions build named parts with gen.ref and refer to them from larger ones, so the
 * schema text and the writers must be changed together.
 */
#include "host/protocol/suggest/wire.hpp"

#include "host/protocol/common/answer.hpp"
#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"

namespace tessal_host::protocol::suggest::wire {

namespace {

namespace kit = common::schema_kit;
namespace read = common::read;
using read::Fields;
using read::Read;
using read::Value;
using schema::Generator;
using schema::Json;
using tessal_reel::Overload;

// The members allowed beside "op": none for suggest.sources, and for suggest.analyze these four,
// whose positions are the indices read_operation reads them by.
constexpr std::array<std::string_view, 0> no_members = {};
constexpr std::array<std::string_view, 4> analyze_members = {"source", "threshold_db", "gap_ms", "channels"};

// Converts the digest reader's error into the read failure type, so it can be handed to
// Fields::with.
Read<text::Digest> digest(const Value& v) {
    auto d = text::Digest::read(v);
    if (!d) return read::fail(d.error());
    return std::move(*d);
}

// Passes read_unsigned's error on as it is, and otherwise narrows its value to uint16_t for a
// channel index.
Read<std::uint16_t> u16(const Value& v) {
    auto n = tessal_platform::json::read_unsigned(v, 16);
    if (!n) return std::unexpected(std::move(n).error());
    return static_cast<std::uint16_t>(*n);
}

// A channel list holds at most max_channels entries, each read by u16; duplicates and indices
// beyond the source's channels pass here, and the analysis later refuses them as invalid_channels.
Read<std::vector<std::uint16_t>> channels(const Value& v) {
    return read::list<std::uint16_t>(v, max_channels, "SuggestChannels", u16);
}

// Indexes a fixed array by the enum's numeric value, so the words must stay in the same order as
// ReasonCode's enumerators, and a new code needs a word here and a variant in reason_schema.
constexpr std::string_view code_word(ReasonCode c) {
    constexpr std::array<std::string_view, 10> words = {
        "unknown_source", "invalid_parameters", "invalid_channels",      "too_long",   "too_many_sounds",
        "unreadable",     "source_changed",     "changed_while_reading", "not_finite", "card_busy",
    };
    return words[static_cast<std::size_t>(c)];
}

// Named SuggestSource and used both in the source list and in each analysed outcome; its keys
// match write(SuggestSource).
Json source_schema(Generator& gen) {
    return gen.ref("SuggestSource", [](Generator& g) {
        return schema::described(
            schema::object({
                kit::named("sha256", text::ref<text::Digest>(g), "The source version: the SHA-256 of its bytes."),
                kit::u32("rate", "Frames per second."),
                {"channels", schema::described(kit::unsigned16(), "Channels in each frame.")},
                kit::u32("frames", "Frames in the source."),
            }),
            "A source the host can analyse.");
    });
}

// start, end and cut are source frame numbers, e.g. a burst over frames 100 to 299 with no earlier
// crossing is start 100, end 300, cut 100.
Json sound_schema(Generator& gen) {
    return gen.ref("SuggestSound", [](Generator&) {
        return schema::described(
            schema::object({
                kit::u32("start", "The first source frame at or above the threshold."),
                kit::u32("end", "One past the last source frame at or above the threshold."),
                kit::u32("cut",
                         "Its cut: `start`, walked back at most 5 ms to a zero crossing, never into the sound before."),
            }),
            "One sound: from its first frame at or above the threshold to one past its last, and where a\n"
            "part that begins with it starts.");
    });
}

Json channels_schema(Generator& gen) {
    return gen.ref("SuggestChannels", [](Generator&) { return kit::array(kit::unsigned16(), max_channels); });
}
Json source_list_schema(Generator& gen) {
    return gen.ref("SuggestSourceList", [](Generator& g) { return kit::array(source_schema(g), max_sources); });
}
Json sound_list_schema(Generator& gen) {
    return gen.ref("SuggestSoundList", [](Generator& g) { return kit::array(sound_schema(g), max_sounds); });
}

// Shared by the sounds and continuous variants; e.g. a loudest sample of 0.5 is about −6.02 dBFS,
// −60.2 tenths, given as −61.
constexpr std::string_view loudest_text = "The loudest sample of the chosen channels, in tenths of a dBFS, rounded down.";

// Each variant is tagged by "kind", the same key write(SuggestFinding) emits first; only silence
// carries no level.
Json finding_schema(Generator& gen) {
    return gen.ref("SuggestFinding", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("kind", "sounds",
                                {kit::i32("loudest_tenths_db", loudest_text),
                                 kit::named("sounds", sound_list_schema(g), "The sounds.")},
                                "Distinct sounds, in source order, with at least the gap between each."),
                schema::variant("kind", "continuous", {kit::i32("loudest_tenths_db", loudest_text)},
                                "Sound from the first bin to the last with no pause as long as the gap: one unbroken\n"
                                "sound, not an empty source."),
                schema::variant("kind", "silence", {}, "Every frame of the chosen channels is exactly zero."),
            },
            "What a source holds at one threshold and gap. None of these is \"no audio\".");
    });
}

// There is one variant per ReasonCode; only too_long and too_many_sounds carry a member, named
// max_samples and max, which write(SuggestReason) fills from the reason's limit.
Json reason_schema(Generator& gen) {
    return gen.ref("SuggestReason", [](Generator&) {
        const auto plain = [](std::string_view code, std::string_view description) {
            return schema::variant("code", code, {}, description);
        };
        return schema::one_of(
            {
                plain("unknown_source", "No source of that version is staged."),
                plain("invalid_parameters", "The threshold or the gap is out of range (at the source's rate)."),
                plain("invalid_channels", "A chosen channel is not one of the source's channels, or is chosen twice."),
                schema::variant("code", "too_long",
                                {kit::u32("max_samples", "The most samples one analysis reads.")},
                                "The source has more samples (frames times channels) than one analysis reads."),
                schema::variant("code", "too_many_sounds", {kit::u32("max", "The most sounds one finding lists.")},
                                "The source has more sounds than one finding lists; nothing was truncated."),
                plain("unreadable", "The file could not be read or decoded."),
                plain("source_changed",
                      "The file is not the version that was staged: its bytes, rate, channels or length differ.\n"
                      "Nothing was analysed."),
                plain("changed_while_reading",
                      "The file was the version staged when it was opened, and read differently the second time\n"
                      "it was read during this analysis, so the finding was thrown away."),
                plain("not_finite",
                      "The file holds a sample that is not a number (NaN or infinity), so no level can be named."),
                plain("card_busy",
                      "The source is on a card, and another card act (a capture, a card write, or another read\n"
                      "of a card) is running; nothing was read (W2)."),
            },
            "Why `suggest.analyze` read nothing or made no finding.");
    });
}

// The analysed variant lists the members write(SuggestOutcome) emits, in the same order; refused
// carries only the reason.
Json outcome_schema(Generator& gen) {
    return gen.ref("SuggestOutcome", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant(
                    "status", "analysed",
                    {
                        kit::named("source", source_schema(g), "The source, as it was read."),
                        kit::i32("threshold_db", "The threshold the finding is for, as given."),
                        kit::u32("gap_ms", "The gap the finding is for, as given."),
                        kit::u32("gap_frames", "The gap in frames at the source's rate, rounded up."),
                        kit::u32("resolution_frames",
                                 "The width of one detection bin in frames: a pause shorter than this can hide in a "
                                 "bin."),
                        kit::u32("certain_gap_frames",
                                 "The shortest pause in frames that is certain to end a sound. A pause shorter than\n"
                                 "`gap_frames` never does, and one in between may or may not (ADR 0019 §3)."),
                        kit::named("finding", finding_schema(g), "What was found."),
                    },
                    "The source was read once and a finding made. Nothing was cut or changed."),
                schema::variant("status", "refused", {kit::named("reason", reason_schema(g), "Why.")},
                                "Nothing was read or changed."),
            },
            "Whether `suggest.analyze` found anything to say.");
    });
}

}  // namespace

Read<Operation> read_operation(const Value& v) {
    TESSAL_READ(index, read::tag_member(v, "op", operation_names, "a map", "a suggest operation"));
    if (index == 0) {
        // suggest.sources takes no members, so Fields::object is given the empty list, and its
        // error is passed on in place of the operation.
        auto members = Fields::object(v, "op", no_members);
        if (!members) return std::unexpected(std::move(members).error());
        return op::Sources{};
    }
    // The indices 0 to 3 below name positions in analyze_members, so that array and these reads
    // must change together.
    TESSAL_READ(f, Fields::object(v, "op", analyze_members));
    TESSAL_READ(source, f.with(0, digest));
    // Threshold and gap are read as any i32 and u32. Their ranges, and the gap in frames at the
    // source's rate, are judged by the analysis, which refuses with invalid_parameters, e.g. for
    // −61 dB or 0 ms.
    TESSAL_READ(threshold, f.i32(1));
    TESSAL_READ(gap, f.u32(2));
    TESSAL_READ(chosen, f.with(3, channels));
    return op::Analyze{std::move(source), threshold, gap, std::move(chosen)};
}

// Keys follow source_schema: sha256 as the digest's text, then rate, channels and frames.
void write(Writer& w, const SuggestSource& s) {
    w.begin_object();
    w.key("sha256");
    w.string(s.sha256.str());
    w.member("rate", s.rate);
    w.member("channels", s.channels);
    w.member("frames", s.frames);
    w.end_object();
}

void write(Writer& w, const SuggestSound& s) {
    w.begin_object();
    w.member("start", s.start);
    w.member("end", s.end);
    w.member("cut", s.cut);
    w.end_object();
}

// Opens one object and lets the held alternative write its "kind" and members inside it.
void write(Writer& w, const SuggestFinding& f) {
    w.begin_object();
    std::visit(Overload{
                   [&](const finding::Sounds& s) {
                       w.key("kind");
                       w.string("sounds");
                       // Levels are in tenths of dBFS and can be negative, so the signed writer is
                       // used.
                       w.member_signed("loudest_tenths_db", s.loudest_tenths_db);
                       w.key("sounds");
                       w.begin_array();
                       for (const auto& sound : s.sounds) write(w, sound);
                       w.end_array();
                   },
                   [&](const finding::Continuous& c) {
                       w.key("kind");
                       w.string("continuous");
                       w.member_signed("loudest_tenths_db", c.loudest_tenths_db);
                   },
                   [&](const finding::Silence&) {
                       w.key("kind");
                       w.string("silence");
                   },
               },
               f);
    w.end_object();
}

// limit is written only for the two codes that have a bound, e.g. too_long with 16,777,216 gives
// max_samples 16777216; other codes write their code alone.
void write(Writer& w, const SuggestReason& r) {
    w.begin_object();
    w.key("code");
    w.string(code_word(r.code));
    if (r.code == ReasonCode::too_long) w.member("max_samples", r.limit);
    if (r.code == ReasonCode::too_many_sounds) w.member("max", r.limit);
    w.end_object();
}

// Wraps either the analysed members or the refusal reason in one object tagged by status.
void write(Writer& w, const SuggestOutcome& o) {
    w.begin_object();
    std::visit(Overload{
                   [&](const outcome::Analysed& a) {
                       w.key("status");
                       w.string("analysed");
                       w.key("source");
                       write(w, a.source);
                       w.member_signed("threshold_db", a.threshold_db);
                       w.member("gap_ms", a.gap_ms);
                       // The derived values are written as the analysis made them, e.g. 250 ms at
                       // 8 kHz gives gap_frames 2000, resolution_frames 8 and certain_gap_frames
                       // 2014.
                       w.member("gap_frames", a.gap_frames);
                       w.member("resolution_frames", a.resolution_frames);
                       w.member("certain_gap_frames", a.certain_gap_frames);
                       w.key("finding");
                       write(w, a.finding);
                   },
                   [&](const outcome::Refused& r) {
                       w.key("status");
                       w.string("refused");
                       w.key("reason");
                       write(w, r.reason);
                   },
               },
               o);
    w.end_object();
}

// common::answer::write writes the envelope keyed by operation_names. The overload adds the body
// of whichever result is held: the source list as an array, or the analyze outcome under
// "outcome".
void write(Writer& w, const OperationResult& r) {
    common::answer::write(w, operation_names, r, Overload{
        [&](const result::Sources& s) {
            w.key("sources");
            w.begin_array();
            for (const auto& source : s.sources) write(w, source);
            w.end_array();
        },
        [&](const result::Analyze& a) {
            w.key("outcome");
            write(w, a.outcome);
        },
    });
}

// Serialises a result to text by running write on the writer that common::answer::text supplies.
std::string encode(const OperationResult& r) {
    return common::answer::text([&](Writer& w) { write(w, r); });
}

// Describes the two requests; the op names and the analyze member names must agree with
// operation_names and analyze_members, which read_operation checks against.
Json operation_schema(Generator& gen) {
    return schema::one_of(
        {
            schema::variant("op", "suggest.sources", {}, "The sources the host can analyse, by version."),
            schema::variant(
                "op", "suggest.analyze",
                {
                    kit::named("source", text::ref<text::Digest>(gen), "The source version: the SHA-256 of its bytes."),
                    kit::i32("threshold_db",
                             "The level a frame must reach, in whole dB below the loudest point of the chosen\n"
                             "channels, from \u221260 to 0 (ADR 0019's E4 amendment)."),
                    kit::u32("gap_ms", "The shortest pause that separates two sounds, in milliseconds from 1 to 10,000."),
                    kit::named("channels", channels_schema(gen),
                               "The channels to listen to; empty means every channel of the source."),
                },
                "Find the sounds in one source, as a finding to review. Nothing is cut."),
        },
        "An operation of the `suggest` domain. Both only read and hold nothing between calls.");
}

// Mirrors operation_schema for answers: each variant's op names the request, and its body is laid
// out as write(OperationResult) emits it.
Json result_schema(Generator& gen) {
    return schema::one_of(
        {
            schema::variant("op", "suggest.sources",
                            {kit::named("sources", source_list_schema(gen), "The staged sources, oldest first.")},
                            "The answer to `suggest.sources`."),
            schema::variant("op", "suggest.analyze",
                            {kit::named("outcome", outcome_schema(gen), "The finding, or why there is none.")},
                            "The answer to `suggest.analyze`."),
        },
        "The result of a `suggest` operation; its `op` names the operation it answers.");
}

}  // namespace tessal_host::protocol::suggest::wire
