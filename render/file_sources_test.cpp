/*
 * Tests FileSources with files made by sox, flac and the reel writer. The tests cover lookup by
 * hash only, seeking only on reads that do not follow on, the shape check before the whole-content
 * proof, re-registration forcing a new proof, decoding a reel only within its form, FLAC and AIFF
 * decoding, and errors from malformed files. Each test builds its files in its own temporary
 * directory and compares frames with sox's decoding of the same file.
 */
#include "render/file_sources.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cmath>
#include <limits>

#include "media/testing/audio_fixtures.hpp"
#include "morphagene/write/markers.hpp"
#include "morphagene/write/writer.hpp"
#include "platform/files.hpp"
#include "platform/sha256.hpp"
#include "reel/testing/fixtures.hpp"
#include "render/testing/sources.hpp"

namespace file_sources_test {

namespace {

namespace fx = tessal_media::testing::fixtures;
namespace se = tessal_render::sources::source_error;
namespace mw = tessal_morphagene::write;
using tessal_media::decoding::DecodeError;
using tessal_reel::SourceVersion;
using tessal_render::file_sources::FileSources;
using tessal_render::sources::SourceError;
using tessal_render::testing::float_wav;
using tessal_render::testing::version_of_file;

// Reads once and expects success, and expects that out holds exactly the returned number of frames
// times the channel count. On failure it returns whatever out holds.
std::vector<double> read_all(FileSources& fs, const SourceVersion& v, std::uint64_t start, std::uint64_t count) {
    std::vector<double> out;
    auto n = fs.read(v, start, count, out);
    EXPECT_TRUE(n) << n.error().debug();
    if (n) {
        EXPECT_EQ(out.size(), *n * v.channels);
    }
    return out;
}

// Reduces a read result to its error, or nullopt on success, so that tests can compare errors with
// EXPECT_EQ.
std::optional<SourceError> error_of(const std::expected<std::uint64_t, SourceError>& got) {
    if (got) return std::nullopt;
    return got.error();
}

// Gives the interleaved samples of frames start to start+count. For example, 2 channels, start 100
// and count 100 give elements 200 to 399.
std::vector<double> slice(const std::vector<double>& all, std::uint16_t channels, std::uint64_t start,
                          std::uint64_t count) {
    return {all.begin() + static_cast<std::ptrdiff_t>(start * channels),
            all.begin() + static_cast<std::ptrdiff_t>((start + count) * channels)};
}

class FileSourcesTest : public ::testing::Test {
protected:
    // Runs sox with its null input, the given format options and the given effects. The path is
    // single-quoted for the shell.
    std::filesystem::path sox(const std::string& name, const std::string& format, const std::string& effects) {
        const auto path = dir / name;
        fx::run("sox -D -n " + format + " '" + path.string() + "' " + effects);
        return path;
    }
    fx::TempDir dir;
};

// A file that exists at a path is never used unless it is registered under the version's own hash.
TEST_F(FileSourcesTest, AVersionNeverRegisteredIsUnknownWhateverFileExists) {
    const auto path = sox("a.wav", "-r 48000 -c 2 -b 16", "synth 0.1 sine 440");
    const auto v = version_of_file(path, 1);
    FileSources fs;
    std::vector<double> out;
    EXPECT_EQ(error_of(fs.read(v, 0, 10, out)), SourceError{se::Unknown{}});
    // hash_of(7) is not the version's hash, so the lookup still fails.
    fs.insert(tessal_reel::testing::hash_of(7), path.string());
    EXPECT_EQ(error_of(fs.read(v, 0, 10, out)), SourceError{se::Unknown{}});
    // Failed reads add nothing to out.
    EXPECT_TRUE(out.empty());
}

TEST_F(FileSourcesTest, ReadsThatFollowOnNeverSeekAndOthersDo) {
    const auto path = sox("a.wav", "-r 44100 -c 2 -b 24", "synth 0.5 sine 440 sine 660");
    const auto v = version_of_file(path, 1);
    const auto want = fx::sox_decode(path);
    ASSERT_EQ(want.size(), v.frames * 2);

    FileSources fs;
    fs.insert(v.hash, path.string());
    EXPECT_EQ(read_all(fs, v, 0, 100), slice(want, 2, 0, 100));
    EXPECT_EQ(read_all(fs, v, 100, 100), slice(want, 2, 100, 100));
    EXPECT_EQ(fs.seeks(), 0u);
    // After reads of 0–100 and 100–200 the position is 200, so a read from 50 is the first to
    // seek.
    EXPECT_EQ(read_all(fs, v, 50, 50), slice(want, 2, 50, 50));
    EXPECT_EQ(fs.seeks(), 1u);
    // A read across many decoder blocks.
    EXPECT_EQ(read_all(fs, v, 100, 5'000), slice(want, 2, 100, 5'000));

    // At the last frame: one frame, then nothing, without another seek.
    std::vector<double> out;
    // Only one frame is left from frames−1, so a request for 10 frames returns 1.
    EXPECT_EQ(fs.read(v, v.frames - 1, 10, out), 1u);
    EXPECT_EQ(out, slice(want, 2, v.frames - 1, 1));
    const auto seeks = fs.seeks();
    // The last read left the position at frames, so this read follows on: it returns 0 and does
    // not seek.
    EXPECT_EQ(fs.read(v, v.frames, 10, out), 0u);
    EXPECT_EQ(fs.seeks(), seeks);
    // Here start 0 differs from the position, so this read seeks, but a count of 0 still delivers
    // nothing.
    EXPECT_EQ(fs.read(v, 0, 0, out), 0u);
}

TEST_F(FileSourcesTest, TheFileIsProvenByItsShapeThenItsWholeContentBeforeAnyFrame) {
    const auto path = sox("a.wav", "-r 48000 -c 2 -b 16", "synth 0.2 noise");
    const auto v = version_of_file(path, 1);
    auto with = [&](auto change) {
        SourceVersion w = v;
        change(w);
        return w;
    };
    // Flips one bit of the last hash byte, so the shape is unchanged but the content no longer
    // matches.
    auto wrong_hash = [](SourceVersion& w) { w.hash.bytes[31] ^= 1; };
    struct Case {
        const char* what;
        SourceVersion version;
        SourceError want;
    };
    const Case cases[] = {
        {"another content", with(wrong_hash), {se::ContentChanged{}}},
        // Shape is checked first: a wrong hash is never reached.
        {"one frame short", with([&](SourceVersion& w) { w.frames -= 1; wrong_hash(w); }), {se::Mismatch{}}},
        {"one frame more", with([](SourceVersion& w) { w.frames += 1; }), {se::Mismatch{}}},
        {"another rate", with([](SourceVersion& w) { w.rate = 44'100; }), {se::Mismatch{}}},
        {"another channel count", with([](SourceVersion& w) { w.channels = 1; }), {se::Mismatch{}}},
    };
    // Each case uses a new FileSources, so no decoder proven in an earlier case is reused.
    for (const auto& c : cases) {
        FileSources fs;
        fs.insert(c.version.hash, path.string());
        std::vector<double> out;
        auto got = fs.read(c.version, 0, 10, out);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.want) << c.what;
        // A failed proof hands out no frames at all.
        EXPECT_TRUE(out.empty()) << c.what;
    }
}

TEST_F(FileSourcesTest, RegisteringAgainReopensAndProvesTheFileAgain) {
    const auto first = sox("a.wav", "-r 48000 -c 1 -b 16", "synth 0.2 sine 300");
    const auto v = version_of_file(first, 1);
    FileSources fs;
    fs.insert(v.hash, first.string());
    EXPECT_EQ(read_all(fs, v, 0, 100).size(), 100u);

    // Another file of the same shape under the same digest.
    const auto second = sox("b.wav", "-r 48000 -c 1 -b 16", "synth 0.2 sine 500");
    // Registering again drops the cached decoder. The second file has the same shape but different
    // content, so its digest fails.
    fs.insert(v.hash, second.string());
    std::vector<double> out;
    EXPECT_EQ(error_of(fs.read(v, 100, 10, out)), SourceError{se::ContentChanged{}});
    // The first file is opened and proven anew. Its new decoder starts at 0, so this read from
    // frame 100 seeks.
    fs.insert(v.hash, first.string());
    EXPECT_EQ(read_all(fs, v, 100, 10).size(), 10u);

    // The open file changed under its path after it was proven: only the
    // decoder's own check catches it, at its next step.
    std::filesystem::rename(second, first);
    // The cached decoder is reused without a new digest, so this error comes from the decoder
    // itself when it moves to frame 5000.
    EXPECT_EQ(error_of(fs.read(v, 5'000, 10, out)), SourceError{se::Decode{DecodeError::SourceChanged}});
}

TEST_F(FileSourcesTest, AReelFileIsDecodedOnlyWithinItsForm) {
    // A reel as this host writes it, with bytes that another program left after its form.
    auto markers = *mw::markers::ReelMarkers::create(1'000, {400});
    fx::Bytes bytes;
    // The 2000 float samples are 1000 stereo frames of a half-scale sine.
    std::vector<float> samples(2'000);
    {
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(std::sin(0.01 * i) * 0.5);
        const auto path = dir / "reel.wav";
        auto sink = mw::sink::FileSink::create_new(path, mw::sink::FileSink::small_buffer);
        ASSERT_TRUE(sink);
        auto writer = mw::writer::ReelWriter::begin(std::move(*sink), markers);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->append(samples));
        ASSERT_TRUE(mw::writer::ReelWriter::finish(std::move(*writer)));
        bytes = fx::read_file(path);
        // Adds 33 bytes after the RIFF form, which is how the plain decoder comes to refuse the
        // file.
        fx::append(bytes, fx::Bytes(33, 0x55));
        fx::write_file(path, bytes);
    }
    const auto path = dir / "reel.wav";
    ASSERT_FALSE(tessal_media::decoding::StreamDecoder::open(path.string()));  // the whole file is refused

    SourceVersion v = *SourceVersion::make(tessal_reel::SourceVersionId::issued(1), {}, 48'000, 2, 1'000);
    // The hash covers every byte of the file, including those after the form, even though decoding
    // stops at the form's end.
    v.hash.bytes = tessal_platform::sha256(bytes);
    // Widening float to double is exact, so the comparison can use equality.
    const std::vector<double> want(samples.begin(), samples.end());

    FileSources by_path;
    by_path.insert(v.hash, path.string());
    EXPECT_EQ(read_all(by_path, v, 0, 1'000), want);

    // The handle case opens its own descriptor and passes its ownership to by_handle.
    auto fd = tessal_platform::open_file(path, O_RDONLY);
    ASSERT_TRUE(fd);
    FileSources by_handle;
    by_handle.insert_handle(v.hash, std::move(*fd));
    EXPECT_EQ(read_all(by_handle, v, 0, 1'000), want);
    // The handle stays registered: a later read opens it again from another descriptor.
    EXPECT_EQ(read_all(by_handle, v, 999, 1), slice(want, 2, 999, 1));
}

TEST_F(FileSourcesTest, FlacAndAiffDecodeFromTheirStart) {
    const auto aiff = sox("a.aiff", "-r 48000 -c 2 -b 16", "synth 0.3 sine 440 sine 880");
    // The 96 kHz 24-bit noise file serves only as input to the flac encoder.
    const auto wav = sox("w.wav", "-r 96000 -c 2 -b 24", "synth 0.3 noise");
    const auto flac = dir / "f.flac";
    fx::run("flac -s -f -o '" + flac.string() + "' '" + wav.string() + "'");
    // Neither AIFF nor FLAC is taken by the reel inspector, so both decode from their start with
    // no bound.
    for (const auto& path : {aiff, flac}) {
        const auto v = version_of_file(path, 1);
        FileSources fs;
        fs.insert(v.hash, path.string());
        EXPECT_EQ(read_all(fs, v, 0, v.frames), fx::sox_decode(path)) << path;
    }
}

TEST_F(FileSourcesTest, SourcesThatLieGiveSourceErrors) {
    const std::uint32_t frames = 2'000;
    std::vector<float> nan_samples(2 * frames, 0.25f);
    // Puts a NaN in the right channel of frame 1500.
    nan_samples[2 * 1'500 + 1] = std::numeric_limits<float>::quiet_NaN();
    fx::Bytes cut = fx::wave16(2, 48'000, frames);
    // At 2 channels of 16 bits, each frame is 4 bytes, so cutting 400 bytes removes the last 100
    // frames.
    cut.resize(cut.size() - 400);  // the header still announces every frame
    fx::Bytes hostile = fx::riff("WAVE", fx::le_chunk("fmt ", fx::Bytes(16, 0xff)));

    struct Case {
        const char* what;
        fx::Bytes bytes;
        std::uint32_t rate;
        std::uint16_t channels;
        std::uint64_t frames;
        SourceError want;
    };
    const Case cases[] = {
        {"a NaN sample", float_wav(2, 48'000, nan_samples), 48'000, 2, frames, {se::Decode{DecodeError::NonFinite}}},
        {"cut short of its header", cut, 48'000, 2, frames, {se::Decode{DecodeError::Truncated}}},
        {"a hostile format chunk", hostile, 48'000, 2, frames, {se::Decode{DecodeError::Unsupported}}},
        {"shorter than its version", fx::wave16(2, 48'000, frames), 48'000, 2, frames + 1, {se::Mismatch{}}},
    };
    for (const auto& c : cases) {
        const auto path = dir / "lie.wav";
        fx::write_file(path, c.bytes);
        SourceVersion v = *SourceVersion::make(tessal_reel::SourceVersionId::issued(1), {}, c.rate, c.channels,
                                               c.frames);
        // The hash matches the bytes, so every case fails on decoding or shape and never on
        // content.
        v.hash.bytes = tessal_platform::sha256(c.bytes);
        FileSources fs;
        fs.insert(v.hash, path.string());
        std::vector<double> out;
        std::expected<std::uint64_t, SourceError> got = 0u;
        // Reads 1000 frames at a time until an error, a read of 0 frames, or the end of the
        // frames, so that an error anywhere in the file comes out.
        for (std::uint64_t at = 0; got && at < c.frames; at += *got) {
            got = fs.read(v, at, 1'000, out);
            if (got && *got == 0) break;
        }
        // Reading the whole file without an error fails this case.
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.want) << c.what << ": " << got.error().debug();
    }
}

}  // namespace

}  // namespace file_sources_test
