/*
 * Tests assess_open through the fixture helpers facts_of and verdict_of, on files built by
 * noise_file, float_wave or the flac tool. Digests are compared with outside tools, measurements
 * with hand-worked numbers, and refusals with exact FileVerdict triples. Stage hooks rewrite,
 * backdate or replace the file partway through, to check that each such change is refused.
 * HardwareFit and notes_of are also checked directly.
 */
#include "store/sources/scan.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "store/sources/testing/fixture.hpp"

namespace tessal_store::sources::sources_scan_test {
namespace {

namespace fx = tessal_media::testing::fixtures;
using namespace testing;
using Kind = FileVerdict::Kind;
using Reason = FileVerdict::Reason;

// Both digests agree with independent tools for every sample encoding read.
TEST(Assess, DigestsMatchIndependentTools) {
    TempDir dir;
    // One generated file per sample encoding; `encoding` is extra option text for noise_file, and
    // float_data is passed on to python_decoded_digest.
    struct Case {
        const char* name;
        std::uint32_t rate;
        unsigned channels, bits;
        const char* encoding;
        bool float_data;
    };
    const Case cases[] = {
        {"u8.wav", 22'050, 1, 8, "", false},
        {"s16.wav", 44'100, 2, 16, "", false},
        {"s24.wav", 48'000, 2, 24, "", false},
        {"s24-six.wav", 48'000, 6, 24, "", false},
        {"f32.wav", 48'000, 2, 32, "-e floating-point", true},
        {"f64.wav", 32'000, 1, 64, "-e floating-point", true},
        {"s16.aiff", 44'100, 2, 16, "", false},
        {"s24.aiff", 96'000, 1, 24, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The 0.25 here matches the rate / 4 frames checked below, e.g. 22'050 / 4 = 5'512 in
        // integer division.
        const auto path = noise_file(dir, c.name, c.rate, c.channels, c.bits, 0.25, c.encoding);
        const SourceFacts facts = facts_of(path);
        EXPECT_EQ(facts.file_sha256.to_hex(), sha256sum(path));
        EXPECT_EQ(facts.decoded_audio_sha256.to_hex(), python_decoded_digest(path, c.rate, c.channels, c.float_data));
        EXPECT_EQ(facts.frames, c.rate / 4);
        EXPECT_EQ(facts.rate, c.rate);
        EXPECT_EQ(facts.channels, c.channels);
        EXPECT_EQ(facts.file_bytes, std::filesystem::file_size(path));
        EXPECT_EQ(facts.format.bits_per_sample, c.bits);
        // These headers state their frame counts, so nothing is counted by decoding.
        EXPECT_FALSE(facts.frames_counted);
        // No trailing bytes, so no fallback note.
        EXPECT_TRUE(facts.notes.empty());
    }
    for (unsigned bits : {16u, 24u}) {
        SCOPED_TRACE(bits);
        // The same generator feeds the flac encoder, so both containers hold identical samples.
        const auto wav = noise_file(dir, "for-flac-" + std::to_string(bits) + ".wav", 44'100, 2, bits, 0.5);
        const auto flac = dir / ("s" + std::to_string(bits) + ".flac");
        ASSERT_TRUE(fx::run("flac -s -f -o " + quoted(flac) + " " + quoted(wav)));
        const SourceFacts facts = facts_of(flac);
        EXPECT_EQ(facts.file_sha256.to_hex(), sha256sum(flac));
        EXPECT_EQ(facts.decoded_audio_sha256.to_hex(), python_decoded_digest(flac, 44'100, 2, false));
        // The same audio in another container decodes to the same digest.
        EXPECT_EQ(facts.decoded_audio_sha256, facts_of(wav).decoded_audio_sha256);
        EXPECT_EQ(facts.format.container, tessal_media::inspection::ContainerKind::Flac);
    }
}

TEST(Assess, MeasuresPeakOversAndDcOffset) {
    TempDir dir;
    const auto path = dir / "measured.wav";
    // Left: 0.5, 0.25, -0.75 (mean 0); right: -1.5, 2.0, 0.0 (mean 1/6).
    fx::write_file(path, float_wave(2, 48'000, {0.5f, -1.5f, 0.25f, 2.0f, -0.75f, 0.0f}));
    // Overs are the samples beyond full scale, -1.5 and 2.0; the first is frame 0's right channel,
    // so first_over is 0, and the peak is the largest magnitude, 2.0.
    const SourceFacts facts = facts_of(path);
    EXPECT_EQ(facts.frames, 3u);
    EXPECT_EQ(facts.peak, 2.0);
    EXPECT_EQ(facts.over_count, 2u);
    EXPECT_EQ(facts.first_over, 0u);
    // The expected offset is the right channel's mean, 0.5 / 3, not the mean of all six samples,
    // 0.5 / 6.
    EXPECT_DOUBLE_EQ(facts.dc_offset, 0.5 / 3.0);
    // 48'000 Hz stereo float matches the module, so there are no mismatches.
    EXPECT_EQ(facts.recognition, Recognition::HardwareCompatible);
    EXPECT_FALSE(facts.fit.has_value());

    const auto quiet = dir / "quiet.wav";
    fx::write_file(quiet, float_wave(1, 48'000, {0.1f, -0.3f, 1.0f, -0.2f}));
    const SourceFacts q = facts_of(quiet);
    EXPECT_EQ(q.over_count, 0u);
    EXPECT_FALSE(q.first_over.has_value());
    // A sample of exactly 1.0 sets the peak but is not an over.
    EXPECT_EQ(q.peak, 1.0);
    // The expected value widens the stored floats to double, so it follows the sample values as
    // written to the file rather than the decimal literals.
    EXPECT_DOUBLE_EQ(q.dc_offset, (double{0.1f} + double{-0.3f} + 1.0 + double{-0.2f}) / 4.0);
}

TEST(Assess, FirstOverIsTheFrameOfTheFirstLoudSample) {
    TempDir dir;
    const auto path = dir / "late.wav";
    // 3000 interleaved stereo frames, all at 0.25, which stays under full scale.
    std::vector<float> samples(2 * 3000, 0.25f);
    samples[2 * 2500 + 1] = -1.25f;  // right channel of frame 2,500, in the third decoded block
    // Left channel of frame 2900; its larger magnitude sets the peak, while the earlier over at
    // frame 2500 sets first_over.
    samples[2 * 2900] = 1.5f;
    fx::write_file(path, float_wave(2, 48'000, samples));
    const SourceFacts facts = facts_of(path);
    EXPECT_EQ(facts.over_count, 2u);
    // first_over counts frames, not samples: the first over is interleaved sample 5001 but frame
    // 2500.
    EXPECT_EQ(facts.first_over, 2500u);
    EXPECT_EQ(facts.peak, 1.5);
}

TEST(Assess, JudgesTheModuleFormat) {
    TempDir dir;
    const auto reel_like = noise_file(dir, "48k.wav", 48'000, 2, 32, 0.1, "-e floating-point");
    const SourceFacts hardware = facts_of(reel_like);
    EXPECT_EQ(hardware.recognition, Recognition::HardwareCompatible);
    EXPECT_FALSE(hardware.fit.has_value());

    // Only the rate differs from the module's 48'000, so a single Rate mismatch is listed.
    const auto slower = noise_file(dir, "44k.wav", 44'100, 2, 32, 0.1, "-e floating-point");
    const SourceFacts editable = facts_of(slower);
    EXPECT_EQ(editable.recognition, Recognition::Editable);
    ASSERT_TRUE(editable.fit.has_value());
    EXPECT_EQ(editable.fit->mismatches, (std::vector<Mismatch>{{Mismatch::Rate{44'100, 48'000}}}));

    const auto mono = noise_file(dir, "mono16.wav", 48'000, 1, 16, 0.1);
    const SourceFacts m = facts_of(mono);
    EXPECT_EQ(m.shape, ChannelShape::of(1));
    ASSERT_TRUE(m.fit.has_value());
    // Mono 16-bit integer gives two mismatches, channels before sample format.
    EXPECT_EQ(m.fit->mismatches, (std::vector<Mismatch>{{Mismatch::Channels{ChannelShape::of(1), 1}},
                                                         {Mismatch::SampleFormat{false, 16}}}));
}

TEST(HardwareFit, ListsEveryDifferenceInOrder) {
    const SampleFormat float32{std::nullopt, 32, 32, true, tessal_media::inspection::ContainerKind::Wave};
    const SampleFormat float64{std::nullopt, 64, 64, true, tessal_media::inspection::ContainerKind::Wave};
    const ModuleFormat module = ModuleFormat::reel();
    // Exactly 8'388'608 frames in the module's format still fits.
    EXPECT_FALSE(HardwareFit::of(float32, 48'000, 2, 8'388'608, module).has_value());
    // Every field off at once, with one frame over the limit, lists all four kinds in the order
    // rate, channels, format, length.
    auto all = HardwareFit::of(float64, 96'000, 6, 8'388'609, module);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->mismatches,
              (std::vector<Mismatch>{{Mismatch::Rate{96'000, 48'000}},
                                     {Mismatch::Channels{ChannelShape::of(6), 6}},
                                     {Mismatch::SampleFormat{true, 64}},
                                     {Mismatch::Length{8'388'609, 8'388'608}}}));
}

// A header that states 0 frames: nothing is decoded, and the digest covers
// the prefix and the zero frame count only.
TEST(Assess, ZeroFramesAreEmpty) {
    TempDir dir;
    const auto path = dir / "empty.wav";
    // Stereo at 48'000 with no samples gives a header stating zero frames.
    fx::write_file(path, float_wave(2, 48'000, {}));
    const SourceFacts facts = facts_of(path);
    EXPECT_EQ(facts.frames, 0u);
    EXPECT_EQ(facts.recognition, Recognition::Empty);
    EXPECT_EQ(facts.dc_offset, 0.0);
    EXPECT_EQ(facts.peak, 0.0);
    // The digest input begins with this tag followed by a NUL byte.
    std::string expected("tessal.decoded-audio/1", 22);
    expected.push_back('\0');
    // Explicit lengths keep the embedded NUL bytes, which would otherwise end each literal early.
    expected += std::string("\x80\xBB\x00\x00", 4) + std::string("\x02\x00", 2) + std::string(8, '\0');
    EXPECT_EQ(facts.decoded_audio_sha256.bytes, tessal_platform::sha256(expected));
}

// A WAV file with bytes after its RIFF end is read up to that end, with one note.
TEST(Assess, BytesAfterTheRiffEndAreNoted) {
    TempDir dir;
    std::vector<float> samples;
    // 2100 stereo frames of a sine, so the samples are not all equal.
    for (int i = 0; i < 2 * 2100; ++i) samples.push_back(static_cast<float>(std::sin(i * 0.01)));
    const Bytes clean = float_wave(2, 48'000, samples);
    const auto clean_path = dir / "clean.wav";
    fx::write_file(clean_path, clean);

    Bytes longer = clean;
    // 37 bytes appended after what the RIFF header declares.
    fx::append(longer, Bytes(37, 0xAB));
    const auto path = dir / "longer.wav";
    fx::write_file(path, longer);
    const SourceFacts facts = facts_of(path);
    EXPECT_EQ(facts.frames, 2100u);
    // The note pairs the RIFF declared end, equal to the clean file's size, with the real file
    // size.
    EXPECT_EQ(facts.notes, (std::vector<Note>{{clean.size(), longer.size()}}));
    EXPECT_EQ(facts.file_bytes, longer.size());
    // The file digest covers the appended bytes too, while the decoded digest below still matches
    // the clean file.
    EXPECT_EQ(facts.file_sha256.to_hex(), sha256sum(path));
    EXPECT_EQ(facts.decoded_audio_sha256, facts_of(clean_path).decoded_audio_sha256);
    EXPECT_EQ(facts.recognition, Recognition::HardwareCompatible);
}

TEST(Assess, RefusesWhatItCannotRead) {
    TempDir dir;
    const Bytes good = float_wave(2, 48'000, {0.1f, 0.2f, 0.3f, 0.4f});
    // Copies the good file with one byte changed.
    auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    // The data chunk's samples start at byte 44.
    Bytes infinite = good;
    // Overwrites the second sample, four bytes after the first at 44, with a bit pattern the case
    // expects to be refused as NonFinite.
    tessal_morphagene::testing::set_u32(infinite, 48, 0x7F800000);
    Bytes short_riff = good;
    // Stays at Recognized: the fallback is tried, but the walk finds the file shorter than
    // declared, so the second whole-file read's error is the verdict.
    short_riff.resize(good.size() - 4);  // the RIFF and data sizes now reach past the end
    Bytes bad_align_longer = with(32, 7);
    // Eight appended bytes make the fallback run, and the read cut at the declared end still
    // refuses the block align, so the verdict matches the case without them.
    fx::append(bad_align_longer, Bytes(8, 0));
    // Unsupported is neither Malformed nor Truncated, so no fallback is tried.
    Bytes adpcm = with(20, 2);
    struct Case {
        const char* name;
        Bytes bytes;
        FileVerdict verdict;
    };
    const std::vector<Case> cases = {
        {"not finite", infinite, {Kind::Damaged, Recognition::HeaderRead, Reason::NonFinite}},
        {"cut short", short_riff, {Kind::Damaged, Recognition::Recognized, Reason::Truncated}},
        {"bad block align", with(32, 7), {Kind::Damaged, Recognition::Recognized, Reason::Malformed}},
        {"bad block align, bytes after the end", bad_align_longer,
         {Kind::Damaged, Recognition::Recognized, Reason::Malformed}},
        {"compressed WAV", adpcm, {Kind::Unsupported, Recognition::Recognized, Reason::UnsupportedEncoding}},
        {"nine bytes", Bytes{0x13, 0x99, 0x02, 0x5A, 0xEE, 0x41, 0x00, 0x7C, 0xB0},
         {Kind::Unsupported, std::nullopt, Reason::NotAudio}},
        {"empty", Bytes{}, {Kind::Unsupported, std::nullopt, Reason::NotAudio}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "case.wav";
        // One path is reused for every case, and the old file is removed before each write.
        std::filesystem::remove(path);
        fx::write_file(path, c.bytes);
        // verdict_of runs a second time only to print the verdict on failure.
        EXPECT_EQ(verdict_of(path), c.verdict) << verdict_of(path).debug();
    }
    // A missing path and a directory are refused before any audio is read, with no recognition.
    EXPECT_EQ(verdict_of(dir / "absent.wav"), (FileVerdict{Kind::Unreadable, std::nullopt, Reason::Missing}));
    EXPECT_EQ(verdict_of(dir.path()), (FileVerdict{Kind::Unreadable, std::nullopt, Reason::NotRegularFile}));
}

TEST(Assess, ACorruptFlacFrameIsDamaged) {
    TempDir dir;
    const auto wav = noise_file(dir, "src.wav", 44'100, 2, 16, 0.5);
    const auto flac = dir / "src.flac";
    ASSERT_TRUE(fx::run("flac -s -f -o " + quoted(flac) + " " + quoted(wav)));
    Bytes bytes = fx::read_file(flac);
    // Sixteen bytes in the middle are flipped; the header still reads, so the damage is found
    // during the decode, at HeaderRead.
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 16; ++i) bytes[i] ^= 0x5A;
    fx::write_file(flac, bytes);
    const FileVerdict verdict = verdict_of(flac);
    EXPECT_EQ(verdict.kind, Kind::Damaged) << verdict.debug();
    EXPECT_EQ(verdict.recognition, Recognition::HeaderRead);
}

// A file that changes while it is read is never taken for its old or its new
// content: the hook runs between the reads and the unchanged checks.
TEST(Assess, AFileChangedWhileReadIsRefused) {
    TempDir dir;
    const auto path = noise_file(dir, "moving.wav", 48'000, 2, 16, 0.2);
    const Bytes original = fx::read_file(path);
    const FileVerdict changed{Kind::Changed, Recognition::HeaderRead, Reason::ChangedWhileRead};

    auto rewrite = [&](scan::Stage when) {
        // `when` is captured by value because the outer call has returned by the time the hook
        // runs; the rest refers to locals of the test body, which outlive every hook.
        return [&, when](scan::Stage stage) {
            // Any other stage passes without touching the file.
            if (stage != when) return;
            Bytes other = original;
            // Two extra bytes, so both size and content differ from what was opened.
            fx::append(other, Bytes(2, 0));
            fx::write_file(path, other);
        };
    };
    // A rewrite right after hashing is caught by the first unchanged check.
    EXPECT_EQ(verdict_of(path, rewrite(scan::Stage::Hashed)), changed);
    fx::write_file(path, original);
    // A rewrite after decoding is caught by the second check.
    EXPECT_EQ(verdict_of(path, rewrite(scan::Stage::Decoded)), changed);

    fx::write_file(path, original);
    // This hook only calls backdate after decoding, and the result is still Changed.
    EXPECT_EQ(verdict_of(path, [&](scan::Stage stage) {
                  if (stage == scan::Stage::Decoded) backdate(path);
              }),
              changed);

    // Replaced by another file under the same name: the path no longer names the open file.
    fx::write_file(path, original);
    // The new file holds identical bytes, so only the file's identity differs, not its content.
    EXPECT_EQ(verdict_of(path,
                         [&](scan::Stage stage) {
                             if (stage != scan::Stage::Hashed) return;
                             fx::write_file(dir / "swap.wav", original);
                             std::filesystem::rename(dir / "swap.wav", path);
                         }),
              changed);
    fx::write_file(path, original);
    // With the original restored and no hook, the file assesses without throwing.
    EXPECT_NO_THROW(facts_of(path));
}

TEST(NotesOf, OneNoteOnlyWhenTheFallbackWasUsed) {
    EXPECT_TRUE(scan::notes_of(false, 10, 20).empty());
    EXPECT_EQ(scan::notes_of(true, 10, 20), (std::vector<Note>{{10, 20}}));
}

}  // namespace
}  // namespace tessal_store::sources::sources_scan_test
