/*
 * Tests the file-source factory and staged revisions on real audio. The audio is one-second stereo
 * sine files made by the sox command in a temporary folder. One test covers replacing paths and
 * the empty factory. Another reads two sources from two threads and compares the samples with a
 * single-threaded reference. The last renders a staged revision after its factory and plan have
 * left scope.
 */
#include "host/protocol/audition/stage.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "media/decoding/stream_decoder.hpp"
#include "platform/sha256.hpp"
#include "reel/compile.hpp"
#include "render/profile.hpp"
#include "render/stream.hpp"

namespace stage_test {

namespace {

namespace fs = std::filesystem;
using tessal_host::protocol::audition::stage::FileSourceFactory;
using tessal_host::protocol::audition::stage::StagedRevision;
using tessal_reel::ContentHash;
using tessal_reel::SourceVersion;
namespace se = tessal_render::sources::source_error;

// mkdtemp fills in the XXXXXX of the pattern in place, so each Folder gets a new directory. The
// destructor uses the error_code overload so that a failed removal cannot throw from it.
class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "tessal-stage-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// Every byte equals fill, and the test expects paths in ascending order of fill.
ContentHash hash_of(std::uint8_t fill) {
    ContentHash h;
    h.bytes.fill(fill);
    return h;
}

// A sine file made by sox, and the version it holds.
SourceVersion sine_file(const fs::path& path, int hz) {
    // The command makes one second of 16-bit stereo at 48 kHz. A non-zero exit turns into an
    // exception.
    const std::string command = "sox -D -n -r 48000 -c 2 -b 16 '" + path.string() + "' synth 1 sine " +
                                std::to_string(hz) + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("sox failed");
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ContentHash hash;
    // The hash covers the whole file, header included, and the version id is the frequency, so the
    // low and high sources differ in both.
    hash.bytes = tessal_platform::sha256(bytes);
    const auto frames = *tessal_media::decoding::StreamDecoder::open(path.string())->properties().frames;
    return *SourceVersion::make(tessal_reel::SourceVersionId::issued(hz), hash, 48'000, 2, frames);
}

// Reads in 777-frame requests until the version's frame count is reached, a read fails, or a read
// returns zero. For 48,000 frames that is 61 full requests and one of 603, which exercises a short
// last read.
std::vector<double> read_whole(tessal_render::sources::SourceProvider& provider, const SourceVersion& v) {
    std::vector<double> out;
    for (std::uint64_t at = 0; at < v.frames;) {
        auto n = provider.read(v, at, 777, out);
        if (!n || *n == 0) break;
        at += *n;
    }
    return out;
}

TEST(FileSourceFactory, ALaterPathForADigestReplacesTheEarlierOne) {
    FileSourceFactory factory;
    factory.insert(hash_of(2), "/b/second.wav");
    factory.insert(hash_of(1), "/a/first.wav");
    // This replaces the second path for hash 2, while hash 3 reuses an earlier path. The list
    // therefore keeps one entry per hash, not per path.
    factory.insert(hash_of(2), "/b/replaced.wav");
    factory.insert(hash_of(3), "/a/first.wav");
    EXPECT_EQ(factory.paths(), (std::vector<std::string>{"/a/first.wav", "/b/replaced.wav", "/a/first.wav"}));

    const FileSourceFactory empty;
    EXPECT_TRUE(empty.paths().empty());
    auto provider = empty.provider();
    std::vector<double> out;
    const auto v = *SourceVersion::make(tessal_reel::SourceVersionId::issued(1), hash_of(1), 48'000, 2, 10);
    // A provider from an empty factory knows no source, so the read fails with Unknown.
    EXPECT_EQ(provider->read(v, 0, 10, out).error(), tessal_render::sources::SourceError{se::Unknown{}});
}

TEST(FileSourceFactory, ProvidersShareNothingAndReadOnTwoThreadsAtOnce) {
    Folder folder;
    const auto low = sine_file(folder.path / "low.wav", 220);
    const auto high = sine_file(folder.path / "high.wav", 3'000);
    auto factory = std::make_shared<FileSourceFactory>();
    factory->insert(low.hash, (folder.path / "low.wav").string());
    factory->insert(high.hash, (folder.path / "high.wav").string());

    auto reference = factory->provider();
    const auto want_low = read_whole(*reference, low);
    const auto want_high = read_whole(*reference, high);
    ASSERT_EQ(want_low.size(), 2 * low.frames);

    std::vector<double> got[2][2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
        // Each thread reads the two sources in opposite order, twice. The second round starts
        // again from frame 0 after the other source was read, and its results overwrite the first
        // round's.
        threads[t] = std::thread([&, t] {
            auto provider = factory->provider();
            // Alternate between the sources so that each provider seeks its own decoders.
            for (int round = 0; round < 2; ++round) {
                got[t][0] = read_whole(*provider, t == 0 ? low : high);
                got[t][1] = read_whole(*provider, t == 0 ? high : low);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(got[0][0], want_low);
    EXPECT_EQ(got[0][1], want_high);
    EXPECT_EQ(got[1][0], want_high);
    EXPECT_EQ(got[1][1], want_low);
}

TEST(StagedRevision, StaysRenderableAfterItsMakersAreGone) {
    Folder folder;
    const auto v = sine_file(folder.path / "a.wav", 440);
    StagedRevision staged;
    {
        auto factory = std::make_shared<FileSourceFactory>();
        factory->insert(v.hash, (folder.path / "a.wav").string());
        tessal_reel::Splice splice = *tessal_reel::Splice::make(
            tessal_reel::SpliceId::issued(1), *tessal_reel::SpliceLabel::make(""),
            {*tessal_reel::SourceSpan::make(v, 0, 4'800, tessal_reel::StereoMapping::stereo(), {})});
        auto revision = *tessal_reel::ReelRevision::make(tessal_reel::ReelId::issued(1), tessal_reel::RevisionId::issued(3),
                                                         {splice});
        auto plan = tessal_reel::compile::compile(revision, tessal_render::profile::mg204_target());
        ASSERT_TRUE(plan);
        staged = StagedRevision{*plan, factory, 1, 3};
    }
    const StagedRevision copy = staged;
    // Clearing the original leaves the copy as the only holder of the plan and factory.
    staged = {};
    EXPECT_EQ(copy.reel, 1u);
    EXPECT_EQ(copy.revision, 3u);
    auto provider = copy.sources->provider();
    tessal_render::stream::RenderStream stream{.plan = copy.plan.get(), .provider = provider.get(), .headroom = true};
    std::uint64_t frames = 0;
    for (;;) {
        auto block = stream.next_block();
        ASSERT_TRUE(block) << block.error().debug();
        if (!*block) break;
        // Blocks hold interleaved stereo, so two values make one frame. The span of 4,800 frames
        // is 0.1 s at 48 kHz.
        frames += (*block)->size() / 2;
    }
    EXPECT_EQ(frames, 4'800u);
}

}  // namespace

}  // namespace stage_test
