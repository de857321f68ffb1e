// Waveforms and the sample peak through the real binary, on float WAV files
// of known samples: `building` then `read`, the worked numbers, the ranges
// refused, sources that go missing or change, and the sample peak of a
// splice as rendered. Every answer is validated against the published
// contract.
#include "audio_writer.hpp"
#include "reel_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace reel_peaks_test {

namespace {

namespace fs = std::filesystem;
using tessal_test::Json;
using tessal_test::ReelClient;
using tessal_test::TempFolder;
using tessal_test::float_wav;
using tessal_test::stereo;

class ReelPeaks : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(client.contract_failures(), ""); }

    // A 48 kHz stereo float file of 64 frames.
    template <class L, class R>
    std::string file(const std::string& name, L left, R right, std::uint64_t frames = 64) {
        const std::string path = folder / name;
        float_wav(path, 48'000, 2, stereo(frames, left, right));
        return path;
    }
    void import(const std::vector<std::string>& files) {
        const auto done = client.import(files);
        ASSERT_EQ(done["state"], "finished") << done.dump();
        for (const auto& row : done["files"]) ASSERT_EQ(row["outcome"]["outcome"], "added") << done.dump();
    }
    Json peaks(std::uint32_t start, std::uint32_t end, std::uint32_t bins) {
        return client.result({{"op", "reel.peaks"}, {"at", client.at()}, {"start", start}, {"end", end}, {"bins", bins}})
            ["outcome"];
    }
    Json source_peaks(std::uint32_t source, std::uint32_t start, std::uint32_t end, std::uint32_t bins) {
        return client.result({{"op", "reel.source_peaks"},
                              {"at", client.at()},
                              {"source", source},
                              {"start", start},
                              {"end", end},
                              {"bins", bins}})["outcome"];
    }
    // Asks until the answer is no longer `building`.
    template <class Ask>
    Json settled(Ask ask) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            Json answer = ask();
            if (answer["outcome"] != "building" || std::chrono::steady_clock::now() > deadline) return answer;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    Json sample_peak(std::uint32_t splice, bool cancel = false) {
        return client.result({{"op", "reel.sample_peak"}, {"at", client.at()}, {"splice", splice}, {"cancel", cancel}})
            ["outcome"];
    }

    TempFolder folder;
    ReelClient client;
};

Json read(std::uint32_t start, std::uint32_t end, const std::vector<int>& values, const std::vector<int>& flags) {
    return {{"outcome", "read"},
            {"peaks",
             {{"start", start}, {"end", end}, {"bins", flags.size()}, {"values", values}, {"flags", flags}}}};
}

TEST_F(ReelPeaks, TheWorkedNumbersAfterTheSourcesAreRead) {
    import({file("a.wav", [](auto) { return 0.3f; }, [](auto) { return -1.0f; }),
            file("b.wav", [](auto) { return 1.5f; }, [](auto) { return 1.5f; }),
            file("c.wav", [](auto f) { return f % 2 ? 0.5f : -0.5f; }, [](auto f) { return f % 2 ? -0.5f : 0.5f; })});
    // Each unread source is asked for in turn.
    EXPECT_EQ(peaks(0, 192, 3), Json({{"outcome", "building"}}));
    const auto whole = settled([&] { return peaks(0, 192, 3); });
    EXPECT_EQ(whole, read(0, 192, {9830, 9831, -32767, -32767, 32767, 32767, 32767, 32767, -16384, 16384, -16384, 16384},
                          {0, 3, 0}));
    // 10 frames in 3 bins: each bin is answered by the 32-frame block it lies in.
    EXPECT_EQ(peaks(0, 10, 3), read(0, 10, {9830, 9831, -32767, -32767, 9830, 9831, -32767, -32767, 9830, 9831,
                                            -32767, -32767},
                                     {0, 0, 0}));
    // A bin across two splices takes in both.
    EXPECT_EQ(peaks(32, 96, 1), read(32, 96, {9830, 32767, -32767, 32767}, {3}));

    EXPECT_EQ(source_peaks(3, 0, 64, 2), read(0, 64, {-16384, 16384, -16384, 16384, -16384, 16384, -16384, 16384},
                                              {0, 0}));
}

