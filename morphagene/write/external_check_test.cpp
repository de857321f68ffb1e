// Written reels as other programs see them: sox reads the format and length,
// and a RIFF walker of the test's own finds the cue points at the splices.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "morphagene/testing/reel_writing.hpp"
#include "morphagene/write/sink.hpp"

namespace external_check_test {

using namespace tessal_morphagene::testing;

namespace {

// Runs a shell command and returns its standard output with trailing newlines and carriage returns
// stripped. A failed popen gives an empty string, which the skip check below reads as absence.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    // fgets takes at most 255 characters per call, so a longer line arrives in pieces and is
    // joined whole.
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// ids keeps file order. bodies is keyed by id, and emplace keeps only the first body of a repeated
// id.
struct Walked {
    std::vector<std::string> ids;
    std::map<std::string, Bytes> bodies;
};

// A plain walk: RIFF header, then id, size, body and pad until the end.
Walked walk_riff(const Bytes& b) {
    Walked w;
    // Under 12 bytes or no RIFF tag gives an empty walk. The RIFF size and form type are never
    // checked.
    if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF") return w;
    std::size_t at = 12;
    while (at + 8 <= b.size()) {
        const std::string id(b.begin() + at, b.begin() + at + 4);
        const std::uint32_t size = get_u32(b, at + 4);
        // A chunk whose declared size runs past the file ends the walk and is not recorded.
        if (at + 8 + size > b.size()) break;
        w.ids.push_back(id);
        w.bodies.emplace(id, Bytes(b.begin() + at + 8, b.begin() + at + 8 + size));
        // Odd sizes skip a pad byte: a 7-byte body advances 8 + 7 + 1 = 16.
        at += 8 + size + (size & 1);
    }
    return w;
}

}  // namespace

TEST(ReelFileAsOthersSeeIt, SoxAndARiffWalkerAgree) {
    if (run("command -v soxi").empty()) GTEST_SKIP() << "sox is not installed";
    // The process id keeps concurrent runs from sharing files.
    const auto dir = std::filesystem::temp_directory_path() / ("reelfile-external-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        std::uint64_t frames;
        std::vector<std::uint64_t> boundaries;
    };
    // A boundary one frame before the end; a single frame with no boundaries; two seconds split in
    // half.
    const Case cases[] = {{48'000, {12'000, 24'000, 47'999}}, {1, {}}, {96'000, {48'000}}};
    int n = 0;
    for (const auto& c : cases) {
        const auto path = dir / ("mg" + std::to_string(++n) + ".wav");
        auto sink = tessal_morphagene::write::sink::FileSink::create_new(path, tessal_morphagene::write::sink::FileSink::render_buffer);
        ASSERT_TRUE(sink);
        auto w = wr::ReelWriter::begin(std::move(*sink), markers_of(c.frames, c.boundaries));
        ASSERT_TRUE(w);
        // Seeded with the case number, so each file's samples differ but repeat across runs.
        ASSERT_TRUE(w->append(noise(c.frames, n)));
        ASSERT_TRUE(wr::ReelWriter::finish(std::move(*w)));

        // Quoted for the shell, so a path with spaces stays one argument.
        const std::string q = "'" + path.string() + "'";
        EXPECT_EQ(run("soxi -r " + q), "48000");
        EXPECT_EQ(run("soxi -c " + q), "2");
        EXPECT_EQ(run("soxi -b " + q), "32");
        EXPECT_EQ(run("soxi -e " + q), "Floating Point PCM");
        // soxi -s gives samples per channel, which equals the frame count.
        EXPECT_EQ(run("soxi -s " + q), std::to_string(c.frames));
        const std::string info = run("sox --i " + q);
        EXPECT_NE(info.find("Sample Rate    : 48000"), std::string::npos) << info;
        EXPECT_NE(info.find("Channels       : 2"), std::string::npos) << info;
        EXPECT_NE(info.find("32-bit Floating Point PCM"), std::string::npos) << info;

        std::ifstream in(path, std::ios::binary);
        const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const Walked walked = walk_riff(file);
        EXPECT_EQ(walked.ids, (std::vector<std::string>{"fmt ", "data", "cue "}));
        EXPECT_EQ(walked.bodies.at("data").size(), c.frames * 8);
        const Bytes& cue = walked.bodies.at("cue ");
        ASSERT_GE(cue.size(), 4u);
        const std::uint32_t count = get_u32(cue, 0);
        // A 4-byte count, then 24 bytes per point. The first case has 4 points, so its cue body is
        // 100 bytes.
        ASSERT_EQ(cue.size(), 4 + 24 * count);
        std::vector<std::uint64_t> starts;
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::size_t p = 4 + 24 * k;
            EXPECT_EQ(get_u32(cue, p), k);
            EXPECT_EQ(std::string(cue.begin() + p + 8, cue.begin() + p + 12), "data");
            // Position and sample offset must both hold the point's frame.
            EXPECT_EQ(get_u32(cue, p + 4), get_u32(cue, p + 20));
            starts.push_back(get_u32(cue, p + 20));
        }
        // Boundaries plus a final point at the reel's end: {12000, 24000, 47999, 48000} for the
        // first case.
        std::vector<std::uint64_t> expected = c.boundaries;
        expected.push_back(c.frames);
        EXPECT_EQ(starts, expected);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace external_check_test
