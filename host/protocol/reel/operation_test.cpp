// The reel operation reader: what it decodes, and, over a seeded generator of
// operations, that everything it accepts is valid under the published schema.
#include "host/protocol/reel/operation.hpp"

#include "host/contract.hpp"
#include "host/protocol/operation.hpp"
#include "host/protocol/reel/testing/encode.hpp"
#include "host/serve.hpp"
#include "tests/contract_validation.hpp"

#include <gtest/gtest.h>

#include <random>

namespace reel_operation_test {

using namespace tessal_host::protocol::reel;
using tessal_host::protocol::reel::test_io::parse;
using Value = tessal_platform::json::Value;

namespace {

// The revision every test operation addresses. `at_json` spells out the same three numbers so that
// decoded values compare equal to it.
const wire::RevisionRef at{1, 2, 3};
const char* at_json = R"({"session":1,"reel":2,"revision":3})";

// Wraps a gesture's JSON in a full `reel.gesture` operation, reads it and returns only the
// gesture. On failure it records the reader's message and returns a default `Split`, so the
// caller's comparison fails instead of dereferencing a missing value.
Gesture gesture_of(const std::string& g) {
    auto op = read_operation(parse(std::string(R"({"op":"reel.gesture","at":)") + at_json + R"(,"gesture":)" + g + "}"));
    EXPECT_TRUE(op) << g << ": " << (op ? "" : op.error().text());
    if (!op) return gesture::Split{};
    return std::get<op::Gesture>(*op).gesture;
}

}  // namespace

// Covers the member-less `reel.state`, members in any order with `cancel` omitted, a repeated
// member, and the suggested-cuts digest and frame list.
TEST(ReelOperation, DecodesMembersAndDefaults) {
    auto state = read_operation(parse(R"({"op":"reel.state"})"));
    ASSERT_TRUE(state);
    EXPECT_TRUE(std::holds_alternative<op::State>(*state));

    // `splice` comes before `op` here, so the tag need not be the first member.
    auto peak = read_operation(parse(std::string(R"({"splice":9,"op":"reel.sample_peak","at":)") + at_json + "}"));
    ASSERT_TRUE(peak);
    EXPECT_EQ(std::get<op::SamplePeak>(*peak), (op::SamplePeak{at, 9, false}));

    // The frame's parse keeps the last of a repeated member.
    auto exported = tessal_platform::json::parse(std::string(R"({"op":"reel.export","at":)") + at_json +
                                                 R"(,"destination":"/a.wav","allow_float_headroom":true,"allow_float_headroom":false})");
    ASSERT_TRUE(exported);
    auto e = read_operation(*exported);
    ASSERT_TRUE(e);
    EXPECT_FALSE(std::get<op::Export>(*e).allow_float_headroom);
    EXPECT_EQ(std::get<op::Export>(*e).destination.str(), "/a.wav");

    // The frames 500, 100, 100 are unsorted and repeated, and they come back exactly as written.
    auto cuts = read_operation(parse(std::string(R"({"op":"reel.suggested_cuts","at":)") + at_json +
                                     R"(,"splice":4,"source":")" + std::string(64, 'f') + R"(","frames":[500,100,100]})"));
    ASSERT_TRUE(cuts);
    EXPECT_EQ(std::get<op::SuggestedCuts>(*cuts).frames, (std::vector<std::uint32_t>{500, 100, 100}));
}

// Each gesture is read in its tagged-object form or its positional-array form. The tag may be the
// gesture's name or its index in `gesture_names`, so `3` is remove-audio and `[7,...]` is a trim.
TEST(ReelOperation, GesturesReadInBothShapesWithTheSameMeaning) {
    EXPECT_EQ(gesture_of(R"({"gesture":"split","at":0})"), (Gesture{gesture::Split{0}}));
    EXPECT_EQ(gesture_of(R"(["split",5])"), (Gesture{gesture::Split{5}}));
    EXPECT_EQ(gesture_of(R"({"splices":[],"gesture":3})"), (Gesture{gesture::RemoveAudio{{}}}));
    EXPECT_EQ(gesture_of(R"([7,1,2,"end",9])"), (Gesture{gesture::Trim{1, 2, Edge::end, 9}}));
    // An edge may also be an object whose single key names it; the value under that key, `{}` here
    // and `null` below, does not change the meaning.
    EXPECT_EQ(gesture_of(R"({"gesture":"trim","splice":1,"span":2,"edge":{"start":{}},"to":9})"), (Gesture{gesture::Trim{1, 2, Edge::start, 9}}));
    EXPECT_EQ(gesture_of(R"({"gesture":"fade","splices":[3,3],"edge":{"end":null},"frames":2})"), (Gesture{gesture::Fade{{3, 3}, Edge::end, 2}}));
    // These values show that the signed fields accept negatives down to the 32-bit minimum. That
    // minimum is written `-2147483647 - 1` because the literal 2147483648 does not fit an int.
    EXPECT_EQ(gesture_of(R"(["gain",[1,2],-14401])"), (Gesture{gesture::Gain{{1, 2}, -14401}}));
    EXPECT_EQ(gesture_of(R"({"gesture":"normalise","splices":[1],"peak_hundredths_db":-2147483648})"), (Gesture{gesture::Normalise{{1}, -2147483647 - 1}}));
    // Parsed with the platform parser so the repeated `label` reaches the reader, which must end
    // with "b", the last value.
    auto renamed = tessal_platform::json::parse(std::string(R"({"op":"reel.gesture","at":)") + at_json +
                                                R"(,"gesture":{"gesture":"rename","splice":1,"label":"a","label":"b"}})");
    ASSERT_TRUE(renamed);
    auto op = read_operation(*renamed);
    ASSERT_TRUE(op);
    EXPECT_EQ(std::get<gesture::Rename>(std::get<op::Gesture>(*op).gesture).label.str(), "b");
}

// Each list is built one item over its limit (301 ids, 301 positions, 513 frames, 65 paths), and
// the error text must state the limit exactly.
TEST(ReelOperation, ListReadersNameTheirBoundInTheirText) {
    std::string many = "[";
    for (int i = 0; i < 301; ++i) many += (i ? ",1" : "1");
    many += "]";
    ASSERT_FALSE(wire::read_splice_ids(parse(many)));
    EXPECT_EQ(wire::read_splice_ids(parse(many)).error().text(), "SpliceIds holds at most 300 items");
    std::string positions = "[";
    for (int i = 0; i < 301; ++i) positions += std::string(i ? "," : "") + R"({"at":"output_frame","frame":1})";
    EXPECT_EQ(wire_slice::read_positions(parse(positions + "]")).error().text(), "Positions holds at most 300 items");
    // A bad item decides before the count.
    EXPECT_NE(wire_slice::read_positions(parse(positions + ",{}]")).error().text(), "Positions holds at most 300 items");
    std::string frames = "[";
    for (int i = 0; i < 513; ++i) frames += (i ? ",0" : "0");
    EXPECT_EQ(wire_suggest::read_suggested_frames(parse(frames + "]")).error().text(),
              "SuggestedFrames holds at most 512 items");
    std::string paths = "[";
    for (int i = 0; i < 65; ++i) paths += std::string(i ? "," : "") + "\"/a\"";
    EXPECT_EQ(import::read_import_paths(parse(paths + "]")).error().text(), "ImportPaths holds at most 64 items");
    // A path without a leading '/' fails the HostPath pattern even inside a list within its bound.
    EXPECT_EQ(import::read_import_paths(parse(R"(["a"])")).error().text(),
              "HostPath must be 1 to 1024 bytes of UTF-8 matching ^/[^\\u0000-\\u001f\\u007f-\\u009f]*$");
}

TEST(ReelOperation, ASliceRequestOf300SourcePositionsReadsBackAsWritten) {
    // The fixed seed makes the 300 positions the same on every run. `rng() % 4` keeps the second
    // field between 0 and 3, while the other two span the full 32 bits.
    std::mt19937 rng(300);
    wire_slice::slice_request::Manual manual;
    for (int i = 0; i < 300; ++i)
        manual.positions.push_back(wire_slice::position_wire::SourceFrame{static_cast<std::uint32_t>(rng()),
                                                                          static_cast<std::uint32_t>(rng() % 4),
                                                                          static_cast<std::uint32_t>(rng())});
    wire_slice::SliceRequestWire request = manual;
    std::string text;
    tessal_platform::json::Writer w(text);
    wire_slice::write(w, request);
    // `rfind(..., 0)` returning 0 means the written text starts with the method, then the first
    // position's `at` tag, then `splice`, fixing the member order the writer emits.
    EXPECT_EQ(text.rfind(R"({"method":"manual","positions":[{"at":"source_frame","splice":)", 0), 0u);
    auto back = wire_slice::read_slice_request(parse(text));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, request);

