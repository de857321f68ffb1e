// The audition of returned reels through the real binary: each side of a
// compared row says it can be played exactly when `audition.open_return`
// opens it and its render comes out ready, over a table of files (sound,
// in other formats the decoder takes or refuses, damaged by the module, cut
// short, not a reel, without frames) standing unchanged, changed on either
// side, missing and added. The snapshots are
// written into the store by the store's own code; every answer is validated
// against the published contract.
#include "reel_client.hpp"
#include "store/testing/returns_kit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace returns_playback_test {

namespace {

namespace kit = tessal_store::returns::testing;
using tessal_test::Env;
using tessal_test::Json;
using tessal_test::ReelClient;

constexpr std::uint64_t frames = 900;

kit::Bytes sound(std::uint64_t seed) { return kit::reels::module_reel(frames, {300}, seed); }

// A tone that sox writes with `arguments`, a little longer for each seed.
kit::Bytes tone(const char* arguments, double seconds, std::uint64_t seed) {
    return kit::reels::sox(arguments, seconds + 0.001 * static_cast<double>(seed % 50));
}

namespace mt = tessal_morphagene::testing;

// Quiet audio after the chunks of `before` and a format chunk: `frames`
// frames of `align` bytes and `odd` bytes more. The seed stands in the first
// sample.
kit::Bytes wave(const kit::Bytes& fmt, std::uint16_t align, std::uint64_t seed, std::size_t odd = 0,
                const std::vector<std::pair<const char*, kit::Bytes>>& before = {}) {
    kit::Bytes samples(frames * align + odd, 0);
    samples[0] = static_cast<std::uint8_t>(seed);
    mt::Riff riff;
    for (const auto& [id, body] : before) riff.chunk(id, body);
    riff.chunk("fmt ", fmt).chunk("data", samples);
    return riff.bytes();
}

// A format chunk written field by field.
kit::Bytes by_hand(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint32_t byte_rate,
                   std::uint16_t align, std::uint16_t bits, std::uint64_t seed) {
    return wave(mt::fmt_body(tag, channels, rate, byte_rate, align, bits), align, seed);
}

const kit::Bytes mono_16_bit = mt::fmt_body(1, 1, 44'100, 88'200, 2, 16);

// What may stand on one side of a row, other than a sound reel.
struct Kind {
    const char* name;
    kit::Bytes (*make)(std::uint64_t seed);
    bool plays;
};

const Kind kinds[] = {
    {"a sound reel", sound, true},
    {"a 16-bit mono file at 44.1 kHz",
     [](std::uint64_t seed) { return tone("-r 44100 -c 1 -b 16", 0.05, seed); }, true},
    {"a 16-bit mono file at 8 kHz", [](std::uint64_t seed) { return tone("-r 8000 -c 1 -b 16", 0.05, seed); }, true},
    {"a 16-bit mono file at 384 kHz", [](std::uint64_t seed) { return tone("-r 384000 -c 1 -b 16", 0.01, seed); },
     true},
    {"a 24-bit stereo file, extensible", [](std::uint64_t seed) { return tone("-r 48000 -c 2 -b 24", 0.05, seed); },
     true},
    // Files that read as reels with frames, whose headers the decoder refuses.
    {"a μ-law file", [](std::uint64_t seed) { return tone("-r 8000 -c 1 -e u-law", 0.05, seed); }, false},
    {"an A-law file", [](std::uint64_t seed) { return tone("-r 8000 -c 1 -e a-law", 0.05, seed); }, false},
    {"an IMA ADPCM file", [](std::uint64_t seed) { return tone("-r 8000 -c 1 -e ima-adpcm", 0.2, seed); }, false},
    {"an MS ADPCM file", [](std::uint64_t seed) { return tone("-r 8000 -c 1 -e ms-adpcm", 0.2, seed); }, false},
    {"a GSM file", [](std::uint64_t seed) { return tone("-r 8000 -c 1 -e gsm-full-rate", 0.2, seed); }, false},
    {"12-bit PCM", [](std::uint64_t seed) { return by_hand(1, 1, 48'000, 96'000, 2, 12, seed); }, false},
    {"PCM at 4,000 Hz", [](std::uint64_t seed) { return by_hand(1, 1, 4'000, 8'000, 2, 16, seed); }, false},
    {"PCM at 7,999 Hz", [](std::uint64_t seed) { return by_hand(1, 1, 7'999, 15'998, 2, 16, seed); }, false},
    {"PCM at 768,000 Hz", [](std::uint64_t seed) { return by_hand(1, 1, 768'000, 1'536'000, 2, 16, seed); }, false},
    {"a byte rate one over", [](std::uint64_t seed) { return by_hand(1, 1, 44'100, 88'201, 2, 16, seed); }, false},
    {"a block align that is not the frame's",
     [](std::uint64_t seed) { return by_hand(1, 1, 44'100, 176'400, 4, 16, seed); }, false},
    // And the chunks around the format chunk, which the decoder judges too.
    {"audio that is not whole frames", [](std::uint64_t seed) { return wave(mono_16_bit, 2, seed, 1); }, false},
    {"a broadcast chunk too short to be one",
     [](std::uint64_t seed) { return wave(mono_16_bit, 2, seed, 0, {{"bext", kit::Bytes(100, 0)}}); }, false},
    {"a reel with the markers over its audio", [](std::uint64_t seed) { return kit::reels::markers_in_audio(frames, seed); },
     false},
    {"a reel cut to its header", [](std::uint64_t) { return kit::reels::cut_to_header(); }, false},
    {"the module's empty reel", [](std::uint64_t) { return kit::reels::empty(); }, false},
    {"a reel whose audio is cut short",
     [](std::uint64_t seed) {
         auto bytes = sound(seed);
         bytes.resize(44 + 8 * frames / 2);
         return bytes;
     },
     false},
    {"thirty bytes that are no reel",
     [](std::uint64_t seed) {
         const std::string text = "not a reel, only text, seed " + std::to_string(seed);
         return kit::Bytes(text.begin(), text.end());
     },
     false},
};

// One slot per way a file can stand in a comparison.
struct Standing {
    const char* slot;
    const char* what;
    bool kind_before, kind_after;  // where the kind's file stands
    bool sound_before, sound_after;  // where a sound reel stands instead
};

const Standing standings[] = {
    {"mg1.wav", "unchanged", true, true, false, false},
    {"mg2.wav", "changed from it", true, false, false, true},
    {"mg3.wav", "changed to it", false, true, true, false},
    {"mg4.wav", "missing", true, false, false, false},
    {"mg5.wav", "added", false, true, false, false},
};

Json settled(ReelClient& client, std::uint32_t session) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        auto state = client.result({{"op", "audition.status"}, {"session", session}})["state"];
        if (state.value("state", "") != "rendering" || std::chrono::steady_clock::now() > deadline) return state;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

TEST(ReturnPlaybackThroughHost, ARowPromisesASideExactlyWhenTheAuditionPlaysIt) {
    tessal_test::TempFolder cache;
    kit::Store store;
    Env snapshots("TESSAL_SNAPSHOT_STORE", store.store().root.string());
    Env audition("TESSAL_AUDITION_CACHE", cache / "cache");

    // One card per kind, so that each comparison holds one kind only.
    std::uint64_t taken = 1'765'796'400'000;
    int card_number = 0;
    for (const auto& kind : kinds) {
        const std::string uuid = "CARD-" + std::to_string(++card_number);
        kit::Card before(store, uuid), after(store, uuid);
        std::uint64_t seed = 100 * static_cast<std::uint64_t>(card_number);
        for (const auto& s : standings) {
            ++seed;
            if (s.kind_before) before.file(s.slot, kind.make(seed));
            if (s.sound_before) before.file(s.slot, sound(seed + 50));
            if (s.kind_after) after.file(s.slot, s.kind_before ? kind.make(seed) : kind.make(seed + 10));
            if (s.sound_after) after.file(s.slot, sound(seed + 60));
        }
        before.save(taken++);
        after.save(taken++);
    }

    ReelClient client;
    // Newest first: each card's later snapshot, then its earlier one.
    const auto listed = client.result({{"op", "return.snapshots"}})["snapshots"];
    ASSERT_EQ(listed.size(), 2 * std::size(kinds));
    std::uint32_t opened = 0;
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
        const auto& kind = kinds[k];
        const std::size_t at = listed.size() - 2 * (k + 1);
        const std::string b = listed[at + 1]["id"], a = listed[at]["id"];
        const auto outcome = client.result({{"op", "return.compare"}, {"before", b}, {"after", a}, {"first", 0}})["outcome"];
        ASSERT_EQ(outcome.value("status", ""), "compared") << kind.name << ": " << outcome.dump();
        const auto& rows = outcome["comparison"]["rows"];
        ASSERT_EQ(rows.size(), std::size(standings)) << kind.name;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const auto& s = standings[r];
            ASSERT_EQ(rows[r]["path"], s.slot);
            for (const char* side : {"before", "after"}) {
                const bool before = std::string(side) == "before";
                const bool expected = before ? (s.kind_before && kind.plays) || s.sound_before
                                             : (s.kind_after && kind.plays) || s.sound_after;
                const std::string where = std::string(kind.name) + ", " + s.what + ", " + side;
                EXPECT_EQ(rows[r][before ? "can_play_before" : "can_play_after"], expected) << where;
                const auto open = client.result({{"op", "audition.open_return"},
                                                 {"before", b},
                                                 {"after", a},
                                                 {"index", r},
                                                 {"side", side}})["outcome"];
                if (!expected) {
                    EXPECT_EQ(open, Json({{"status", "refused"}, {"reason", "return_audio_unavailable"}})) << where;
                    // A wrong open still counts, so that the rows after it are judged on their own.
                    if (open.value("status", "") == "opened") {
                        opened = open["session"];
                        client.result({{"op", "audition.close"}, {"session", opened}});
                    }
                    continue;
                }
                ASSERT_EQ(open, Json({{"status", "opened"}, {"session", ++opened}})) << where;
                const auto state = settled(client, opened);
                EXPECT_EQ(state.value("state", ""), "ready") << where << ": " << state.dump();
                EXPECT_GT(state["entry"].value("frames", 0), 0) << where;
                EXPECT_EQ(client.result({{"op", "audition.close"}, {"session", opened}})["closed"], true);
            }
        }
    }
    EXPECT_EQ(client.contract_failures(), "");
}

}  // namespace returns_playback_test
