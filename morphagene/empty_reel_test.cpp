/*
 * Checks the stored empty reel two ways. First, its bytes are written to a temporary file, then
 * sha256sum and sox --i must agree with the stored digest and format. Second, the test reel
 * writer, given no markers and no frames, must produce the same bytes and digest. The first test
 * needs sha256sum, cut and sox on the PATH.
 */
#include "morphagene/empty_reel.hpp"

#include "morphagene/testing/reel_writing.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace empty_reel_test {

namespace fs = std::filesystem;
using namespace tessal_morphagene;

namespace {

// Returns only what the command writes to standard output; the exit status is ignored, so a
// missing tool shows up as a mismatch in the comparison.
std::string run(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    ::pclose(pipe);
    return out;
}

}  // namespace

TEST(EmptyReel, TheBytesAreAWaveOfNoFramesAndTheirDigestIsTheirs) {
    // The process id in the name keeps test runs that happen at the same time from writing the
    // same file.
    const fs::path path = fs::temp_directory_path() / ("tessal-empty-reel-" + std::to_string(::getpid()) + ".wav");
    {
        // The inner scope closes the stream, so every byte is on disk before the tools read the
        // file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(empty_reel::bytes.data()), empty_reel::bytes.size());
    }
    EXPECT_EQ(fs::file_size(path), 44u);
    // cut keeps the 64 hexadecimal digits but not the file name; the newline it prints is why the
    // expected side ends in "\n".
    EXPECT_EQ(run("sha256sum '" + path.string() + "' | cut -c1-64"),
              tessal_platform::to_hex(empty_reel::sha256) + "\n");
    // sox reads it as 48 kHz stereo 32-bit float with no samples.
    const std::pair<const char*, const char*> facts[] = {
        {"-r", "48000\n"}, {"-c", "2\n"}, {"-b", "32\n"}, {"-s", "0\n"}, {"-e", "Floating Point PCM\n"}};
    for (const auto& [option, want] : facts)
        EXPECT_EQ(run(std::string("sox --i ") + option + " '" + path.string() + "' 2>/dev/null"), want) << option;
    fs::remove(path);
}

TEST(EmptyReel, TheReelWriterWritesTheSameBytesForAReelOfNoFrames) {
    namespace mt = tessal_morphagene::testing;
    auto [bytes, written] = mt::write_reel(mt::markers_of(0, {}), {});
    EXPECT_EQ(bytes, mt::Bytes(empty_reel::bytes.begin(), empty_reel::bytes.end()));
    EXPECT_EQ(written.file_sha256, empty_reel::sha256);
}

}  // namespace empty_reel_test
