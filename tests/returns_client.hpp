#pragma once
// Returns through the real binary: card images whose files are put in with
// mtools while the card is out, attached through the disk-tool stand-in,
// captured into a snapshot store of the test's own and compared.
#include "morphagene/testing/riff_fixture.hpp"
#include "reel_client.hpp"
#include "tools/diskutil/testing/card_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tessal_test::returns {

namespace mt = tessal_morphagene::testing;
using tessal_testing::AttachedCard;
using Bytes = mt::Bytes;

inline std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Frames of stereo noise as little-endian float bytes, the same for one seed.
inline Bytes noise_bytes(std::uint64_t frames, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<float> d(-0.9f, 0.9f);
    Bytes out;
    out.reserve(frames * 8);
    for (std::uint64_t i = 0; i < frames * 2; ++i) mt::put_f32(out, d(rng));
    return out;
}

// A reel in the module's own form: plain float stereo 48 kHz, the samples,
// cue points from 0 at each boundary and one at the end; optional labels by
// cue identifier (the label of cue k names the splice that starts at boundary k).
inline Bytes module_reel(const Bytes& samples, const std::vector<std::uint32_t>& boundaries,
                         const std::vector<std::pair<std::uint32_t, std::string>>& labels = {}) {
    const auto frames = static_cast<std::uint32_t>(samples.size() / 8);
    mt::Riff r;
    r.chunk("fmt ", mt::float_stereo_fmt());
    r.chunk("data", samples);
    std::vector<mt::Point> points;
    for (std::uint32_t k = 0; k < boundaries.size(); ++k) points.push_back(mt::at(k, boundaries[k]));
    points.push_back(mt::at(static_cast<std::uint32_t>(boundaries.size()), frames));
    r.chunk("cue ", mt::cue_body(points));
    if (!labels.empty()) {
        Bytes body = mt::text_bytes("adtl");
        for (const auto& [id, text] : labels) {
            const Bytes entry = mt::label_entry(id, mt::text_bytes(text));
            body.insert(body.end(), entry.begin(), entry.end());
        }
        r.chunk("LIST", body);
    }
    return r.bytes();
}

// What the module leaves after recording onto a reel: the longer data chunk
// under the RIFF size and its cue chunk written after where the RIFF size ends.
inline Bytes recorded_reel(const Bytes& samples, const std::vector<std::uint32_t>& boundaries) {
    const auto frames = static_cast<std::uint32_t>(samples.size() / 8);
    mt::Riff r;
    r.chunk("fmt ", mt::float_stereo_fmt());
    r.chunk("data", samples);
    r.riff_size(static_cast<std::uint32_t>(r.size() - 8));
    std::vector<mt::Point> points;
    for (std::uint32_t k = 0; k < boundaries.size(); ++k) points.push_back(mt::at(k, boundaries[k]));
    points.push_back(mt::at(static_cast<std::uint32_t>(boundaries.size()), frames));
    Bytes cue;
    mt::put_id(cue, "cue ");
    const Bytes body = mt::cue_body(points);
    mt::put_u32(cue, static_cast<std::uint32_t>(body.size()));
    cue.insert(cue.end(), body.begin(), body.end());
    r.raw(cue);
    return r.bytes();
}

// The volume key the card domain lists for this card now.
inline std::string volume_key(ReelClient& c, const AttachedCard& card) {
    auto listing = c.result({{"op", "card.volumes"}});
    for (const auto& v : listing["volumes"])
        if (v.value("device_identifier", "") == card.device().substr(5)) return v.value("key", "");
    return "";
}

// Polls `return.status` until the job is no longer working; its last state.
inline Json wait_capture(ReelClient& c, std::uint32_t job) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        auto state = c.result({{"op", "return.status"}, {"job", job}})["state"];
        if (state.value("status", "") != "working" || std::chrono::steady_clock::now() > deadline) return state;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Captures the card and gives the snapshot's id; empty (and a failure) when it does not end captured.
