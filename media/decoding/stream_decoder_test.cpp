#include "media/decoding/stream_decoder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "media/testing/audio_fixtures.hpp"

namespace {

using namespace tessal_media::decoding;
using namespace tessal_media::testing::fixtures;
using tessal_media::inspection::ContainerKind;

struct Decoded {
    std::vector<double> samples;
    std::uint64_t blocks = 0;
    std::optional<DecodeError> error;  // the failure that ended the decoding, if any
};

// Reads blocks until the end or a failure, checking that blocks follow on.
Decoded decode_rest(StreamDecoder& d) {
    Decoded out;
    std::uint64_t next = d.position();
    const unsigned channels = d.properties().channels;
    while (true) {
        auto block = d.next_block();
        if (!block) {
            out.error = block.error();
            return out;
        }
        if (!*block) return out;
        EXPECT_EQ((*block)->first_frame, next);
        EXPECT_GE((*block)->frames, 1u);
        EXPECT_LE((*block)->frames, 1'024u);
        EXPECT_EQ((*block)->samples.size(), (*block)->frames * channels);
        next += (*block)->frames;
        ++out.blocks;
        out.samples.insert(out.samples.end(), (*block)->samples.begin(), (*block)->samples.end());
    }
}

Decoded decode_file(const std::filesystem::path& path) {
    auto d = StreamDecoder::open(path.string());
    EXPECT_TRUE(d) << path << ": " << (d ? "" : text(d.error()));
    if (!d) return {};
    return decode_rest(*d);
}

// flac -d to a WAV, read back by sox: the reference samples of a FLAC file.
std::vector<double> flac_reference(const std::filesystem::path& flac) {
    const auto wav = flac.string() + ".ref.wav";
    run("flac -d -s -f -o '" + wav + "' '" + flac.string() + "'");
    return sox_decode(wav);
}

void expect_same(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << what << " at sample " << i;
}

class Decoder : public ::testing::Test {
protected:
    std::string p(const std::string& name) const { return (dir / name).string(); }
    TempDir dir;
};

TEST_F(Decoder, PcmFilesMatchSox) {
    struct Case {
        const char* name;
        const char* sox_format;  // sox output options
    };
    const Case cases[] = {
        {"u8.wav", "-r 8000 -c 1 -b 8 -e unsigned-integer"},
        {"s16.wav", "-r 44100 -c 2 -b 16 -e signed-integer"},
        {"s24.wav", "-r 96000 -c 6 -b 24 -e signed-integer"},
        {"s32.wav", "-r 384000 -c 2 -b 32 -e signed-integer"},
        {"f32.wav", "-r 48000 -c 8 -b 32 -e floating-point"},
        {"f64.wav", "-r 22050 -c 1 -b 64 -e floating-point"},
        {"s8.aiff", "-r 11000 -c 1 -b 8 -e signed-integer"},
        {"s16.aiff", "-r 48000 -c 2 -b 16 -e signed-integer"},
        {"s24.aiff", "-r 32000 -c 3 -b 24 -e signed-integer"},
        {"s32.aiff", "-r 48000 -c 2 -b 32 -e signed-integer"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(run(std::string("sox -D -n ") + c.sox_format + " '" + p(c.name) +
                        "' synth 0.3 sine 300 sine 500 gain -2 dither -s"));
        const auto want = sox_decode(dir / c.name);
        const Decoded got = decode_file(dir / c.name);
        ASSERT_FALSE(got.error) << c.name << ": " << text(*got.error);
        expect_same(got.samples, want, c.name);
    }
}

TEST_F(Decoder, FlacFilesMatchFlacDecoder) {
    struct Case {
        const char* name;
        const char* sox_format;
        const char* flac_options;
    };
    const Case cases[] = {
        {"f8.flac", "-r 8000 -c 1 -b 8", ""},
        {"f16.flac", "-r 44100 -c 2 -b 16", "-b 1024"},
        {"f24.flac", "-r 96000 -c 5 -b 24", "--channel-map=none"},
        {"f32.flac", "-r 48000 -c 2 -b 32", ""},
        {"f32m.flac", "-r 48000 -c 1 -b 32", "-8"},
    };
    for (const auto& c : cases) {
        const std::string wav = p(c.name) + ".wav";
        ASSERT_TRUE(run(std::string("sox -D -n ") + c.sox_format + " -e signed-integer '" + wav +
                        "' synth 0.4 sine 300 sine 500 gain -1 dither -s"));
        ASSERT_TRUE(run(std::string("flac -s -f ") + c.flac_options + " -o '" + p(c.name) + "' '" + wav + "'"));
        const auto want = flac_reference(dir / c.name);
        const Decoded got = decode_file(dir / c.name);
        ASSERT_FALSE(got.error) << c.name << ": " << text(*got.error);
        expect_same(got.samples, want, c.name);
    }
}

}  // namespace
