// The streaming reel writer: its bytes, digests, meter and refusals.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "morphagene/testing/reel_writing.hpp"
#include "platform/sha256.hpp"

namespace writer_test {

using namespace tessal_morphagene::testing;
using tessal_morphagene::write::error::WriteError;
using tessal_platform::sha256;
namespace we = tessal_morphagene::write::error::write_error;

namespace {

// Wraps a writer begun on a MemorySink that appends to `out`, so a test can read the bytes while
// the writer still owns the sink. The raw `sink` pointer stays usable only while the writer holds
// that sink, and it lets a test set `fail_after` after ownership has moved. A refused `begin`
// throws its debug text, so a broken setup stops the test at once.
struct Open {
    Bytes out;
    std::optional<wr::ReelWriter> writer;
    MemorySink* sink = nullptr;
    explicit Open(std::uint64_t frames, std::vector<std::uint64_t> boundaries = {}) {
        auto s = std::make_unique<MemorySink>(&out);
        sink = s.get();
        auto w = wr::ReelWriter::begin(std::move(s), markers_of(frames, std::move(boundaries)));
        if (!w) throw std::runtime_error(w.error().debug());
        writer.emplace(std::move(*w));
    }
    std::expected<void, WriteError> append(std::vector<float> s) { return writer->append(s); }
};

// Gives `frames` stereo frames, which is twice as many samples, all of one value. For example,
// frames_of(3) gives 6 samples. The default of 0.25 is below 1, so these frames never count as
// overs.
std::vector<float> frames_of(std::size_t frames, float value = 0.25f) { return std::vector<float>(frames * 2, value); }

}  // namespace

// A zero-frame reel is the 44-byte header and nothing else: no cue chunk and no cue points. Its
// sample digest covers no bytes.
TEST(ReelWriter, ZeroFramesIsTheBareHeader) {
    const auto [bytes, reel] = write_reel(markers_of(0, {}), {});
    EXPECT_EQ(bytes, w1_reel(0, {}));
    EXPECT_EQ(bytes.size(), 44u);
    EXPECT_EQ(reel.bytes, 44u);
    EXPECT_EQ(reel.cue_points, 0u);
    EXPECT_EQ(reel.peak, 0.0f);
    EXPECT_EQ(reel.overs, 0u);
    EXPECT_FALSE(reel.first_over);
    EXPECT_EQ(reel.pcm_sha256, sha256(std::string_view{}));
    EXPECT_EQ(reel.file_sha256, sha256(bytes));
}

// One frame adds 8 sample bytes, and the reel still gets one cue point without any boundary. So 88
// bytes is 44 for the header, 8 for the samples and 36 for the cue chunk.
TEST(ReelWriter, OneFrameAndItsDigests) {
    const auto [bytes, reel] = write_reel(markers_of(1, {}), {0.5f, -0.25f});
    const Bytes samples = {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0xBE};
    EXPECT_EQ(bytes, w1_reel(1, {}, samples));
    EXPECT_EQ(bytes.size(), 88u);
    EXPECT_EQ(reel.pcm_sha256, sha256(samples));
    EXPECT_EQ(reel.file_sha256, sha256(bytes));
    EXPECT_EQ(reel.peak, 0.5f);
    EXPECT_EQ(reel.cue_points, 1u);
}

// Sizes from a single frame up to the whole reel must all give the same bytes, so the block
// boundaries leave no trace in the file. Three boundaries give four cue points. The sample digest
// covers 5000 × 8 = 40000 bytes right after the 44-byte header.
TEST(ReelWriter, BytesAreTheLayoutWhateverTheBlocks) {
    const auto samples = noise(5000, 7);
    const Bytes expected = w1_reel(5000, {1, 1000, 4999}, sample_bytes(samples));
    for (std::size_t block : {1u, 3u, 1000u, 4096u, 5000u}) {
        const auto [bytes, reel] = write_reel(markers_of(5000, {1, 1000, 4999}), samples, block);
        ASSERT_EQ(bytes, expected) << block;
        EXPECT_EQ(reel.frames, 5000u);
        EXPECT_EQ(reel.cue_points, 4u);
        EXPECT_EQ(reel.bytes, expected.size());
        EXPECT_EQ(reel.file_sha256, sha256(expected));
        EXPECT_EQ(reel.pcm_sha256, sha256(std::span(expected).subspan(44, 5000 * 8)));
    }
}

// An empty append is accepted and writes nothing. Three samples are half a frame too many and are
// refused. After 98 frames, three more would make 101 of 100, so the call is refused whole and the
// count stays at 98. Two more frames fit exactly and add 2 × 2 × 4 = 16 bytes, after which any
// frame is refused.
TEST(ReelWriter, RefusedAppendsChangeNothing) {
    Open w(100);
    EXPECT_TRUE(w.append({}));
    EXPECT_EQ(w.out.size(), 44u);
    EXPECT_EQ(w.append({1, 2, 3}).error(), (WriteError{we::PartialFrame{3}}));
    EXPECT_TRUE(w.append(frames_of(98)));
    EXPECT_EQ(w.append(frames_of(3)).error(), (WriteError{we::TooManyFrames{100}}));
    EXPECT_EQ(w.writer->frames_written(), 98u);
    const std::size_t before = w.out.size();
    EXPECT_TRUE(w.append(frames_of(2)));
    EXPECT_EQ(w.out.size(), before + 16);
    EXPECT_EQ(w.append(frames_of(1)).error(), (WriteError{we::TooManyFrames{100}}));
}

// The 4-frame block follows 10 written frames. Sample 4 of the block is its frame 2, channel 0, so
// the error reports frame 10 + 2 = 12. Sample 5 is the same frame on channel 1.
TEST(ReelWriter, NonFiniteSamplesAreRefusedWithTheirPlace) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    Open w(20);
    ASSERT_TRUE(w.append(frames_of(10, 2.0f)));
    const std::size_t before = w.out.size();
    auto s = frames_of(4);
    s[4] = nan;
    EXPECT_EQ(w.append(s).error(), (WriteError{we::NonFiniteSample{12, 0}}));
    s[4] = 0.0f;
    s[5] = -inf;
    EXPECT_EQ(w.append(s).error(), (WriteError{we::NonFiniteSample{12, 1}}));
    EXPECT_EQ(w.out.size(), before);
    EXPECT_EQ(w.writer->frames_written(), 10u);
    ASSERT_TRUE(w.append(frames_of(10)));
    auto done = wr::ReelWriter::finish(std::move(*w.writer));
    ASSERT_TRUE(done);
    // Nothing of the refused calls reached the file or its digests.
    const Bytes expected = w1_reel(20, {}, sample_bytes([] {
                                       auto v = frames_of(10, 2.0f);
                                       auto rest = frames_of(10);
                                       v.insert(v.end(), rest.begin(), rest.end());
                                       return v;
                                   }()));
    EXPECT_EQ(w.out, expected);
    EXPECT_EQ(done->reel.file_sha256, sha256(expected));
    // The first ten frames hold 2.0 on both channels, which is 20 samples above 1.
    EXPECT_EQ(done->reel.overs, 20u);
}