inline std::string capture(ReelClient& c, const AttachedCard& card) {
    const std::string key = volume_key(c, card);
    auto started = c.result({{"op", "return.capture"}, {"volume", key}})["outcome"];
    if (started.value("status", "") != "started") {
        ADD_FAILURE() << "capture: " << started.dump();
        return "";
    }
    auto state = wait_capture(c, started["job"]);
    if (state.value("status", "") != "captured") {
        ADD_FAILURE() << "capture ended " << state.dump();
        return "";
    }
    return state["snapshot"]["id"];
}

inline Json compare(ReelClient& c, const std::string& before, const std::string& after, std::uint32_t first = 0) {
    return c.result({{"op", "return.compare"}, {"before", before}, {"after", after}, {"first", first}})["outcome"];
}

// The row of `path` (in any ASCII case, as FAT looks names up) on a compared page, or null.
inline Json row_of(const Json& compared, const std::string& path) {
    const auto folded = [](std::string s) {
        for (char& ch : s)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        return s;
    };
    for (const auto& r : compared["comparison"]["rows"])
        if (folded(r.value("path", "")) == folded(path)) return r;
    return Json();
}

// A folder of the test's own with a snapshot store in it, and the cards it
// attached, detached when the test ends (also when it fails).
class ReturnCards : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TESSAL_SNAPSHOT_STORE", (dir_ / "store").c_str(), 1);
        ::unsetenv("TESSAL_CARD_WRITES");
        ::unsetenv("TESSAL_RETURN_FOLDER");
    }
    void TearDown() override {
        cards_.clear();
        ::unsetenv("TESSAL_SNAPSHOT_STORE");
        ::unsetenv("TESSAL_CARD_WRITES");
        ::unsetenv("TESSAL_RETURN_FOLDER");
    }

    std::string image(std::uint32_t serial, const std::string& name = "card.img", std::uint32_t mib = 64) {
        auto made = tessal_testing::make_card_image(dir_ / name, {.serial = serial, .mib = mib});
        EXPECT_TRUE(made) << made.error();
        return made.value_or("");
    }
    void put(const std::string& image, const std::string& name, const Bytes& bytes) {
        auto put = tessal_testing::put_file(image, name, text_of(bytes));
        EXPECT_TRUE(put) << put.error();
    }
    void put(const std::string& image, const std::string& name, const std::string& bytes) {
        auto put = tessal_testing::put_file(image, name, bytes);
        EXPECT_TRUE(put) << put.error();
    }
    // mtools on the image while it is not attached.
    void mtools(const std::vector<std::string>& argv) {
        auto run = tessal_testing::run_program(argv);
        EXPECT_EQ(run.status, 0) << argv[0] << ": " << run.err;
    }
    AttachedCard& attach(const std::string& image, const std::string& name = "") {
        auto attached = AttachedCard::attach(image, {.name = name.empty() ? label() : name});
        if (!attached) throw std::runtime_error(attached.error());
        cards_.push_back(std::move(*attached));
        return cards_.back();
    }
    void detach() { cards_.clear(); }
    // The host's description of the card at the end of its next capture
    // hangs (for the host's budget), so the capture stays working meanwhile.
    // The listing of `return.capture` and the description at the capture's
    // start come first; the third description hangs.
    void hang_capture_end(ReelClient& c, const AttachedCard& card) {
        auto fault = tessal_testing::diskutil({"fault", "info", card.mount_path(), "hang", "--from", "3", "--caller",
                                               std::to_string(c.host().pid())});
        EXPECT_EQ(fault.status, 0) << fault.err;
    }
    // Waits until the capture's last description hangs: the card has been
    // walked and read by then. The stand-in counts the calls in its state.
    static bool capture_hangs(ReelClient& c) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in("/run/tessal-diskutil/state.json");
            const Json state = Json::parse(in, nullptr, false);
            if (!state.is_discarded())
                for (const auto& f : state.value("faults", Json::array()))
                    if (f.value("caller", 0) == c.host().pid() && f.value("calls", 0u) >= 3) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::string label() const { return "RET" + std::to_string(::getpid()); }

    TempFolder dir_;
    std::deque<AttachedCard> cards_;
};

}  // namespace tessal_test::returns