TEST_F(ReelPeaks, ImpossibleRangesAreRefusedAndTheEndMayBeTheReelsEnd) {
    EXPECT_EQ(peaks(0, 1, 1), Json({{"outcome", "invalid_range"}}));  // an empty reel has no plan
    std::vector<float> long_one(2 * 4096, 0.25f);
    float_wav(folder / "long.wav", 48'000, 2, long_one);
    import({folder / "long.wav"});
    const auto invalid = Json({{"outcome", "invalid_range"}});
    EXPECT_EQ(peaks(0, 4096, 0), invalid);
    EXPECT_EQ(peaks(0, 4096, 2049), invalid);
    EXPECT_EQ(peaks(0, 10, 11), invalid);
    EXPECT_EQ(peaks(10, 10, 1), invalid);
    EXPECT_EQ(peaks(11, 10, 1), invalid);
    EXPECT_EQ(peaks(0, 4097, 1), invalid);
    EXPECT_EQ(source_peaks(2, 0, 10, 1), invalid);
    EXPECT_EQ(source_peaks(0, 0, 10, 1), invalid);
    EXPECT_EQ(source_peaks(1, 0, 4097, 1), invalid);
    const auto full = settled([&] { return peaks(0, 4096, 2048); });
    ASSERT_EQ(full["outcome"], "read");
    EXPECT_EQ(full["peaks"]["bins"], 2048);
    EXPECT_EQ(full["peaks"]["values"].size(), 4 * 2048u);
    EXPECT_EQ(full["peaks"]["values"][0], 8191);
    EXPECT_EQ(full["peaks"]["values"][1], 8192);
    EXPECT_EQ(peaks(0, 2048, 2048)["peaks"]["bins"], 2048);
    EXPECT_EQ(peaks(0, 10, 10)["outcome"], "read");
}

TEST_F(ReelPeaks, GainSilenceAndMonoSources) {
    const std::string mono = folder / "mono.wav";
    std::vector<float> m(64);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = i == 5 ? -0.75f : 0.1f;
    float_wav(mono, 48'000, 1, m);
    import({file("d.wav", [](auto) { return 0.6f; }, [](auto f) { return f == 0 ? -0.6f : 0.2f; }), mono});
    // Silence alone is read at once, before any source is read.
    auto g = client.gesture({{"gesture", "insert_silence"}, {"index", 0}, {"frames", 100}});
    ASSERT_EQ(g["outcome"], "applied") << g.dump();
    EXPECT_EQ(peaks(0, 100, 2), read(0, 100, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0}));
    // A bin that touches silence reaches 0.
    const auto touching = settled([&] { return peaks(90, 110, 1); });
    EXPECT_EQ(touching, read(90, 110, {0, 19661, -19661, 6554}, {0}));

    // +6 dB over a loudest sample of 0.6: about 1.197, beyond full scale.
    const auto splices = client.splices()["rows"];
    const auto d = splices[1]["id"];
    g = client.gesture({{"gesture", "gain"}, {"splices", {d}}, {"hundredths_db", 600}});
    ASSERT_EQ(g["outcome"], "applied") << g.dump();
    const auto loud = settled([&] { return peaks(100, 164, 1); });
    ASSERT_EQ(loud["outcome"], "read");
    EXPECT_EQ(loud["peaks"]["values"][1], 32767);
    EXPECT_EQ(loud["peaks"]["values"][2], -32768);
    EXPECT_EQ(loud["peaks"]["flags"][0], 3);

    // A mono source shows the same values on both sides.
    const auto m_peaks = settled([&] { return source_peaks(2, 0, 64, 2); });
    EXPECT_EQ(m_peaks, read(0, 64, {-24576, 3277, -24576, 3277, 3276, 3277, 3276, 3277}, {0, 0}));
}

TEST_F(ReelPeaks, ASourceThatGoesMissingOrChangesIsReportedOnceThenAskedAgain) {
    const std::string a = file("a.wav", [](auto) { return 0.5f; }, [](auto) { return 0.5f; });
    import({a});
    fs::remove(a);
    auto answer = settled([&] { return peaks(0, 64, 1); });
    // The decoder cannot open a file that is gone.
    EXPECT_EQ(answer, Json({{"outcome", "source_unreadable"}, {"source", 1}, {"reason", "undecodable"}}));
    EXPECT_EQ(peaks(0, 64, 1), Json({{"outcome", "building"}}));
    // The same place with other samples of the same shape.
    file("a.wav", [](auto) { return 0.25f; }, [](auto) { return 0.5f; });
    answer = settled([&] { return peaks(0, 64, 1); });
    // A build queued before the new file was there may still report the old failure.
    for (int i = 0; i < 10 && answer["reason"] == "undecodable"; ++i) answer = settled([&] { return peaks(0, 64, 1); });
    EXPECT_EQ(answer, Json({{"outcome", "source_unreadable"}, {"source", 1}, {"reason", "changed"}}));
    EXPECT_EQ(source_peaks(1, 0, 64, 1), Json({{"outcome", "building"}}));
}

TEST_F(ReelPeaks, TheSamplePeakOfEachSpliceAsRendered) {
    import({file("half.wav", [](auto f) { return f == 7 ? -0.5f : 0.25f; }, [](auto) { return 0.0f; }),
            file("full.wav", [](auto) { return 0.0f; }, [](auto f) { return f == 9 ? 1.0f : 0.0f; }),
            file("over.wav", [](auto) { return 2.0f; }, [](auto) { return -0.5f; }),
            file("silent.wav", [](auto) { return 0.0f; }, [](auto) { return 0.0f; })});
    const auto ids = client.splices()["rows"];
    const auto measured = [&](std::uint32_t splice) {
        EXPECT_EQ(sample_peak(splice), Json({{"outcome", "building"}}));
        return settled([&] { return sample_peak(splice); });
    };
    const auto db = [](int h) { return Json({{"outcome", "measured"}, {"hundredths_db", h}}); };
    EXPECT_EQ(measured(ids[0]["id"]), db(-602));
    EXPECT_EQ(measured(ids[1]["id"]), db(0));
    EXPECT_EQ(measured(ids[2]["id"]), db(602));
    EXPECT_EQ(measured(ids[3]["id"]), Json({{"outcome", "silent"}}));
    // Asked again, the finished result is answered as it is.
    EXPECT_EQ(sample_peak(ids[3]["id"]), Json({{"outcome", "silent"}}));

    // A gesture ends the measurement: 0.5 raised by 9.54 dB renders about 1.5.
    EXPECT_EQ(measured(ids[0]["id"]), db(-602));
    const auto g = client.gesture({{"gesture", "gain"}, {"splices", {ids[0]["id"]}}, {"hundredths_db", 954}});
    ASSERT_EQ(g["outcome"], "applied") << g.dump();
    EXPECT_EQ(measured(ids[0]["id"]), db(352));

    EXPECT_EQ(sample_peak(ids[0]["id"], true), Json({{"outcome", "unavailable"}}));
    EXPECT_EQ(sample_peak(ids[0]["id"]), Json({{"outcome", "building"}}));
    EXPECT_EQ(sample_peak(99), Json({{"outcome", "unavailable"}}));
    EXPECT_EQ(sample_peak(ids[1]["id"], true), Json({{"outcome", "unavailable"}}));
}

}  // namespace

}  // namespace reel_peaks_test