    // The other methods and shapes round-trip too.
    using namespace wire_slice;
    // One request of each remaining method, covering both region shapes, the largest frame value,
    // a zero fraction and all three position kinds; each is written and must read back equal.
    const SliceRequestWire others[] = {
        slice_request::Equal{region_wire::Frames{0, 4294967295u}, 3},
        slice_request::FixedDuration{region_wire::Splices{1, 1}, {0, 0}},
        slice_request::Tempo{region_wire::Frames{0, 96000}, {120, 1}, {1, 1}, {Direction::before, {1, 4}}},
        slice_request::Manual{{position_wire::OutputFrame{0}, position_wire::Seconds{{3, 96000}}}},
    };
    for (const auto& r : others) {
        std::string t;
        tessal_platform::json::Writer w2(t);
        write(w2, r);
        auto again = read_slice_request(parse(t));
        ASSERT_TRUE(again) << t;
        EXPECT_EQ(*again, r) << t;
    }
}

namespace {

// A seeded generator of reel operations in the object form the schema
// publishes, with numbers at and near every width's edges.
class Generator {
public:
    // The same seed always yields the same sequence of operations, so a failing case can be
    // reproduced.
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    // Picks a name uniformly and fills exactly the members that index's struct declares. The case
    // numbers therefore must follow the order of `operation_names`.
    Value operation() {
        std::size_t index = rng_() % operation_names.size();
        Value v = Value::object();
        v["op"] = operation_names[index];
        auto n = [&] { return u32(); };
        switch (index) {
        case 0: case 14: break;
        case 1: case 3: v["at"] = ref(); v["start"] = n(); v["count"] = n(); break;
        case 2: v["at"] = ref(); v["splice"] = n(); v["start"] = n(); v["count"] = n(); break;
        case 4: v["at"] = ref(); v["start"] = n(); v["end"] = n(); v["bins"] = n(); break;
        // `cancel` and, below, `allow_float_headroom` are omitted half the time, so their false
        // default is exercised.
        case 5: v["at"] = ref(); v["splice"] = n(); if (coin()) v["cancel"] = coin(); break;
        case 6: v["at"] = ref(); v["source"] = n(); v["start"] = n(); v["end"] = n(); v["bins"] = n(); break;
        case 7: v["at"] = ref(); v["gesture"] = gesture(); break;
        case 8: case 9: v["at"] = ref(); break;
        case 10: v["at"] = ref(); v["request"] = request(); break;
        case 11: v["at"] = ref(); v["preview"] = n(); break;
        case 12: v["at"] = ref(); v["splice"] = n(); v["source"] = hex(); v["frames"] = list(512, [&] { return Value(u32()); }); break;
        case 13: v["files"] = list(64, [&] { return Value(path()); }); break;
        case 17: v["at"] = ref(); v["destination"] = path(); if (coin()) v["allow_float_headroom"] = coin(); break;
        // Indices 15, 16, 18 and 19 are the four job operations, each carrying only `job`.
        default: v["job"] = n(); break;
        }
        return v;
    }

private:
    bool coin() { return rng_() % 2; }
    // Half the draws are 0 or 4294967295, the two ends of the unsigned width; the rest are uniform
    // 32-bit values.
    std::uint32_t u32() {
        switch (rng_() % 4) {
        case 0: return 0;
        case 1: return 4294967295u;
        default: return static_cast<std::uint32_t>(rng_());
        }
    }
    // Half the draws are the signed minimum or maximum; the rest reinterpret a 32-bit draw as
    // signed, so negatives are as common as positives.
    std::int32_t i32() {
        switch (rng_() % 4) {
        case 0: return -2147483647 - 1;
        case 1: return 2147483647;
        default: return static_cast<std::int32_t>(rng_());
        }
    }
    template <class F>
    Value list(std::size_t max, F item) {
        // One time in three the list is exactly `max` long, testing the bound itself; otherwise it
        // has 0 to 3 items.
        std::size_t count = rng_() % 3 == 0 ? max : rng_() % 4;
        Value a = Value::array();
        for (std::size_t i = 0; i < count; ++i) a.push_back(item());
        return a;
    }
    Value ref() { return {{"session", u32()}, {"reel", u32()}, {"revision", u32()}}; }
    // Always 64 lowercase hex digits, the digest length the reader requires.
    std::string hex() {
        std::string s;
        for (int i = 0; i < 64; ++i) s += "0123456789abcdef"[rng_() % 16];
        return s;
    }
    std::string text(std::size_t max, bool path) {
        // The pieces are 1 to 4 bytes of UTF-8, including a quote that the JSON writer must
        // escape.
        static const char* pieces[] = {"a", "Z", " ", "\xc2\xa0", "\xe2\x88\x92", "\xf0\x9f\x8e\xb5", "/", "\""};
        std::string s = path ? "/" : "";
        std::size_t want = rng_() % 3 == 0 ? max : rng_() % 20;
        while (true) {
            std::string p = pieces[rng_() % std::size(pieces)];
            // Stops at the first piece that would overshoot `want`, so a path never exceeds 1024
            // bytes even when the last piece is 4 bytes long.
            if (s.size() + p.size() > want) break;
            s += p;
        }
        return s;
    }
    std::string path() { return text(1024, true); }
    Value ids() { return list(300, [&] { return Value(u32()); }); }
    Value edge() { return coin() ? "start" : "end"; }
    // Fills the members for the kind at that index in `gesture_names`; the default case fills the
    // fade shape of splices, edge and frames.
    Value gesture() {
        std::size_t kind = rng_() % gesture_names.size();
        Value g{{"gesture", gesture_names[kind]}};
        switch (kind) {
        case 0: g["at"] = u32(); break;
        case 1: g["first"] = u32(); break;
        case 2: g["first"] = u32(); g["to"] = u32(); break;
        case 3: g["splices"] = ids(); break;
        case 4: g["splice"] = u32(); break;
        case 5: g["splice"] = u32(); g["to"] = u32(); break;
        case 6: g["splice"] = u32(); g["label"] = text(255, false); break;
        case 7: g["splice"] = u32(); g["span"] = u32(); g["edge"] = edge(); g["to"] = u32(); break;
        case 8: g["index"] = u32(); g["frames"] = u32(); break;
        case 9: g["splices"] = ids(); g["hundredths_db"] = i32(); break;
        case 10: g["splices"] = ids(); g["peak_hundredths_db"] = i32(); break;
        default: g["splices"] = ids(); g["edge"] = edge(); g["frames"] = u32(); break;
        }
        return g;
    }
    // The numerator and denominator use the full unsigned range, including a zero denominator.
    Value fraction() { return {{"numerator", u32()}, {"denominator", u32()}}; }
    Value region() {
        if (coin()) return {{"region", "splices"}, {"first", u32()}, {"last", u32()}};
        return {{"region", "frames"}, {"start", u32()}, {"end", u32()}};
    }
    Value position() {
        switch (rng_() % 3) {
        case 0: return {{"at", "output_frame"}, {"frame", u32()}};
        case 1: return {{"at", "seconds"}, {"seconds", fraction()}};
        default: return {{"at", "source_frame"}, {"splice", u32()}, {"span", u32()}, {"frame", u32()}};
        }
    }
    Value request() {
        switch (rng_() % 4) {
        case 0: return {{"method", "manual"}, {"positions", list(300, [&] { return position(); })}};
        case 1: return {{"method", "equal"}, {"region", region()}, {"parts", u32()}};
        case 2: return {{"method", "fixed_duration"}, {"region", region()}, {"seconds", fraction()}};
        default:
            return {{"method", "tempo"},
                    {"region", region()},
                    {"bpm", fraction()},
                    {"beats_per_slice", fraction()},
                    {"offset", {{"direction", coin() ? "after" : "before"}, {"seconds", fraction()}}}};
        }
    }

