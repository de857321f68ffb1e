/*
 * Helpers for the stream decoder tests. decode_rest pulls blocks from an open StreamDecoder until
 * it reports the end or an error, and checks that each block starts where the previous one
 * stopped; decode_file opens a path and hands the decoder to decode_rest. make_flac and
 * flac_reference run sox and flac to build inputs and expected samples. patch and set_flac_total
 * rewrite bytes of a file in place to make damaged inputs.
 */
#include "media/testing/decoded.hpp"

#include <gtest/gtest.h>

namespace tessal_media::testing::fixtures {

Decoded decode_rest(decoding::StreamDecoder& d) {
    Decoded out;
    // Continuity is counted from the decoder's current position, not from zero, so a decoder that
    // has already been read or moved is checked from where it stands.
    std::uint64_t next = d.position();
    const unsigned channels = d.properties().channels;
    while (true) {
        auto block = d.next_block();
        // A failed read stores the error and keeps the samples gathered so far; a successful read
        // holding no block is the end of the stream.
        if (!block) {
            out.error = block.error();
            return out;
        }
        if (!*block) return out;
        EXPECT_EQ((*block)->first_frame, next);
        EXPECT_GE((*block)->frames, 1u);
        EXPECT_LE((*block)->frames, 1'024u);
        // There is one sample per channel per frame, so 1,024 frames of stereo must carry 2,048
        // samples.
        EXPECT_EQ((*block)->samples.size(), (*block)->frames * channels);
        next += (*block)->frames;
        ++out.blocks;
        out.samples.insert(out.samples.end(), (*block)->samples.begin(), (*block)->samples.end());
    }
}

Decoded decode_file(const std::filesystem::path& path) {
    auto d = decoding::StreamDecoder::open(path.string());
    EXPECT_TRUE(d) << path << ": " << (d ? "" : decoding::text(d.error()));
    // When opening fails, an empty Decoded with no error is returned; the EXPECT_TRUE above has
    // already failed the test.
    if (!d) return {};
    return decode_rest(*d);
}

// flac -d to a WAV, read back by sox: the reference samples of a FLAC file.
std::vector<double> flac_reference(const std::filesystem::path& flac) {
    const auto wav = flac.string() + ".ref.wav";
    // -f overwrites a reference WAV left from an earlier run; the WAV sits beside the FLAC with
    // ".ref.wav" appended to its name.
    run("flac -d -s -f -o '" + wav + "' '" + flac.string() + "'");
    return sox_decode(wav);
}

void expect_same(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << what << " at sample " << i;
}

std::filesystem::path make_flac(const TempDir& dir, const std::string& name, const std::string& sox_format,
                                const std::string& flac_options, const std::string& synth) {
    const auto wav = dir / (name + ".wav");
    const auto flac = dir / name;
    // -D turns off sox's dither, so the same synth line gives the same samples on every run.
    run("sox -D -n " + sox_format + " -e signed-integer '" + wav.string() + "' " + synth + " gain -1");
    run("flac -s -f " + flac_options + " -o '" + flac.string() + "' '" + wav.string() + "'");
    return flac;
}

void patch(const std::filesystem::path& path, std::size_t at, const Bytes& bytes) {
    Bytes file = read_file(path);
    // There is no bounds check: at + bytes.size() must not exceed the file's length.
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    write_file(path, file);
}

// The 36-bit total of a FLAC file's STREAMINFO (file bytes 21 to 25).
void set_flac_total(const std::filesystem::path& path, std::uint64_t total) {
    Bytes file = read_file(path);
    // STREAMINFO starts at file byte 8, after "fLaC" and the block header, so the total's top 4
    // bits share byte 21 with the low bits of bits-per-sample, which the mask keeps; for example,
    // total 0x123456789 sets byte 21's low nibble to 1 and bytes 22 to 25 to 23 45 67 89.
    file[21] = static_cast<std::uint8_t>((file[21] & 0xF0) | ((total >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) file[22 + i] = static_cast<std::uint8_t>(total >> (24 - 8 * i));
    write_file(path, file);
}

}  // namespace tessal_media::testing::fixtures