// Each case appends one frame at a time, so `first_over` is a frame index counted across calls.
// `peak` is the largest magnitude. A sample of exactly 1.0 is not an over, while the next float
// above it is. In the second case, samples 3 and 4 are overs, and sample 3 lies in frame 1.
TEST(ReelWriter, PeakAndOvers) {
    const float above_one = std::nextafter(1.0f, 2.0f);
    struct Case {
        std::vector<float> samples;
        float peak;
        std::uint64_t overs;
        std::optional<std::uint64_t> first_over;
    };
    const Case cases[] = {
        {{1.0f, -1.0f, 0.5f, 0.0f}, 1.0f, 0, std::nullopt},
        {{0.0f, 0.0f, 1.0f, above_one, -1.5f, 0.0f}, 1.5f, 2, 1},
        {{0.0f, 0.0f, 0.0f, 0.0f, -3.0f, 2.0f}, 3.0f, 2, 2},
        {{-0.0f, 0.0f}, 0.0f, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto [bytes, reel] = write_reel(markers_of(c.samples.size() / 2, {}), c.samples, 1);
        EXPECT_EQ(reel.peak, c.peak);
        EXPECT_EQ(reel.overs, c.overs);
        EXPECT_EQ(reel.first_over, c.first_over);
        // Overs are written as they are, not clipped.
        EXPECT_EQ(Bytes(bytes.begin() + 44, bytes.begin() + 44 + 4 * c.samples.size()), sample_bytes(c.samples));
    }
}

// 99 of 100 frames is refused at `finish`. The file then keeps the header and 99 × 8 = 792 sample
// bytes.
TEST(ReelWriter, FinishNeedsEveryFrame) {
    Open w(100);
    ASSERT_TRUE(w.append(frames_of(99)));
    auto done = wr::ReelWriter::finish(std::move(*w.writer));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), (WriteError{we::MissingFrames{99, 100}}));
    EXPECT_EQ(w.out.size(), 44u + 99 * 8);  // no cue chunk was written
}

TEST(ReelWriter, SinkFailuresKeepTheirKindAndEndTheWriter) {
    Open w(100);
    // Room for the header and exactly 10 frames (10 × 8 = 80 bytes), so the second block of 10 is
    // the first write to fail.
    w.sink->fail_after = 44 + 80;
    ASSERT_TRUE(w.append(frames_of(10)));
    EXPECT_EQ(w.append(frames_of(10)).error(), (WriteError{we::Io{tessal_platform::IoKind::StorageFull}}));
    // After one sink failure the writer refuses every later call as Failed, `finish` included,
    // instead of writing again.
    EXPECT_EQ(w.append(frames_of(1)).error(), (WriteError{we::Failed{}}));
    EXPECT_EQ(wr::ReelWriter::finish(std::move(*w.writer)).error(), (WriteError{we::Failed{}}));

    Bytes out;
    auto failing = std::make_unique<MemorySink>(&out);
    // Ten bytes cannot hold the 44-byte header, so `begin` itself fails.
    failing->fail_after = 10;
    auto begun = wr::ReelWriter::begin(std::move(failing), markers_of(1, {}));
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error().debug(), "Io(StorageFull)");
}

