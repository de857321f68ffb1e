// Damaged project operations: members dropped, added and retyped, numbers at
// and past their widths, long texts and deep nesting. Each is either read and
// answered by a live document (a result, or the domain's own `invalid_operation`
// or `unavailable`), or refused by the frame with its fixed words; never a crash
// or a hang.
#include "host/protocol/operation.hpp"
#include "host/protocol/project/project.hpp"
#include "host/protocol/project/testing/documents.hpp"
#include "host/serve.hpp"

#include <gtest/gtest.h>

#include <random>

namespace project_mutation_test {

using Value = tessal_platform::json::Value;
namespace protocol = tessal_host::protocol;
namespace project = tessal_host::protocol::project;
namespace fx = tessal_host::protocol::project::testing;

namespace {

// Builds one well-formed operation text for each seed case, sixteen in all, with every path member
// pointing under the test's temporary folder. The test picks seed `round % seeds.size()`, so over
// 3000 rounds each seed is used 187 or 188 times. The accept seed's source is the largest value 32
// bits hold.
std::vector<std::string> seeds_under(const fx::Folder& tmp) {
    const std::string folder = (tmp / "Take.tessal").string();
    return {
        R"({"op":"project.state"})",
        R"({"op":"project.save"})",
        R"({"op":"project.save_as","folder":")" + folder + R"("})",
        R"({"op":"project.new","keep":"keep_autosave"})",
        R"({"op":"project.new","keep":"discard_autosave"})",
        R"({"op":"project.open","folder":")" + folder + R"("})",
        R"({"op":"project.recover","choice":"keep_saved"})",
        R"({"op":"project.collect","destination":")" + (tmp / "Collected").string() + R"("})",
        R"({"op":"project.search","folder":")" + tmp.path().string() + R"("})",
        R"({"op":"project.relink","source":1})",
        R"({"op":"project.accept","source":4294967295})",
        R"({"op":"project.sources","start":0,"count":128})",
        R"({"op":"project.job","job":7})",
        R"({"op":"project.cancel","job":0})",
        R"({"op":"project.reels"})",
        R"({"op":"project.reel","change":{"reel":2,"change":"remove"}})",
    };
}

// Damages a JSON value in place. Every choice comes from a 64-bit Mersenne Twister seeded at
// construction, so a given seed always replays the same damage.
class Mutator {
public:
    explicit Mutator(std::uint64_t seed) : rng_(seed) {}

    // Two times in three, a non-empty object or array is kept and one of its entries is picked.
    // Half of those picks descend into that entry, so damage can land deep inside nested members
    // such as `change`. The other half edit the container itself. Every remaining case replaces
    // the whole value with a scalar.
    void mutate(Value& v) {
        if (v.is_object() && !v.empty() && rng_() % 3 != 0) {
            // The cast gives `std::next` a signed distance; the index is always below the size, so
            // it stays inside the object.
            auto it = std::next(v.begin(), static_cast<long>(rng_() % v.size()));
            if (rng_() % 2) return mutate(it.value());
            switch (rng_() % 3) {
            case 0: v.erase(it.key()); return;
            // The picked name may already exist, which overwrites that member, or be new, which
            // adds a member. Either way one name is set.
            case 1: v[pick_name()] = scalar(); return;
            default: it.value() = scalar(); return;
            }
        }
        if (v.is_array() && !v.empty() && rng_() % 3 != 0) {
            auto i = rng_() % v.size();
            if (rng_() % 2) return mutate(v[i]);
            // An array loses the picked element or gains a scalar at its end.
            if (rng_() % 2) v.erase(i);
            else v.push_back(scalar());
            return;
        }
        // This is reached by scalars, by empty containers, and by the other third of non-empty
        // ones. At the top level it turns the whole operation into a non-object.
        v = scalar();
    }

private:
    // The names are the members the operations carry, plus `x` and the empty name. No operation
    // takes those two, so adding either can only be refused.
    std::string pick_name() {
        static const char* names[] = {"op",     "folder", "keep",   "choice", "destination", "source", "start",
                                      "count",  "job",    "change", "reel",   "name",        "x",      ""};
        return names[rng_() % std::size(names)];
    }
    // The cases sit at edges. 4294967295 fits 32 bits and 4294967296 is one past. There are -1,
    // 2.0, and the 64-bit maximum. 129 is one past the page limit of 128. A string can be up to
    // 1999 bytes long. There is a real operation name in the wrong place.
    Value scalar() {
        switch (rng_() % 16) {
        case 0: return nullptr;
        case 1: return rng_() % 2 == 0;
        case 2: return 4294967295u;
        case 3: return 4294967296u;
        case 4: return -1;
        case 5: return 0;
        case 6: return 2.0;
        case 7: return 129;
        case 8: return std::numeric_limits<std::uint64_t>::max();
        case 9: return std::string(rng_() % 2000, 'a');
        case 10: return "project.sources";
        case 11: return "\xc2\x9f";
        case 12: {
            Value deep = Value::array();
            // Wraps 120 arrays around an empty one, for nesting 121 levels deep.
            for (int i = 0; i < 120; ++i) deep = Value::array({deep});
            return deep;
        }
        case 13: return Value::object();
        case 14: return "/";
        // Small numbers 0 to 19 make job and source ids likely to name something that exists.
        default: return static_cast<std::uint64_t>(rng_() % 20);
        }
    }

