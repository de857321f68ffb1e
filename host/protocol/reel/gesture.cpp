/*
 * Reads a reel gesture from JSON and describes its schema. A gesture arrives either as an object
 * tagged by `gesture` or as an array whose first element is the tag, and the tag may be a kind's
 * name or its index. `kind_of` turns the tag into an index, `kind_members_of` gives that kind's
 * member names to `Fields`, and `kind_members` reads those fields by position into the matching
 * `Gesture` alternative. The order of `kind_members_of`, the cases of `kind_members` and the
 * schema's alternatives all run split, remove_boundary, move_boundary, and so on through fade, and
 * must be kept together.
 */
#include "host/protocol/reel/gesture.hpp"

#include "host/protocol/common/schema_kit.hpp"

namespace tessal_host::protocol::reel {

namespace kit = common::schema_kit;
using read::Fields;
using read::Read;
using read::Value;

namespace {

// Fixed-size name lists; each one converts to the span stored in `kind_members_of`.
template <std::size_t N>
using Names = std::array<std::string_view, N>;

// Each kind's members, in order (the order of the array form).
constexpr Names<1> split_members = {"at"};
constexpr Names<1> remove_boundary_members = {"first"};
constexpr Names<2> move_boundary_members = {"first", "to"};
constexpr Names<1> remove_audio_members = {"splices"};
constexpr Names<1> duplicate_members = {"splice"};
constexpr Names<2> move_members = {"splice", "to"};
constexpr Names<2> rename_members = {"splice", "label"};
constexpr Names<4> trim_members = {"splice", "span", "edge", "to"};
constexpr Names<2> insert_silence_members = {"index", "frames"};
constexpr Names<2> gain_members = {"splices", "hundredths_db"};
constexpr Names<2> normalise_members = {"splices", "peak_hundredths_db"};
constexpr Names<3> fade_members = {"splices", "edge", "frames"};

// Indexed by kind. For example, entry 7 is `trim_members`, so a trim's `splice`, `span`, `edge`
// and `to` are fields 0 to 3 in `kind_members`.
constexpr std::span<const std::string_view> kind_members_of[] = {
    split_members,  remove_boundary_members, move_boundary_members, remove_audio_members,
    duplicate_members, move_members,          rename_members,        trim_members,
    insert_silence_members, gain_members,     normalise_members,     fade_members,
};

// A kind named by its text or by its index.
Read<std::size_t> kind_of(const Value& tag) {
    // An unsigned number is taken as an index and must be below `gesture_names.size()`, so 3 picks
    // the fourth kind. Any other value, including a string, goes to `tag_text`.
    if (tag.is_number_unsigned()) {
        auto n = tag.get<std::uint64_t>();
        if (n < gesture_names.size()) return static_cast<std::size_t>(n);
        return read::fail("gesture index " + std::to_string(n) + " names no kind");
    }
    return read::tag_text(tag, gesture_names, "Gesture");
}

// Adapts `Label::read`'s result to `Read` so that it can be passed to `Fields::with`; the error
// text is carried over unchanged.
Read<text::Label> label(const Value& v) {
    auto l = text::Label::read(v);
    if (!l) return read::fail(l.error());
    return std::move(*l);
}

// Reads each member by its position in the kind's name list, so for a move `f.u32(1)` is `to`. The
// `default` case is fade, index 11, the last entry of `kind_members_of`.
Read<Gesture> kind_members(std::size_t kind, const Fields& f) {
    switch (kind) {
    case 0: {
        TESSAL_READ(at, f.u32(0));
        return gesture::Split{at};
    }
    case 1: {
        TESSAL_READ(first, f.u32(0));
        return gesture::RemoveBoundary{first};
    }
    case 2: {
        TESSAL_READ(first, f.u32(0));
        TESSAL_READ(to, f.u32(1));
        return gesture::MoveBoundary{first, to};
    }
    case 3: {
        TESSAL_READ(splices, f.with(0, wire::read_splice_ids));
        return gesture::RemoveAudio{std::move(splices)};
    }
    case 4: {
        TESSAL_READ(splice, f.u32(0));
        return gesture::Duplicate{splice};
    }
    case 5: {
        TESSAL_READ(splice, f.u32(0));
        TESSAL_READ(to, f.u32(1));
        return gesture::Move{splice, to};
    }
    case 6: {
        TESSAL_READ(splice, f.u32(0));
        TESSAL_READ(name, f.with(1, label));
        return gesture::Rename{splice, std::move(name)};
    }
    case 7: {
        TESSAL_READ(splice, f.u32(0));
        TESSAL_READ(span, f.u32(1));
        TESSAL_READ(edge, f.with(2, read_edge));
        TESSAL_READ(to, f.u32(3));
        return gesture::Trim{splice, span, edge, to};
    }
    case 8: {
        TESSAL_READ(index, f.u32(0));
        TESSAL_READ(frames, f.u32(1));
        return gesture::InsertSilence{index, frames};
    }
    case 9: {
        TESSAL_READ(splices, f.with(0, wire::read_splice_ids));
        // Read as a signed value because a gain level may be negative, such as −100 hundredths of
        // a decibel.
        TESSAL_READ(db, f.i32(1));
        return gesture::Gain{std::move(splices), db};
    }
    case 10: {
        TESSAL_READ(splices, f.with(0, wire::read_splice_ids));
        TESSAL_READ(db, f.i32(1));
        return gesture::Normalise{std::move(splices), db};
    }
    default: {
        TESSAL_READ(splices, f.with(0, wire::read_splice_ids));
        TESSAL_READ(edge, f.with(1, read_edge));
        TESSAL_READ(frames, f.u32(2));
        return gesture::Fade{std::move(splices), edge, frames};
    }
    }
}

}  // namespace

// Object form: `{"gesture":"move","splice":4,"to":0}`. Array form: `["move",4,0]`, or `[5,4,0]`
// with the index as tag. In both forms the tag selects the field names, and then `kind_members`
// builds the gesture.
Read<Gesture> read_gesture(const Value& v) {
    if (v.is_object()) {
        auto tag = v.find("gesture");
        if (tag == v.end()) return read::fail("missing field `gesture`");
        TESSAL_READ(kind, kind_of(*tag));
        TESSAL_READ(f, Fields::object(v, "gesture", kind_members_of[kind]));
        return kind_members(kind, f);
    }
    if (v.is_array()) {
        // An empty array has no tag, so it is refused before `v[0]` is read.
        if (v.empty()) return read::fail("a gesture array holds its tag first");
        TESSAL_READ(kind, kind_of(v[0]));
        TESSAL_READ(f, Fields::array(v, kind_members_of[kind]));
        return kind_members(kind, f);
    }
    return read::fail("invalid type: " + tessal_platform::json::describe(v) + ", expected a gesture");
}

// Accepts the string `"start"` or `"end"`, or a one-member object with that key whose value is
// null or an empty object, such as `{"end":null}` or `{"end":{}}`. Anything else, including
// `{"end":1}` or a two-member object, is refused.
Read<Edge> read_edge(const Value& v) {
    auto named = [](std::string_view name) -> Read<Edge> {
        if (name == "start") return Edge::start;
        if (name == "end") return Edge::end;
        return read::fail("unknown variant `" + std::string(name) + "`, expected `start` or `end`");
    };
    if (v.is_string()) return named(v.get_ref<const std::string&>());
    if (v.is_object() && v.size() == 1) {
        const auto& inner = v.begin().value();
        if (inner.is_null() || (inner.is_object() && inner.empty())) return named(v.begin().key());
    }
    return read::fail("invalid type: " + tessal_platform::json::describe(v) + ", expected an edge");
}

// Built under the name `Edge` and shared by the trim and fade alternatives of `gesture_schema`.
schema::Json edge_schema(schema::Generator& gen) {
    return gen.ref("Edge", [](schema::Generator&) {
        return schema::one_of({kit::word("start", "The first frame."), kit::word("end", "The end.")},
                              "Which edge of a span a trim moves, or of a splice a fade is on.");
    });
}

// The `ids` and `edge` helpers give remove_audio, gain, normalise and fade the same `splices`
// member, and trim and fade the same `edge` member. Each alternative is tagged by `gesture`, as
// `read_gesture` expects in object form.
schema::Json gesture_schema(schema::Generator& gen) {
    return gen.ref("Gesture", [](schema::Generator& g) {
        auto ids = [&] { return kit::named("splices", wire::splice_ids_schema(g), "The splices."); };
        auto edge = [&] { return kit::named("edge", edge_schema(g), "Which edge."); };
        auto kind = [](std::string_view name, std::vector<schema::Member> members, std::string_view description) {
            return schema::variant("gesture", name, members, description);
        };
        return schema::one_of(
            {
                kind("split", {kit::u32("at", "The output frame.")},
                     "Add a boundary at an output frame (a split): marker-only; the right-hand part gets a fresh\n"
                     "id. On a lower-rate source the boundary goes to the nearest frame one renders on (ADR 0015\n"
                     "§3)."),
                kind("remove_boundary", {kit::u32("first", "The first of the two.")},
                     "Join a splice with the one after it (remove boundary): every frame stays."),
                kind("move_boundary",
                     {kit::u32("first", "The splice before the boundary."),
                      kit::u32("to", "The output frame the boundary moves to, strictly inside the two splices.")},
                     "Move the boundary between a splice and the next to output frame `to` (a dragged marker\n"
                     "flag): remove boundary and split there, in one step, so no sample changes. The right-hand\n"
                     "part gets a fresh id and keeps the second splice's name (ADR 0009 §2)."),
                kind("remove_audio", {ids()}, "Delete splices and their frames (remove audio), in one step."),
                kind("duplicate", {kit::u32("splice", "The splice.")}, "Insert a copy of a splice after it."),
                kind("move", {kit::u32("splice", "The splice."), kit::u32("to", "Its position after the move.")},
                     "Move a splice so it ends up at position `to` (from 0)."),
                kind("rename",
                     {kit::u32("splice", "The splice."),
                      kit::named("label", text::ref<text::Label>(g), "Its new name.")},
                     "Rename a splice."),
                kind("trim",
                     {kit::u32("splice", "The splice."), kit::u32("span", "The span's index in it."), edge(),
                      kit::u32("to", "The new first frame, or the new end (one past the last frame).")},
                     "Move one edge of one source span to a source frame (trim): the audio changes."),
                kind("insert_silence",
                     {kit::u32("index", "Its position (from 0)."), kit::u32("frames", "Its output frames.")},
                     "Insert a splice of generated silence."),
                kind("gain", {ids(), kit::i32("hundredths_db", "The gain, −14,400 to +2,400 hundredths of a decibel.")},
                     "Put every source span of the splices at one gain (lane GN1): the audio changes. Silence\n"
                     "has no gain."),
                kind("normalise",
                     {ids(), kit::i32("peak_hundredths_db", "The peak, −6,000 to 0 hundredths of a dBFS.")},
                     "Give each splice the gain that puts its rendered sample peak at `peak_hundredths_db` dBFS\n"
                     "(lane GN1, DEC-08's headroom: −100 by default). Each splice is measured as it would\n"
                     "render, conversion included, so it never goes over afterwards."),
                kind("fade",
                     {ids(), edge(), kit::u32("frames", "The fade's output frames: 0 for none, else at least 2.")},
                     "Fade the splices in (`start`) or out (`end`) over `frames` output frames, linearly, or take\n"
                     "the fade away with 0 (lane GN1). A fade belongs to a splice's first or last span."),
            },
            "What a gesture does. Every gesture is one undo step, applied whole or refused whole.");
    });
}

}  // namespace tessal_host::protocol::reel
