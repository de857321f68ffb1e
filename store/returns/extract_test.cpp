/*
 * Tests how stored reels are opened and read, and how extracted splice files are named, checking
 * the results against tools outside this code. Each test file is put in a kit store and opened by
 * its path. The refusal reason is checked for each unsuitable input, and the file digest is
 * compared with the output of sha256sum. Samples read back are compared bit for bit with those a
 * Python script takes straight from the RIFF data chunk. The naming test covers digit width, how
 * names are cleaned, and the byte budget that a long prefix leaves.
 */
#include "store/returns/extract.hpp"

#include "store/testing/returns_kit.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <sstream>

namespace extract_test {

using namespace tessal_store::returns;
using namespace tessal_store::returns::extract;
namespace kit = tessal_store::returns::testing;

namespace {

// Runs a shell command and returns everything it printed on standard output, so the tests can get
// answers from sha256sum and python3.
std::string run(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    ::pclose(pipe);
    return out;
}

// Walks the RIFF chunks to the data chunk and prints frames [start, start +
// count) as the bit patterns of the samples widened to doubles.
const char* python_reader = R"(
import struct, sys
b = open(sys.argv[1], 'rb').read()
at = 12
while b[at:at+4] != b'data':
    at += 8 + struct.unpack('<I', b[at+4:at+8])[0]
    at += at % 2
start, count = int(sys.argv[2]), int(sys.argv[3])
first = at + 8 + start * 8
for v in struct.unpack('<%df' % (count * 2), b[first:first + count * 8]):
    print(struct.unpack('<Q', struct.pack('<d', v))[0])
)";

}  // namespace

TEST(ReelSamples, OnlyAReelInTheModulesFormatWithAudioOpens) {
    struct Case {
        const char* what;
        kit::Bytes bytes;
        SamplesRefusal refusal;
    };
    // Three formats differ from the module's format, and a 16-bit reel without frames is refused
    // for its format, not for lacking audio. Two reels in the right format have no frames, and the
    // last case is bytes that form no reel at all.
    const Case cases[] = {
        {"44.1 kHz", kit::reels::sox("-r 44100 -c 2 -b 32 -e floating-point"), SamplesRefusal::NotReelFormat},
        {"mono", kit::reels::sox("-r 48000 -c 1 -b 32 -e floating-point"), SamplesRefusal::NotReelFormat},
        {"24-bit", kit::reels::sox("-r 48000 -c 2 -b 24"), SamplesRefusal::NotReelFormat},
        {"16-bit without frames", kit::reels::pcm16(0), SamplesRefusal::NotReelFormat},
        {"the empty reel", kit::reels::empty(), SamplesRefusal::NoAudio},
        {"cut to its header", kit::reels::cut_to_header(), SamplesRefusal::NoAudio},
        {"text", kit::Bytes{'t', 'e', 'x', 't'}, SamplesRefusal::NotAReel},
    };
    kit::Store store;
    for (const auto& c : cases) {
        auto samples = ReelSamples::open(store.path_of(store.put(c.bytes)));
        ASSERT_FALSE(samples) << c.what;
        EXPECT_EQ(samples.error(), c.refusal) << c.what;
    }
    // A path with no file behind it gives NotAReel, the same as text, because that refusal covers
    // a file that cannot be opened.
    EXPECT_EQ(ReelSamples::open(store.folder() / "none").error(), SamplesRefusal::NotAReel);
}

TEST(ReelSamples, ReadsTheStoredFloatsAndKnowsTheFilesDigest) {
    kit::Store store;
    const auto blob = store.put(kit::reels::module_reel(5000, {1000}, 11, {"", "Kick"}));
    const auto path = store.path_of(blob);
    auto samples = ReelSamples::open(path);
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->file_sha256, blob);
    // sha256sum prints the 64 hex digits followed by the file name, so the cut and the substr both
    // keep only the digest.
    EXPECT_EQ(samples->file_sha256.to_hex(), run("sha256sum '" + path.string() + "' | cut -c1-64").substr(0, 64));
    EXPECT_EQ(samples->facts.frames, 5000u);

    // The vector starts with one sentinel value, so the test can see that reads giving zero frames
    // append nothing.
    std::vector<double> out = {7.0};
    EXPECT_EQ(samples->read(0, 0, out), 0u);
    // A start exactly at the end (5000) and a start past it both read nothing.
    EXPECT_EQ(samples->read(5000, 10, out), 0u);
    EXPECT_EQ(samples->read(9000, 10, out), 0u);
    EXPECT_EQ(out, std::vector<double>{7.0});
    // From frame 4990 only 10 of the 5000 frames remain, so the read is clipped to 10 frames. That
    // is 20 samples, plus the sentinel, giving 21 values.
    EXPECT_EQ(samples->read(4990, 4096, out), 10u);
    EXPECT_EQ(out.size(), 21u);

    const auto script = store.folder() / "read.py";
    tessal_store::snapshots::testing::write_file(script, python_reader);
    struct Read {
        std::uint64_t start, count;
    };
    // Reads the whole reel, a stretch in the middle, and the last ten frames.
    for (const auto& read : {Read{0, 5000}, Read{1234, 77}, Read{4990, 10}}) {
        std::vector<double> ours;
        ASSERT_EQ(samples->read(read.start, read.count, ours), read.count);
        std::istringstream theirs(run("python3 '" + script.string() + "' '" + path.string() + "' " +
                                      std::to_string(read.start) + " " + std::to_string(read.count)));
        std::size_t k = 0;
        // The script prints one 64-bit pattern per sample, so k counts samples. Comparing bit
        // patterns instead of doubles also distinguishes NaN payloads and signed zeros.
        for (std::uint64_t bits; theirs >> bits; ++k) {
            ASSERT_LT(k, ours.size());
            EXPECT_EQ(std::bit_cast<std::uint64_t>(ours[k]), bits) << "sample " << k << " from " << read.start;
        }
        // There are two channels per frame, so the script must give exactly twice the frame count.
        EXPECT_EQ(k, 2 * read.count);
    }
}