    std::mt19937_64 rng_;
};

}  // namespace

TEST(ProjectMutation, EveryDamagedOperationIsAnsweredOrRefusedByTheFrame) {
    fx::Folder tmp;
    auto d = fx::domain_over(tmp / "untitled");
    // Two reels are loaded so the reel seed's removal of reel 2 has something to act on.
    d->reel().with_session([](project::domain::ReelSession& s) { protocol::reel::testing::load(s, 2); });
    const auto seeds = seeds_under(tmp);
    // The fixed seed makes any failure replay the same way.
    Mutator m(0x9c0ffee);
    int answered = 0, refused_by_domain = 0, invalid = 0, unknown = 0;
    for (int round = 0; round < 3000; ++round) {
        // Parsing cannot fail here: the seeds are built well-formed.
        Value v = *tessal_platform::json::parse(seeds[round % seeds.size()]);
        // A third go in whole, so the document itself keeps changing under the damaged ones.
        for (int k = 0, n = round % 3; k < n; ++k) m.mutate(v);
        auto decoded = protocol::decode_operation(v);
        // Every decoding failure must carry the one fixed text. The frame's refusal then sorts it
        // into an invalid operation with that same text, or an unknown operation.
        if (!decoded) {
            EXPECT_EQ(decoded.error(), protocol::decode_error_text);
            auto refusal = tessal_host::serve::refusal_for(v, decoded.error());
            if (auto* bad = std::get_if<protocol::InvalidOperation>(&refusal)) {
                ++invalid;
                EXPECT_EQ(bad->detail.str(), protocol::decode_error_text);
            } else {
                ASSERT_TRUE(std::holds_alternative<protocol::UnknownOperation>(refusal)) << v.dump();
                ++unknown;
            }
            continue;
        }
        auto* op = std::get_if<project::Operation>(&*decoded);
        if (op == nullptr) continue;  // another domain's name put in `op`
        // Each answer must encode to JSON that parses again.
        auto answer = project::run(*d, std::move(*op));
        if (answer) {
            ++answered;
            EXPECT_TRUE(tessal_platform::json::parse(project::encode(*answer))) << v.dump();
        } else {
            ++refused_by_domain;
            const auto& r = answer.error();
            // The only refusal `run` may give here is the page count's. For example, `count`
            // replaced by 0 or 129 reads as a 32-bit number but lies outside 1 to 128.
            ASSERT_TRUE(std::holds_alternative<protocol::InvalidOperation>(r)) << v.dump();
            if (auto* bad = std::get_if<protocol::InvalidOperation>(&r)) {
                EXPECT_EQ(bad->detail.str(), "count must be 1 to 128");
            }
        }
    }
    // The mutations reach every end.
    EXPECT_GT(answered, 100);
    // One such refusal is enough, since only a damaged page count reaches it.
    EXPECT_GT(refused_by_domain, 0);
    EXPECT_GT(invalid, 100);
    EXPECT_GT(unknown, 10);
}

}  // namespace project_mutation_test
