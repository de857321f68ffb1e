// FLAC files that end inside a frame, as a copy that broke off or a recorder
// that stopped leaves them: whole frames are handed out, then Truncated,
// wherever in the frame the file ends; a whole frame that fails its checksum
// stays Corrupt.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "media/decoding/stream_decoder.hpp"
#include "media/testing/decoded.hpp"

namespace stream_decoder_truncation_test {

namespace {

using namespace tessal_media::decoding;
using namespace tessal_media::testing::fixtures;

// Where the last frame starts and how many frames it holds, as `flac --analyze` reports.
struct LastFrame {
    std::size_t offset = 0;
    std::size_t frames = 0;
};

LastFrame last_frame(const std::filesystem::path& flac) {
    const std::string analysis = run_output("flac -s -a -c '" + flac.string() + "'");
    const std::regex line(R"(frame=\d+\s+offset=(\d+)\s+bits=\d+\s+blocksize=(\d+))");
    LastFrame last;
    for (auto it = std::sregex_iterator(analysis.begin(), analysis.end(), line); it != std::sregex_iterator(); ++it)
        last = {std::stoul((*it)[1]), std::stoul((*it)[2])};
    return last;
}

std::filesystem::path cut_copy(const TempDir& dir, const std::filesystem::path& flac, const std::string& name,
                               std::size_t length) {
    Bytes bytes = read_file(flac);
    bytes.resize(length);
    const auto path = dir / name;
    write_file(path, bytes);
    return path;
}

// 16 bits goes through libFLAC, 32 bits through our wide decoder.
TEST_F(Decoder, AFlacFileCutInsideAFrameIsTruncated) {
    for (const char* bits : {"16", "32"}) {
        const auto flac = make_flac(dir, std::string("whole") + bits + ".flac",
                                    std::string("-r 48000 -c 2 -b ") + bits, "-b 1024", "synth 0.3 noise");
        const std::vector<double> reference = flac_reference(flac);
        const std::size_t size = std::filesystem::file_size(flac);
        const LastFrame last = last_frame(flac);
        ASSERT_GT(last.offset, 0u) << bits;
        ASSERT_GT(size - last.offset, 100u) << bits;
        // Everything before the last frame, and not one sample of it.
        const std::vector<double> before_cut(reference.begin(),
                                             reference.end() - static_cast<std::ptrdiff_t>(last.frames * 2));

        struct Cut {
            const char* where;
            std::size_t length;
            bool unknown_total;
        };
        const Cut cuts[] = {
            {"at the frame's start", last.offset, false},
            {"inside the sync code", last.offset + 1, false},
            {"inside the header", last.offset + 4, false},
            {"inside the subframes", last.offset + (size - last.offset) / 2, false},
            {"inside the subframes, no announced total", last.offset + (size - last.offset) / 2, true},
            {"between the CRC-16 bytes", size - 1, false},
        };
        for (const auto& cut : cuts) {
            const std::string what = std::string(bits) + " bits, " + cut.where;
            const auto path = cut_copy(dir, flac, std::string("cut") + bits + ".flac", cut.length);
            if (cut.unknown_total) set_flac_total(path, 0);
            auto d = StreamDecoder::open(path.string());
            ASSERT_TRUE(d) << what;
            const Decoded got = decode_rest(*d);
            ASSERT_TRUE(got.error) << what;
            EXPECT_EQ(*got.error, DecodeError::Truncated) << what << ": " << text(*got.error);
            expect_same(got.samples, before_cut, what);
            EXPECT_EQ(d->next_block().error(), DecodeError::Failed) << what;
        }

        // The whole last frame with its checksum broken is damage, not a cut.
        Bytes broken = read_file(flac);
        broken.back() ^= 0x01;
        write_file(dir / "broken.flac", broken);
        const Decoded got = decode_file(dir / "broken.flac");
        ASSERT_TRUE(got.error) << bits;
        EXPECT_EQ(*got.error, DecodeError::Corrupt) << bits;
        expect_same(got.samples, before_cut, std::string(bits) + " bits, broken checksum");
    }
}

// Seeking into a file cut inside its last frame: the frames before the cut
// decode, then the cut is reported; a target inside the cut frame is
// Truncated at the seek or at the next block, with nothing handed out.
TEST_F(Decoder, SeekingIntoACutFileEndsTruncated) {
    for (const char* bits : {"16", "32"}) {
        const auto flac = make_flac(dir, std::string("seek") + bits + ".flac",
                                    std::string("-r 48000 -c 1 -b ") + bits, "-b 1024", "synth 10000s noise");
        const std::size_t size = std::filesystem::file_size(flac);
        const auto path = cut_copy(dir, flac, std::string("seekcut") + bits + ".flac", size - 10);
        auto d = StreamDecoder::open(path.string());
        ASSERT_TRUE(d) << bits;
        ASSERT_TRUE(d->seek(8'000)) << bits;
        const Decoded got = decode_rest(*d);
        ASSERT_TRUE(got.error) << bits;
        EXPECT_EQ(*got.error, DecodeError::Truncated) << bits;
        EXPECT_EQ(got.samples.size(), 9'216u - 8'000u) << bits;

        for (std::uint64_t target : {9'216u, 9'300u, 9'999u}) {
            auto e = StreamDecoder::open(path.string());
            ASSERT_TRUE(e) << bits;
            auto seeked = e->seek(target);
            const Decoded rest = seeked ? decode_rest(*e) : Decoded{{}, 0, seeked.error()};
            ASSERT_TRUE(rest.error) << bits << " to " << target;
            EXPECT_EQ(*rest.error, DecodeError::Truncated) << bits << " to " << target;
            EXPECT_TRUE(rest.samples.empty()) << bits << " to " << target;
        }
    }
}

}  // namespace

}  // namespace stream_decoder_truncation_test
