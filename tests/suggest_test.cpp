// The `suggest` domain through the real binary: the sources an import
// staged, named by the SHA-256 of their files; the reader's rules; the
// limits of one analysis; findings and cuts on files made by sox and by a
// small writer of exact samples. Every answer is validated against the
// published contract.
#include "audio_writer.hpp"
#include "reel_client.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace suggest_test {

namespace {

using tessal_test::Json;
using tessal_test::ReelClient;
using tessal_test::TempFolder;

class Suggest : public ::testing::Test {
protected:
    // After every test, each line the client saw must validate against the published contract.
    void TearDown() override { EXPECT_EQ(client.contract_failures(), ""); }

    // Imports the files and requires that the import finished and that every file was added, so
    // later analyses find them staged.
    void import(const std::vector<std::string>& files) {
        const auto done = client.import(files);
        ASSERT_EQ(done["state"], "finished") << done.dump();
        for (const auto& row : done["files"]) ASSERT_EQ(row["outcome"]["outcome"], "added") << done.dump();
    }
    Json analyze(const std::string& sha, std::int64_t threshold, std::int64_t gap, Json channels = Json::array()) {
        return client.result({{"op", "suggest.analyze"},
                              {"source", sha},
                              {"threshold_db", threshold},
                              {"gap_ms", gap},
                              {"channels", channels}})["outcome"];
    }
    static Json refused(const std::string& code) { return {{"status", "refused"}, {"reason", {{"code", code}}}}; }

    TempFolder folder;
    ReelClient client;
};

// The reader refuses with invalid_operation any request that has an extra member, lacks channels,
// uses uppercase or 63-character hex, lists 33 channels or channel 65536, or gives a threshold of
// 2^31 or a fractional one.
TEST_F(Suggest, TheReaderTakesExactlyTheOperationsMembers) {
    EXPECT_EQ(client.result({{"op", "suggest.sources"}}), Json({{"op", "suggest.sources"}, {"sources", Json::array()}}));
    const std::string sha(64, 'a');
    const auto invalid = [&](const Json& op) {
        const auto refusal = client.refusal(op);
        EXPECT_EQ(refusal["code"], "invalid_operation") << op.dump();
        EXPECT_EQ(refusal["detail"], "data did not match any variant of untagged enum Operation") << op.dump();
    };
    invalid({{"op", "suggest.sources"}, {"x", 1}});
    invalid({{"op", "suggest.analyze"}, {"source", sha}, {"threshold_db", -20}, {"gap_ms", 10}});
    invalid({{"op", "suggest.analyze"}, {"source", std::string(64, 'A')}, {"threshold_db", -20}, {"gap_ms", 10},
             {"channels", Json::array()}});
    invalid({{"op", "suggest.analyze"}, {"source", std::string(63, 'a')}, {"threshold_db", -20}, {"gap_ms", 10},
             {"channels", Json::array()}});
    Json thirty_three = Json::array();
    for (int i = 0; i < 33; ++i) thirty_three.push_back(i);
    invalid({{"op", "suggest.analyze"}, {"source", sha}, {"threshold_db", -20}, {"gap_ms", 10}, {"channels", thirty_three}});
    invalid({{"op", "suggest.analyze"}, {"source", sha}, {"threshold_db", -20}, {"gap_ms", 10}, {"channels", {65536}}});
    invalid({{"op", "suggest.analyze"}, {"source", sha}, {"threshold_db", 2147483648LL}, {"gap_ms", 10},
             {"channels", Json::array()}});
    invalid({{"op", "suggest.analyze"}, {"source", sha}, {"threshold_db", -20.5}, {"gap_ms", 10},
             {"channels", Json::array()}});
    // These read, and the domain answers them.
    thirty_three.erase(thirty_three.end() - 1);
    EXPECT_EQ(analyze(sha, -20, 10, thirty_three), refused("unknown_source"));
    EXPECT_EQ(analyze(sha, -61, 0, {65535}), refused("unknown_source"));
    EXPECT_EQ(analyze(sha, -20, 10), refused("unknown_source"));
    const auto unknown = client.ask({{"op", "suggest.nothing"}});
    EXPECT_EQ(unknown["refusal"]["code"], "unknown_operation");
}

TEST_F(Suggest, ImportedSourcesAreStagedAndAnalysedWithinTheirLimits) {
    // 0.2 s at 192 kHz is 38400 frames.
    const auto quiet = tessal_test::sox_file(folder, "quiet.wav", "-r 192000 -c 1 -b 16", "synth 0.2 sine 300 vol 0.5");
    // 8388608 stereo frames are 16777216 samples, the most one analysis takes. over.wav has one
    // frame more, so it is refused as too_long.
    const auto longest = tessal_test::sox_file(folder, "longest.wav", "-r 48000 -c 2 -b 16", "synth 8388608s sine 440");
    const auto over = tessal_test::sox_file(folder, "over.wav", "-r 48000 -c 2 -b 16", "synth 8388609s sine 440");
    import({quiet, longest, over});
    // Here the sources are listed in the order they were given to import.
    const auto listed = client.result({{"op", "suggest.sources"}})["sources"];
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], Json({{"sha256", tessal_test::sha256sum(quiet)}, {"rate", 192000}, {"channels", 1},
                               {"frames", 38400}}));
    EXPECT_EQ(listed[1]["sha256"], tessal_test::sha256sum(longest));
    const std::string q = listed[0]["sha256"], l = listed[1]["sha256"], o = listed[2]["sha256"];

    // Thresholds run from −60 to 0 dB and gaps from 1 to 10000 ms; one step past either end is
    // refused as invalid_parameters.
    for (const auto& [threshold, gap] : std::vector<std::pair<int, int>>{{-61, 10}, {1, 10}, {-20, 0}, {-20, 10001}})
        EXPECT_EQ(analyze(q, threshold, gap), refused("invalid_parameters")) << threshold << " " << gap;
    for (const auto& [threshold, gap] : std::vector<std::pair<int, int>>{{-60, 1}, {0, 10000}, {-20, 10000}}) {
        const auto out = analyze(q, threshold, gap);
        EXPECT_EQ(out["status"], "analysed") << out.dump();
    }
    // 10 s at 192 kHz is the longest gap; on a faster source it is too long.
    EXPECT_EQ(analyze(q, -20, 10000)["gap_frames"], 1920000);
    // A sine at half scale: 200 × log10 0.5 = −60.2, rounded down.
    const auto sine = analyze(q, -20, 10);
    EXPECT_EQ(sine["finding"], Json({{"kind", "continuous"}, {"loudest_tenths_db", -61}})) << sine.dump();
    // 192 frames is 1 ms at 192 kHz.
    EXPECT_EQ(sine["resolution_frames"], 192);
    // A 10 ms gap is 1920 frames; with two resolutions added and 2 taken away, that is 2302.
    EXPECT_EQ(sine["certain_gap_frames"], 1920 + 2 * 192 - 2);

    // Index 2 does not exist on a stereo file, and a repeated index is refused as well; {1, 0}
    // shows that the order of the channels does not matter.
    EXPECT_EQ(analyze(l, -20, 10, {2}), refused("invalid_channels"));
    EXPECT_EQ(analyze(l, -20, 10, {0, 0}), refused("invalid_channels"));
    EXPECT_EQ(analyze(l, -20, 10, {65535}), refused("invalid_channels"));
    EXPECT_EQ(analyze(l, -20, 10, {1, 0})["status"], "analysed");
    EXPECT_EQ(analyze(l, -20, 10)["finding"]["kind"], "continuous");
    EXPECT_EQ(analyze(o, -20, 10), Json({{"status", "refused"},
                                         {"reason", {{"code", "too_long"}, {"max_samples", 16777216}}}}));
    // Written with its members in their published order.
    EXPECT_NE(client.last_line().find(
                  R"("result":{"op":"suggest.analyze","outcome":{"status":"refused","reason":{"code":"too_long","max_samples":16777216}}})"),
              std::string::npos)
        << client.last_line();
}

