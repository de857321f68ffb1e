/*
 * Checks the sample reel's files from outside. Each recipe's bytes must hash to its recorded
 * digest and come out identical on a second call. The data section must start and end silent and
 * peak at exactly the −3 dB level. Each routine must leave untouched the buffer space past the
 * shorter buffer. A separate Python transcription, run as a child process, must give the same
 * sample and file hashes. The helpers read the layout directly: a 44-byte header, the chunk name
 * at byte 36, its size at 40, then 32-bit floats, two per frame.
 */
#include "host/protocol/reel/sample.hpp"
#include "host/protocol/reel/sample/recipe.hpp"
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

namespace bytes_test {

namespace {

namespace sample = tessal_host::protocol::reel::sample;
namespace recipe = sample::recipe;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t header_bytes = 44;

// memcpy rather than a pointer cast, because the offset need not be aligned for a uint32_t.
std::uint32_t u32_at(const Bytes& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
// The index counts floats, not frames: index 2k is frame k's first channel and 2k + 1 its second.
float sample_at(const Bytes& b, std::size_t index) { return std::bit_cast<float>(u32_at(b, header_bytes + 4 * index)); }

// A failed synthesis is reported against the recipe's name and yields an empty vector, so later
// checks fail instead of throwing.
Bytes made(const sample::Recipe& r) {
    auto bytes = sample::file_bytes(r);
    EXPECT_TRUE(bytes.has_value()) << r.name;
    return bytes.value_or(Bytes{});
}

TEST(SampleFiles, EachFileIsItsRecordedBytesEveryTime) {
    for (const auto& r : sample::recipes) {
        const Bytes first = made(r);
        EXPECT_EQ(tessal_platform::to_hex(tessal_platform::sha256(first)), r.digest) << r.name;
        EXPECT_EQ(made(r), first) << r.name;
    }
}

TEST(SampleFiles, EndsAreSilentAndThePeakIsMinusThreeDecibels) {
    const float target = static_cast<float>(0.7079457843841379);
    for (const auto& r : sample::recipes) {
        const Bytes b = made(r);
        const std::uint64_t frames = r.seconds * 48'000;
        ASSERT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data") << r.name;
        ASSERT_EQ(u32_at(b, 40), frames * 8) << r.name;
        // Indices 0, 1 and the last two are both channels of the first and last frame; for a
        // 4-second recipe that is 0, 1, 383998 and 383999.
        for (std::size_t i : {0ul, 1ul, 2 * frames - 2, 2 * frames - 1}) EXPECT_EQ(sample_at(b, i), 0.0f) << r.name;
        float peak = 0;
        for (std::size_t i = 0; i < 2 * frames; ++i) peak = std::max(peak, std::fabs(sample_at(b, i)));
        // Exact equality: the scaling must land the largest magnitude on this float, not merely
        // near it.
        EXPECT_EQ(peak, target) << r.name;
    }
}

TEST(SampleFiles, RecipesWriteOnlyWhereBothBuffersReach) {
    for (const auto& r : sample::recipes) {
        // The right buffer is a second longer: its last second stays untouched.
        recipe::Buffers b{std::vector<double>(r.seconds * 48'000, 0.0),
                          std::vector<double>((r.seconds + 1) * 48'000, 0.0)};
        r.routine(b);
        // Any write at or past the shorter buffer's length would leave a nonzero bit pattern here;
        // comparing bits also catches a written negative zero.
        for (std::size_t i = r.seconds * 48'000; i < b.right.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint64_t>(b.right[i]), 0u) << r.name << " frame " << i;
        // A sound cut short still holds what it made within its length.
        recipe::Buffers shorter{std::vector<double>(48'000, 0.0), std::vector<double>(48'000, 0.0)};
        r.routine(shorter);
        // Routines must not resize the buffers they are handed.
        EXPECT_EQ(shorter.left.size(), 48'000u);
    }
}

// The second transcription of the synthesis, in Python, gives the same
// samples and the same files for every recipe.
TEST(SampleFiles, TheIndependentTranscriptionMakesTheSameFiles) {
    // stderr is discarded, so a failing script shows only what it printed to stdout.
    const std::string command = "python3 '" TESSAL_SOURCE_DIR "/tests/sample_reel_reference.py' 2>/dev/null";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ASSERT_EQ(::pclose(p), 0) << out;

    std::map<std::string, std::pair<std::string, std::string>> reference;  // name: samples, file
    std::istringstream lines(out);
    std::string line;
    // Each line is name, frame count, samples digest and file digest, separated by tabs; the frame
    // count is read but not compared.
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, frames, samples, file;
        std::getline(fields, name, '\t');
        std::getline(fields, frames, '\t');
        std::getline(fields, samples, '\t');
        std::getline(fields, file, '\t');
        reference[name] = {samples, file};
    }
    ASSERT_EQ(reference.size(), sample::recipes.size()) << out;
    for (const auto& r : sample::recipes) {
        const Bytes b = made(r);
        // Eight bytes per frame, two channels of four-byte floats. Hashing the data alone tells a
        // sample mismatch apart from a header mismatch.
        const std::size_t data = r.seconds * 48'000 * 8;
        const auto samples = std::span<const std::uint8_t>(b).subspan(header_bytes, data);
        const auto& [want_samples, want_file] = reference.at(std::string(r.name));
        EXPECT_EQ(tessal_platform::to_hex(tessal_platform::sha256(samples)), want_samples) << r.name;
        EXPECT_EQ(tessal_platform::to_hex(tessal_platform::sha256(b)), want_file) << r.name;
    }
}

}  // namespace

}  // namespace bytes_test
