// A plan over real files made by sox and flac, rendered and published, then
// checked with soxi, a RIFF walk of our own and the sources' own samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/derivative/sinc.hpp"
#include "media/derivative/velmar.hpp"
#include "media/testing/audio_fixtures.hpp"
#include "platform/sha256.hpp"
#include "reel/compile.hpp"
#include "reel/testing/fixtures.hpp"
#include "render/file_sources.hpp"
#include "render/profile.hpp"
#include "render/run.hpp"
#include "render/testing/publish.hpp"
#include "render/testing/sources.hpp"

namespace publish_test {

namespace {

namespace fs = std::filesystem;
namespace fx = tessal_media::testing::fixtures;
using namespace tessal_reel::testing;
using tessal_render::file_sources::FileSources;
using tessal_render::testing::render_and_publish;
using tessal_render::testing::version_of_file;

// Runs soxi with one flag on the file and strips trailing newlines, so results compare as bare
// values such as "48000". stderr is discarded, so a failed run yields an empty or partial string.
std::string soxi(const std::string& flag, const fs::path& file) {
    std::string out = fx::run_output("soxi " + flag + " '" + file.string() + "' 2>/dev/null");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Reads a little-endian 32-bit value at byte offset at. The top byte is widened to uint32_t before
// its 24-bit shift, so it is not shifted into the sign of an int.
std::uint32_t le32(const fx::Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

// The chunks of a RIFF/WAVE file: identifier, body offset and size.
struct Chunk {
    std::string id;
    // Offset of the chunk's body, just past its 8-byte id-and-size header.
    std::size_t body;
    // Body size as stored, without any pad byte.
    std::uint32_t size;
};

// Walks the chunks after the 12-byte RIFF/WAVE header, adding a pad byte after odd-sized bodies: a
// 5-byte chunk at offset 12 puts the next chunk at 12 + 8 + 5 + 1 = 26. The RIFF size field must
// equal the file size minus 8.
std::vector<Chunk> chunks_of(const fx::Bytes& file) {
    std::vector<Chunk> out;
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    EXPECT_EQ(le32(file, 4) + 8u, file.size());
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::uint32_t size = le32(file, at + 4);
        out.push_back({std::string(file.begin() + at, file.begin() + at + 4), at + 8, size});
        at += 8 + size + (size & 1);
    }
    return out;
}

TEST(Publish, APlanOverRealFilesBecomesAVerifiedReel) {
    fx::TempDir dir;
    const auto s44 = dir / "sine44.wav";
    const auto w96 = dir / "noise96.wav";
    const auto f96 = dir / "noise96.flac";
    const auto aiff = dir / "tone.aiff";
    const auto f48 = dir / "float48.wav";
    // The sources cover a 44.1 kHz 24-bit WAV, a 96 kHz FLAC encoded from a WAV, a 48 kHz mono
    // AIFF and a 48 kHz 32-bit float WAV. -D turns off sox's dithering, so the generated samples
    // can be compared exactly.
    ASSERT_TRUE(fx::run("sox -D -n -r 44100 -c 2 -b 24 '" + s44.string() + "' synth 2 sine 1000 gain -6"));
    ASSERT_TRUE(fx::run("sox -D -n -r 96000 -c 2 -b 24 '" + w96.string() + "' synth 1 pinknoise gain -12"));
    ASSERT_TRUE(fx::run("flac -s -f -o '" + f96.string() + "' '" + w96.string() + "'"));
    ASSERT_TRUE(fx::run("sox -D -n -r 48000 -c 1 -b 16 '" + aiff.string() + "' synth 0.5 sine 440 gain -3"));
    ASSERT_TRUE(fx::run("sox -D -n -r 48000 -c 2 -e floating-point -b 32 '" + f48.string() +
                        "' synth 1 whitenoise gain -8"));

    const auto v44 = version_of_file(s44, 1);
    const auto v96 = version_of_file(f96, 2);
    const auto vaiff = version_of_file(aiff, 3);
    const auto v48 = version_of_file(f48, 4);
    FileSources sources;
    // Each version's hash maps to its file, so the renderer finds sources by hash. The 96 kHz
    // version points at the FLAC, not at the WAV it was encoded from.
    for (auto [v, path] : {std::pair{v44, s44}, {v96, f96}, {vaiff, aiff}, {v48, f48}}) sources.insert(v.hash, path);

    auto plan = tessal_reel::compile::compile(
        revision_of({
            splice_of(1, {src(v44, 0, 88'200)}),                       // 96,000 frames, converted
            splice_of(2, {src(v96, 0, 96'000, -300)}),                 // 48,000 frames, converted with gain
            splice_of(3, {src(vaiff, 0, 24'000)}),                     // mono, passed through
            splice_of(4, {src(v48, 0, 48'000)}),                       // passed through unchanged
            splice_of(5, {src(v48, 1'000, 11'000, -600, fade(2'000, tessal_reel::FadeCurve::QuarterSine),
                              fade(3'000))}),
            splice_of(6, {sil(5'000)}),
        }),
        tessal_render::profile::mg204_target());
    ASSERT_TRUE(plan);
    const auto& p = **plan;
    // 96,000 + 48,000 + 24,000 + 48,000 + 10,000 + 5,000 = 231,000 output frames at 48 kHz.
    ASSERT_EQ(p.frames(), 231'000u);

    const auto out = dir / "mg1.wav";
    auto published = render_and_publish(p, sources, out);
    ASSERT_TRUE(published) << published.error().debug();
    EXPECT_FALSE(published->left_over);
    const fx::Bytes file = fx::read_file(out);

    // What other tools read.
    EXPECT_EQ(soxi("-r", out), "48000");
    EXPECT_EQ(soxi("-c", out), "2");
    EXPECT_EQ(soxi("-b", out), "32");
    EXPECT_EQ(soxi("-e", out), "Floating Point PCM");
    EXPECT_EQ(soxi("-s", out), "231000");
    // sha256sum's output starts with the 64 hex digits of the digest, compared here with the
    // digest computed over the same bytes.
    EXPECT_EQ(fx::run_output("sha256sum '" + out.string() + "'").substr(0, 64),
              tessal_platform::to_hex(tessal_platform::sha256(file)));

    // The receipt.
    const auto& r = published->receipt;
    EXPECT_EQ(r.format, "tessal.render-receipt/1");
    EXPECT_EQ(r.plan_digest, tessal_platform::to_hex(p.plan_digest()));
    EXPECT_EQ(r.audio_digest, tessal_platform::to_hex(p.audio_digest()));
    EXPECT_EQ(r.renderer, "tessal-render-v1");
    EXPECT_EQ(r.source_profile, "velmar-5.0.1-aligned1-bh2-ratio512-cubic64-cutoff095-v2");
    EXPECT_EQ(r.writer_profile, "mg204-reel-w1");
    // Expected here because splices 1 and 2 change rate.
    EXPECT_TRUE(r.converted);
    EXPECT_EQ(r.file_sha256, tessal_platform::to_hex(tessal_platform::sha256(file)));
    EXPECT_EQ(r.file_bytes, file.size());
    EXPECT_EQ(r.frames, 231'000u);
    EXPECT_EQ(r.splices, 6u);
    EXPECT_FALSE(r.first_over_frame);
    EXPECT_EQ(r.over_samples, 0u);
    EXPECT_FALSE(r.overs_present);
    EXPECT_EQ(r.peak_note, "tessal-render-v1 measures sample peaks only; a true-peak meter needs an oversampling "
                           "filter of its own, which the lifted media subset does not carry");

    // The cue points lie at the splice starts, and one at the end.
    const auto chunks = chunks_of(file);
    const auto data = std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.id == "data"; });
    const auto cue = std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.id == "cue "; });
    ASSERT_NE(data, chunks.end());
    ASSERT_NE(cue, chunks.end());
    // 231,000 stereo frames of 4-byte floats, 8 bytes per frame.
    ASSERT_EQ(data->size, 231'000u * 8);
    std::vector<std::uint32_t> points;
    // The cue body starts with a point count, followed by 24-byte points. The field at offset 20
    // in each point is its sample offset.
    for (std::uint32_t k = 0; k < le32(file, cue->body); ++k) points.push_back(le32(file, cue->body + 4 + 24 * k + 20));
    std::vector<std::uint32_t> starts;
    // Every splice start but the first, which is always 0, gets a cue point, plus one at the
    // reel's end.
    for (std::size_t k = 1; k < p.splices().size(); ++k) starts.push_back(static_cast<std::uint32_t>(p.splices()[k].start));
    starts.push_back(231'000);
    EXPECT_EQ(points, starts);
    // Running sums of the splice lengths: 96,000, then +48,000, +24,000, +48,000, +10,000 and
    // +5,000.
    EXPECT_EQ(starts, (std::vector<std::uint32_t>{96'000, 144'000, 168'000, 216'000, 226'000, 231'000}));

    std::vector<float> rendered(2 * 231'000);
    std::memcpy(rendered.data(), file.data() + data->body, data->size);
    // Channel c of an output frame, read from the interleaved left/right pairs.
    auto at = [&](std::uint64_t frame, int c) { return rendered[2 * frame + c]; };
    float peak = 0.0f;
    for (float x : rendered) peak = std::max(peak, std::abs(x));
    // The receipt's peak must equal the largest absolute sample in the file exactly.
    EXPECT_EQ(r.sample_peak, peak);

    // Passed through: the sources' own samples as 32-bit floats.
    const auto tone = fx::sox_decode(aiff);
    const auto noise = fx::sox_decode(f48);
    // Splice 3, frames 144,000 to 167,999, carries the mono tone on both channels.
    for (std::uint64_t m = 0; m < 24'000; ++m) {
        ASSERT_EQ(at(144'000 + m, 0), static_cast<float>(tone[m])) << m;
        ASSERT_EQ(at(144'000 + m, 1), static_cast<float>(tone[m])) << m;
    }
    // Splice 4, from frame 168,000, carries the 48 kHz float source sample for sample.
    for (std::uint64_t m = 0; m < 48'000; ++m)
        for (int c = 0; c < 2; ++c) ASSERT_EQ(at(168'000 + m, c), static_cast<float>(noise[2 * m + c])) << m;

    // Gain, then fades, by their formulas.
    const double g = std::pow(10.0, -600 / 2000.0);
    // Ramps built the way SourceRender builds them for a 10,000-frame run with a 2,000-frame
    // quarter-sine head and a 3,000-frame tail, whose curve is taken as linear.
    const tessal_render::run::Ramp head{10'000, 2'000, 0, tessal_reel::FadeCurve::QuarterSine};
    const tessal_render::run::Ramp tail{10'000, 0, 3'000, tessal_reel::FadeCurve::Linear};
    for (std::uint64_t m = 0; m < 10'000; ++m) {
        for (int c = 0; c < 2; ++c) {
            const double s = noise[2 * (1'000 + m) + c];
            // The product is formed in the same order as pass_through, gain times sample then
            // times fade, so the float results match exactly.
            ASSERT_EQ(at(216'000 + m, c), static_cast<float>((g * s) * tessal_render::run::fade(head, tail, m))) << m;
        }
    }
    // The head starts at exactly 0, and the tail reaches exactly 0 on the run's last frame,
    // 225,999.
    EXPECT_EQ(at(216'000, 0), 0.0f);
    EXPECT_EQ(at(225'999, 1), 0.0f);
    // Splice 6 is silence to the end of the reel.
    for (std::uint64_t m = 226'000; m < 231'000; ++m) ASSERT_EQ(at(m, 0), 0.0f);

    // The 1 kHz sine from 44.1 kHz lines up with the same sine made at
    // 48 kHz, as closely as the converter's own tests demand.
    const auto sine48 = dir / "sine48.f64";
    ASSERT_TRUE(fx::run("sox -D -n -r 48000 -c 2 -t f64 '" + sine48.string() + "' synth 2 sine 1000 gain -6"));
    const fx::Bytes raw = fx::read_file(sine48);
    std::vector<double> want(raw.size() / 8);
    std::memcpy(want.data(), raw.data(), raw.size());
    ASSERT_EQ(want.size(), 2u * 96'000);
    // 48,000/44,100 reduced by their gcd of 300 gives up 160, down 147. The comparison leaves out
    // sinc_len frames at each end of the 96,000-frame splice.
    const std::uint64_t margin =
        tessal_media::derivative::sinc::SincStage::create(160, 147, 2, 88'200)->sinc_len();
    double worst = 0.0;
    for (std::uint64_t m = margin; m + margin < 96'000; ++m)
        for (int c = 0; c < 2; ++c) worst = std::max(worst, std::abs(at(m, c) - want[2 * m + c]));
    // The worst error, taken relative to 0.5 (about the -6 dB amplitude), must be below -120 dB.
    EXPECT_LT(20 * std::log10(worst / 0.5), -120.0);

    // The FLAC at 96 kHz: exactly the sinc stage over its decoded samples with the gain applied.
    auto flac_samples = fx::sox_decode(f96);
    // convert applies gain before conversion, so the reference scales the decoded samples first.
    const double g3 = std::pow(10.0, -300 / 2000.0);
    for (double& s : flac_samples) s *= g3;
    // 96 kHz to 48 kHz reduces to up 1, down 2. The loop feeds the same 1,024-frame blocks that
    // convert reads. Once fed reaches 96,000 it keeps calling process with an empty span until
    // every output frame is delivered.
    auto stage = tessal_media::derivative::sinc::SincStage::create(1, 2, 2, 96'000);
    std::vector<double> converted;
    for (std::uint64_t fed = 0; stage->delivered() < stage->output_frames();) {
        const std::uint64_t n = std::min<std::uint64_t>(1'024, 96'000 - fed);
        auto got = stage->process(std::span(flac_samples).subspan(2 * fed, 2 * n));
        converted.insert(converted.end(), got->begin(), got->end());
        fed += n;
    }
    ASSERT_EQ(converted.size(), 2u * 48'000);
    for (std::uint64_t m = 0; m < 48'000; ++m)
        for (int c = 0; c < 2; ++c) ASSERT_EQ(at(96'000 + m, c), static_cast<float>(converted[2 * m + c])) << m;

    // Nothing else was left in the folder.
    std::vector<std::string> names;
    // Publishing must leave only the output file beside the inputs and the reference sine.
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"float48.wav", "mg1.wav", "noise96.flac", "noise96.wav",
                                               "sine44.wav", "sine48.f64", "tone.aiff"}));
}

}  // namespace

}  // namespace publish_test