TEST_F(Suggest, SoundsTheirCutsSilenceAndAReplacedFile) {
    // 8 kHz mono: bursts of 8 frames at 0.5, 24 frames apart, on a bed of
    // exact zeros: each burst is a sound, cut where it starts.
    const auto burst_file = [&](const std::string& name, int count) {
        // Each 32-frame period holds zeros at 0–7, the burst at 8–15 and zeros at 16–31; 8 more
        // zero frames end the file.
        std::vector<float> s(32 * count + 8, 0.0f);
        for (int k = 0; k < count; ++k)
            for (int f = 8; f < 16; ++f) s[32 * k + f] = 0.5f;
        const auto path = folder / name;
        tessal_test::float_wav(path, 8000, 1, s);
        return path;
    };
    // 257 bursts are one more than the 256 sounds an analysis may report.
    const auto b256 = burst_file("256.wav", 256), b257 = burst_file("257.wav", 257);
    const std::string silent = folder / "silent.wav";
    // 500 stereo frames of exact zeros.
    tessal_test::float_wav(silent, 8000, 2, std::vector<float>(2 * 500, 0.0f));
    import({b256, b257, silent});
    const std::string s256 = tessal_test::sha256sum(b256), s257 = tessal_test::sha256sum(b257);

    const auto found = analyze(s256, -6, 1);
    ASSERT_EQ(found["status"], "analysed") << found.dump();
    EXPECT_EQ(found["finding"]["kind"], "sounds");
    // The bursts peak at 0.5, like the sine, so they give the same loudest value of −61 tenths.
    EXPECT_EQ(found["finding"]["loudest_tenths_db"], -61);
    ASSERT_EQ(found["finding"]["sounds"].size(), 256u);
    // Exact zeros before a burst make a crossing at its start.
    EXPECT_EQ(found["finding"]["sounds"][0], Json({{"start", 8}, {"end", 16}, {"cut", 8}}));
    // The last burst starts at 32 × 255 + 8 = 8168.
    EXPECT_EQ(found["finding"]["sounds"][255], Json({{"start", 32 * 255 + 8}, {"end", 32 * 255 + 16},
                                                     {"cut", 32 * 255 + 8}}));
    EXPECT_EQ(analyze(s257, -6, 1), Json({{"status", "refused"}, {"reason", {{"code", "too_many_sounds"}, {"max", 256}}}}));

    // Only the raw line is checked, to make sure a silence finding has no member besides its kind.
    analyze(tessal_test::sha256sum(silent), -20, 10);
    EXPECT_NE(client.last_line().find(R"("finding":{"kind":"silence"}})"), std::string::npos) << client.last_line();

    // Other bytes at the staged file's place.
    tessal_test::float_wav(b256, 8000, 1, std::vector<float>(32 * 256 + 8, 0.25f));
    EXPECT_EQ(analyze(s256, -6, 1), refused("source_changed"));
    // Once the file is gone, the source can no longer be read.
    std::filesystem::remove(b257);
    EXPECT_EQ(analyze(s257, -6, 1), refused("unreadable"));
}

}  // namespace

}  // namespace suggest_test