    // The only randomness; every helper draws from it in call order, so reordering calls changes
    // what a given seed produces.
    std::mt19937 rng_;
};

}  // namespace

// Each of 400 seeded operations must decode through both the reel reader and the protocol's root
// decoder. Their JSON must also validate under the contract bundle's `Operation` schema, and an
// empty failure string means all of them passed.
TEST(ReelOperation, EveryGeneratedOperationReadsAndValidatesAgainstTheOperationSchema) {
    Generator gen(20261216);
    std::vector<tessal_test::SchemaCheck> checks;
    for (int i = 0; i < 400; ++i) {
        Value v = gen.operation();
        auto decoded = read_operation(v);
        ASSERT_TRUE(decoded) << v.dump() << ": " << decoded.error().text();
        // Through the frame's root reader too: it decodes to the reel domain.
        auto root = tessal_host::protocol::decode_operation(v);
        ASSERT_TRUE(root) << v.dump();
        // The root decoder must place the value in the reel domain's alternative.
        EXPECT_TRUE(std::holds_alternative<Operation>(*root));
        checks.push_back({"Operation", "", v.dump()});
    }
    EXPECT_EQ(tessal_test::contract_failures(tessal_platform::json::canonical(tessal_host::contract::bundle()), checks),
              "");
}

}  // namespace reel_operation_test
