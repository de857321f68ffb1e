// Damaged reel operations: members dropped, added and retyped, numbers at and
// past their widths, long texts and deep nesting. Each always ends in a read
// or a refusal of the frame (`invalid_operation` or `unknown_operation`),
// never a crash; the nesting stays under the frame's parse limit.
#include "host/protocol/operation.hpp"
#include "host/serve.hpp"

#include <gtest/gtest.h>

#include <random>

namespace reel_mutation_test {

using Value = tessal_platform::json::Value;
namespace protocol = tessal_host::protocol;

namespace {

// Each round takes seed round % 12, so every shape of operation is damaged about equally often;
// the seeds need not be valid operations themselves.
const char* const seeds[] = {
    R"({"op":"reel.state"})",
    R"({"op":"reel.spans","at":{"session":1,"reel":2,"revision":3},"splice":4,"start":0,"count":128})",
    R"({"op":"reel.sample_peak","at":{"session":1,"reel":2,"revision":3},"splice":4,"cancel":true})",
    R"({"op":"reel.gesture","at":{"session":1,"reel":2,"revision":3},"gesture":{"gesture":"trim","splice":1,"span":0,"edge":"end","to":9}})",
    R"({"op":"reel.gesture","at":{"session":1,"reel":2,"revision":3},"gesture":["fade",[1,2],{"start":null},2]})",
    R"({"op":"reel.gesture","at":{"session":1,"reel":2,"revision":3},"gesture":{"gesture":"rename","splice":1,"label":"x"}})",
    R"({"op":"reel.slice_preview","at":{"session":1,"reel":2,"revision":3},"request":{"method":"tempo","region":{"region":"frames","start":0,"end":9},"bpm":{"numerator":120,"denominator":1},"beats_per_slice":{"numerator":1,"denominator":1},"offset":{"direction":"after","seconds":{"numerator":1,"denominator":4}}}})",
    R"({"op":"reel.slice_preview","at":{"session":1,"reel":2,"revision":3},"request":{"method":"manual","positions":[{"at":"seconds","seconds":{"numerator":1,"denominator":2}},{"at":"source_frame","splice":1,"span":0,"frame":3}]}})",
    R"({"op":"reel.suggested_cuts","at":{"session":1,"reel":2,"revision":3},"splice":1,"source":"0000000000000000000000000000000000000000000000000000000000000000","frames":[1,2]})",
    R"({"op":"reel.import","files":["/a.wav","/b.flac"]})",
    R"({"op":"reel.export","at":{"session":1,"reel":2,"revision":3},"destination":"/x.wav","allow_float_headroom":false})",
    R"({"op":"reel.export_cancel","job":4294967295})",
};

// A fixed seed makes every round's mutations repeat exactly, so a failing value can be found
// again.
class Mutator {
public:
    explicit Mutator(std::uint64_t seed) : rng_(seed) {}

    // A non-empty object or array is changed within two times in three, otherwise the whole value
    // is replaced by a scalar; the root too can therefore become a non-map.
    void mutate(Value& v, int depth = 0) {
        if (v.is_object() && !v.empty() && rng_() % 3 != 0) {
            // The index is taken modulo the size, so the iterator stays on a member.
            auto it = std::next(v.begin(), static_cast<long>(rng_() % v.size()));
            // Half the time the mutation goes one level deeper into the chosen member.
            if (rng_() % 2) return mutate(it.value(), depth + 1);
            switch (rng_() % 3) {
            case 0: v.erase(it.key()); return;
            // The name may already be present, in which case its value is overwritten instead of a
            // member being added.
            case 1: v[pick_name()] = scalar(); return;
            default: it.value() = scalar(); return;
            }
        }
        if (v.is_array() && !v.empty() && rng_() % 3 != 0) {
            auto i = rng_() % v.size();
            if (rng_() % 2) return mutate(v[i], depth + 1);
            // An array grows or shrinks by one element, removing at a random index or appending at
            // the end.
            if (rng_() % 2) v.erase(i);
            else v.push_back(scalar());
            return;
        }
        v = scalar();
    }

private:
    // Mostly member names that the operations use, so that an added member can collide with a real
    // one; "x" and "" are names no operation has.
    std::string pick_name() {
        static const char* names[] = {"op", "at", "gesture", "splice", "splices", "label", "edge", "start", "end",
                                      "cancel", "request", "method", "positions", "numerator", "x", ""};
        return names[rng_() % std::size(names)];
    }
    Value scalar() {
        // The cases put numbers on both sides of each width: 4294967295 fits 32 unsigned bits and
        // 4294967296 is one past; -2147483649 is one below the smallest 32-bit signed value; 2.0
        // is a whole number held as a float.
        switch (rng_() % 16) {
        case 0: return nullptr;
        case 1: return rng_() % 2 == 0;
        case 2: return 4294967295u;
        case 3: return 4294967296u;
        case 4: return -1;
        case 5: return -2147483649LL;
        case 6: return 2.0;
        case 7: return 1.5e300;
        case 8: return std::numeric_limits<std::uint64_t>::max();
        // Texts of 0 to 1'999 characters.
        case 9: return std::string(rng_() % 2000, 'a');
        case 10: return "reel.state";
        case 11: return "\xc2\x9f";
        case 12: {
            // The empty array plus 120 wrappers make 121 levels of nesting.
            Value deep = Value::array();
            for (int i = 0; i < 120; ++i) deep = Value::array({deep});
            return deep;
        }
        case 13: return Value::object();
        // Small numbers, 0 to 19, which often fall inside the ranges the operations accept.
        case 14: return static_cast<std::uint64_t>(rng_() % 20);
        default: return Value::array({1, 2, 3});
        }
    }

    std::mt19937_64 rng_;
};

}  // namespace

TEST(ReelMutation, EveryDamagedOperationIsReadOrRefusedByTheFrame) {
    Mutator m(0x7e55a1);
    int read = 0, invalid = 0, unknown = 0;
    for (int round = 0; round < 4000; ++round) {
        Value v = *tessal_platform::json::parse(seeds[round % std::size(seeds)]);
        // Each round applies one to three mutations, n = 1 + round % 3.
        for (int k = 0, n = 1 + round % 3; k < n; ++k) m.mutate(v);
        auto decoded = protocol::decode_operation(v);
        if (decoded) {
            ++read;
            continue;
        }
        // Every decode failure carries the one fixed text, whatever was damaged.
        EXPECT_EQ(decoded.error(), protocol::decode_error_text);
        // A refusal is InvalidOperation carrying that same text, or else it must be
        // UnknownOperation; the damaged value is printed when it is neither.
        auto refusal = tessal_host::serve::refusal_for(v, decoded.error());
        if (std::holds_alternative<protocol::InvalidOperation>(refusal)) {
            ++invalid;
            EXPECT_EQ(std::get<protocol::InvalidOperation>(refusal).detail.str(), protocol::decode_error_text);
        } else {
            ASSERT_TRUE(std::holds_alternative<protocol::UnknownOperation>(refusal)) << v.dump();
            ++unknown;
        }
    }
    // The mutations reach all three ends.
    EXPECT_GT(read, 10);
    // The floors check that the mutations reach all three ends, not only the refusals.
    EXPECT_GT(invalid, 100);
    EXPECT_GT(unknown, 10);
}

}  // namespace reel_mutation_test
