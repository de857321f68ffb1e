// Damaged settings operations: members dropped, added and retyped, values of
// every kind in every place. Each is read or refused by the frame with its one
// text, never a crash; whatever reads is answered by the domain and written.
#include "host/protocol/operation.hpp"
#include "host/protocol/settings/card_file.hpp"
#include "host/protocol/settings/domain.hpp"
#include "host/protocol/settings/testing/options_text.hpp"
#include "host/serve.hpp"

#include <gtest/gtest.h>

#include <random>

namespace settings_mutation_test {

using Value = tessal_platform::json::Value;
namespace protocol = tessal_host::protocol;
namespace settings = tessal_host::protocol::settings;

namespace {

// A 64-character hex string, well formed as a digest, used for both the volume and the sha256
// fields.
const std::string digest(64, 'a');

// One valid frame per settings operation and per chord input kind. The preview seed already holds
// a repeated key and a value that is not a number.
const std::string seeds[] = {
    R"({"op":"settings.catalog"})",
    R"({"op":"settings.open","volume":")" + digest + R"("})",
    R"({"op":"settings.read_card","volume":")" + digest + R"("})",
    R"({"op":"settings.preview","sha256":")" + digest +
        R"(","profile":[{"key":"vsop","value":"1"},{"key":"mcr1","value":"-2.00000"},{"key":"mcr1","value":"x"}]})",
    R"({"op":"settings.chord","from":{"entry":"ratio","text":"1,5"}})",
    R"({"op":"settings.chord","from":{"entry":"semitones","semitones":-7,"direction":"reverse"}})",
    R"({"op":"settings.chord","from":{"entry":"direction","ratio":"0.06250","direction":"forward"}})",
};

class Mutator {
public:
    explicit Mutator(std::uint64_t seed) : rng_(seed) {}

    // The operation object itself stays an object; anything below it may change.
    void mutate(Value& v, bool root = true) {
        // Below the root, one object in three falls through and is replaced whole by a scalar.
        if (v.is_object() && !v.empty() && (root || rng_() % 3 != 0)) {
            auto it = std::next(v.begin(), static_cast<long>(rng_() % v.size()));
            // Two times in three the mutator descends into a member. Otherwise it removes the
            // member, adds one named from `names`, or gives the member a scalar of a new kind.
            if (rng_() % 3 != 0) return mutate(it.value(), false);
            switch (rng_() % 3) {
            case 0: v.erase(it.key()); return;
            case 1: v[pick(names)] = scalar(); return;
            default: it.value() = scalar(); return;
            }
        }
        if (v.is_array() && !v.empty() && rng_() % 3 != 0) {
            auto i = rng_() % v.size();
            if (rng_() % 2) return mutate(v[i], false);
            if (rng_() % 2) v.erase(i);
            else v.push_back(rng_() % 2 ? scalar() : v[0]);
            return;
        }
        // Anything not handled above, including empty containers, becomes a scalar.
        v = scalar();
    }

private:
    static constexpr const char* names[] = {"op", "volume", "sha256", "profile", "from", "entry", "text",
                                            "semitones", "direction", "ratio", "key", "value", "x", ""};
    static constexpr const char* texts[] = {"settings.open", "settings.chord", "ratio", "semitones", "direction",
                                            "forward", "reverse", "vsop", "mcr3", "16.00000", "-0.06250",
                                            "0.0625", "99", "  -1,99999 ", "+3", "-", "1.2.3", "\xc3\xa9"};
    template <std::size_t N>
    const char* pick(const char* const (&list)[N]) {
        return list[rng_() % N];
    }
    Value scalar() {
        // Cases 10 to 13 all fall to `default`, so five draws in fourteen pick a text from
        // `texts`.
        switch (rng_() % 14) {
        case 0: return nullptr;
        case 1: return rng_() % 2 == 0;
        case 2: return static_cast<std::int64_t>(rng_() % 200) - 100;
        // These are one past each end of the 32-bit signed range, for the integer fields.
        case 3: return 2147483648LL;
        case 4: return -2147483649LL;
        case 5: return 1.5;
        // Up to 39 copies of one printable ASCII character.
        case 6: return std::string(rng_() % 40, ' ' + static_cast<char>(rng_() % 95));
        case 7: return digest;
        case 8: return Value::object();
        case 9: return Value::array();
        default: return pick(texts);
        }
    }

    std::mt19937_64 rng_;
};

}  // namespace

TEST(SettingsMutation, EveryDamagedOperationIsAnsweredOrRefusedByTheFrame) {
    // A file to open and preview, without a volume.
    settings::card_file::process::MEMORY().learn(
        {{tessal_host::text::Detail::lossy("FUZZ"), std::nullopt, 1}, settings::samples::options_text()});
    // A fixed seed makes every run draw the same mutations.
    Mutator m(0x5e771265);
    int answered = 0, invalid = 0, unknown = 0;
    for (int round = 0; round < 20000; ++round) {
        Value v = *tessal_platform::json::parse(seeds[round % std::size(seeds)]);
        // Rounds alternate between one and two mutations of a fresh copy of a seed.
        for (int k = 0, n = 1 + round % 2; k < n; ++k) m.mutate(v);
        auto decoded = protocol::decode_operation(v);
        if (!decoded) {
            // Every decode failure carries the same single text. The serve layer then sorts it
            // into an invalid or an unknown operation.
            EXPECT_EQ(decoded.error(), protocol::decode_error_text);
            auto refusal = tessal_host::serve::refusal_for(v, decoded.error());
            if (std::holds_alternative<protocol::InvalidOperation>(refusal)) ++invalid;
            else ++unknown;
            continue;
        }
        auto* operation = std::get_if<settings::Operation>(&*decoded);
        // A card read lists the volumes: the mounted tests read cards.
        if (!operation || std::holds_alternative<settings::op::ReadCard>(*operation)) continue;
        // Any operation that decodes must get an answer from `dispatch`, and that answer must
        // encode to JSON that parses again.
        auto answer = settings::dispatch(std::move(*operation));
        ASSERT_TRUE(answer) << v.dump();
        EXPECT_TRUE(tessal_platform::json::parse(settings::encode(*answer))) << v.dump();
        ++answered;
    }
    // These minimums make sure the mutations exercise answers and both kinds of refusal, not just
    // one path.
    EXPECT_GT(answered, 300);
    EXPECT_GT(invalid, 100);
    EXPECT_GT(unknown, 10);
}

}  // namespace settings_mutation_test