TEST(ReelWriter, ErrorTexts) {
    using tessal_media::region::RegionError;
    EXPECT_EQ((WriteError{we::PartialFrame{3}}.debug()), "PartialFrame { samples: 3 }");
    EXPECT_EQ((WriteError{we::NonFiniteSample{12, 1}}.debug()), "NonFiniteSample { frame: 12, channel: 1 }");
    EXPECT_EQ((WriteError{we::MissingFrames{99, 100}}.debug()), "MissingFrames { written: 99, expected: 100 }");
    EXPECT_EQ((WriteError{we::TooManyFrames{100}}.debug()), "TooManyFrames { expected: 100 }");
    EXPECT_EQ((WriteError{we::Layout{RegionError::Limit}}.debug()), "Layout(Limit)");
    EXPECT_EQ((WriteError{we::Io{tessal_platform::IoKind::WriteZero}}.debug()), "Io(WriteZero)");
    EXPECT_EQ((WriteError{we::Failed{}}.debug()), "Failed");
}

// Each capacity, from one byte up to the render buffer, must put the same bytes into the file. The
// reel goes in blocks of 700 frames (1400 samples). Of 6000 samples, the last block is 400
// samples, which is 200 frames.
TEST(FileSink, BufferedWritesReachTheFileInOrder) {
    const auto dir = std::filesystem::temp_directory_path() / ("reelfile-sink-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto samples = noise(3000, 11);
    for (std::size_t capacity : {std::size_t{1}, std::size_t{100}, tessal_morphagene::write::sink::FileSink::small_buffer,
                                 tessal_morphagene::write::sink::FileSink::render_buffer}) {
        const auto path = dir / ("reel-" + std::to_string(capacity) + ".wav");
        auto sink = tessal_morphagene::write::sink::FileSink::create_new(path, capacity);
        ASSERT_TRUE(sink);
        auto w = wr::ReelWriter::begin(std::move(*sink), markers_of(3000, {1500}));
        ASSERT_TRUE(w);
        for (std::size_t at = 0; at < samples.size(); at += 2 * 700)
            ASSERT_TRUE(w->append(std::span(samples).subspan(at, std::min<std::size_t>(1400, samples.size() - at))));
        auto done = wr::ReelWriter::finish(std::move(*w));
        ASSERT_TRUE(done);
        // Destroys the sink, which `finish` hands back unsynchronised, before the file is read
        // back from disk.
        done->sink.reset();
        std::ifstream in(path, std::ios::binary);
        const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(file, w1_reel(3000, {1500}, sample_bytes(samples))) << capacity;
        EXPECT_EQ(done->reel.file_sha256, sha256(file));
        // A second file of the same name is never written over.
        EXPECT_EQ(tessal_morphagene::write::sink::FileSink::create_new(path, capacity).error().kind,
                  tessal_platform::IoKind::AlreadyExists);
    }
    // The folder is named with the process id, so runs in separate processes use separate folders.
    std::filesystem::remove_all(dir);
}

TEST(MemorySink, HoldsTheReelAndRefusesPastItsCapacity) {
    using tessal_morphagene::write::sink::MemorySink;
    const auto samples = noise(3000, 12);
    const Bytes reel = w1_reel(3000, {1500}, sample_bytes(samples));

    // An exact fit succeeds. One byte short gets through `begin` and `append` but fails at
    // `finish`. Ten bytes fail at once, because the header alone is 44.
    for (std::size_t capacity : {reel.size(), reel.size() - 1, std::size_t{10}}) {
        auto w = wr::ReelWriter::begin(std::make_unique<MemorySink>(capacity), markers_of(3000, {1500}));
        if (capacity < 44) {
            ASSERT_FALSE(w);
            EXPECT_EQ(w.error().debug(), "Io(StorageFull)");
            continue;
        }
        ASSERT_TRUE(w);
        ASSERT_TRUE(w->append(samples));
        auto done = wr::ReelWriter::finish(std::move(*w));
        if (capacity < reel.size()) {
            ASSERT_FALSE(done) << capacity;
            EXPECT_EQ(done.error().debug(), "Io(StorageFull)");
            continue;
        }
        ASSERT_TRUE(done);
        // The sink was made as a MemorySink a few lines above, so the cast holds.
        const auto& sink = static_cast<MemorySink&>(*done->sink);
        EXPECT_EQ(sink.bytes(), reel);
        EXPECT_EQ(done->reel.file_sha256, sha256(reel));
    }

    // A refused write keeps nothing of itself.
    MemorySink small(8);
    // Five bytes fit in eight, but four more would make nine. That write is refused whole, and the
    // first five remain.
    ASSERT_TRUE(small.write(Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(small.write(Bytes{6, 7, 8, 9}).error().kind, tessal_platform::IoKind::StorageFull);
    EXPECT_EQ(small.take_bytes(), (Bytes{1, 2, 3, 4, 5}));
}

}  // namespace writer_test