TEST(SpliceFileNames, NamesMadeFitForAFolder) {
    // Nine splices still take the minimum two digits, while a hundred splices need three.
    const std::vector<std::optional<std::string>> nine(9);
    auto first = [](std::vector<std::optional<std::string>> names, std::optional<std::string> name) {
        names[0] = std::move(name);
        return splice_file_names("mg1", names).front();
    };
    EXPECT_EQ(first(nine, "Kick"), "mg1-01 Kick.wav");
    EXPECT_EQ(first(std::vector<std::optional<std::string>>(100), "Kick"), "mg1-001 Kick.wav");
    EXPECT_EQ(first(nine, std::nullopt), "mg1-01.wav");
    // Slash and colon each become a hyphen.
    EXPECT_EQ(first(nine, "a/b:c"), "mg1-01 a-b-c.wav");
    // A name made only of blanks and points cleans to nothing, so no blank and name follow the
    // number.
    EXPECT_EQ(first(nine, " . .. "), "mg1-01.wav");
    EXPECT_EQ(first(nine, "\x01\x1f\x7f\xc2\x85"), "mg1-01.wav");
    // Points and blanks are trimmed from both ends of the name but kept inside it.
    EXPECT_EQ(first(nine, ". Take 1 ."), "mg1-01 Take 1.wav");
    EXPECT_EQ(first(nine, "\xc2\xa0Tab\tin\xe2\x80\x83"), "mg1-01 Tabin.wav");

    // This builds 200 copies of a two-byte character, 400 bytes in all. With the short prefix the
    // name is cut to 240 bytes, which falls between characters.
    std::string two_bytes;
    for (int k = 0; k < 200; ++k) two_bytes += "\xc3\xa9";
    EXPECT_EQ(first(nine, two_bytes), "mg1-01 " + two_bytes.substr(0, 240) + ".wav");
    // A long prefix leaves a budget of 250 - 204 = 46 bytes: 23 characters.
    const std::string prefix(200, 'p');
    EXPECT_EQ(splice_file_names(prefix, {two_bytes}).front(), prefix + "-01 " + two_bytes.substr(0, 46) + ".wav");
    // The budget may end a name in a blank, which goes, or at a point, which stays.
    const std::string long_prefix(238, 'p');  // a budget of 250 - 241 = 9 bytes
    // The ninth byte is the blank, which is dropped at the end, leaving eight letters.
    EXPECT_EQ(splice_file_names(long_prefix, {"abcdefgh ij"}).front(), long_prefix + "-01 abcdefgh.wav");
    // Points are trimmed before the cut, so a point that the cut leaves at the end stays, giving
    // two points before wav.
    EXPECT_EQ(splice_file_names(long_prefix, {"abcdefgh.ij"}).front(), long_prefix + "-01 abcdefgh..wav");
    // A 260-byte prefix leaves no budget, so the name is dropped and only the number and extension
    // remain.
    EXPECT_EQ(splice_file_names(std::string(260, 'p'), {"x"}).front(), std::string(260, 'p') + "-01.wav");

    EXPECT_EQ(splice_file_names("mg1", {}), std::vector<std::string>{});
    // Equal names are not made unique, because the numbers already keep the files apart.
    EXPECT_EQ(splice_file_names("mga", {"Same", "Same"}), (std::vector<std::string>{"mga-01 Same.wav", "mga-02 Same.wav"}));
}

}  // namespace extract_test
