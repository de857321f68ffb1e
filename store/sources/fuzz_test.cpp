// Mutated and cut WAV, AIFF and FLAC files: every assessment and import
// answers, within a memory limit far below what a damaged header can claim,
// and without hanging.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include "store/sources/reel.hpp"
#include "store/sources/splices.hpp"
#include "store/sources/testing/fixture.hpp"

namespace tessal_store::sources::sources_fuzz_test {
namespace {

namespace fx = tessal_media::testing::fixtures;
using namespace testing;

// The address space this process has mapped now, in bytes.
std::uint64_t mapped_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

Bytes mutated(const Bytes& base, std::mt19937_64& rng) {
    Bytes out = base;
    auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
    const int edits = 1 + static_cast<int>(pick(4));
    for (int e = 0; e < edits && !out.empty(); ++e) {
        // Headers lie at the front: most edits land there.
        const std::size_t at = pick(4) != 0 ? pick(std::min<std::size_t>(out.size(), 256)) : pick(out.size());
        switch (pick(5)) {
        case 0: out[at] ^= static_cast<std::uint8_t>(1u << pick(8)); break;
        case 1: out[at] = static_cast<std::uint8_t>(pick(256)); break;
        case 2:  // a size or count field set to a large value
            for (std::size_t k = 0; k < 4 && at + k < out.size(); ++k) out[at + k] = pick(2) ? 0xFF : 0x7F;
            break;
        case 3: out.resize(pick(out.size() + 1)); break;
        case 4:
            for (std::uint64_t k = pick(64); k > 0; --k) out.push_back(static_cast<std::uint8_t>(pick(256)));
            break;
        }
    }
    return out;
}

// Runs in the child process: true when every file got an answer.
bool fuzz(const TempDir& dir, const std::vector<Bytes>& bases, std::uint64_t seed, int rounds) {
    std::mt19937_64 rng(seed);
    const auto path = dir / "fuzzed";
    for (int round = 0; round < rounds; ++round) {
        const Bytes& base = bases[round % bases.size()];
        fx::write_file(path, mutated(base, rng));
        const auto size = std::filesystem::file_size(path);

        auto assessed = scan::assess_open(path, ModuleFormat::reel());
        if (assessed && (assessed->facts.file_bytes != size || (assessed->facts.frames == 0) !=
                                                                   (assessed->facts.recognition == Recognition::Empty)))
            return false;

        SourceRegistry registry;
        auto spliced = import_splices(registry, path, ModuleFormat::reel());
        if (spliced && spliced->splices.empty()) return false;
        SourceRegistry other;
        auto imported = import_reel(other, path, ModuleFormat::reel(), tessal_reel::ReelId::issued(1),
                                    tessal_reel::RevisionId::issued(1), ChannelPolicy{ChannelChoice{0, 1}});
        if (imported && imported->registered && other.source_count() != 1) return false;
    }
    return true;
}

TEST(Fuzz, EveryDamagedFileGetsAnAnswer) {
    TempDir dir;
    const auto wav16 = noise_file(dir, "a.wav", 44'100, 2, 16, 0.02);
    const auto wav8 = noise_file(dir, "b.wav", 8'000, 1, 8, 0.05);
    const auto aiff = noise_file(dir, "c.aiff", 48'000, 2, 24, 0.02);
    const auto six = noise_file(dir, "d.wav", 48'000, 6, 24, 0.01);
    const auto flac_src = noise_file(dir, "e.wav", 48'000, 2, 24, 0.05);
    const auto flac = dir / "e.flac";
    ASSERT_TRUE(fx::run("flac -s -f -o " + quoted(flac) + " " + quoted(flac_src)));
    const std::vector<Bytes> bases = {
        fx::read_file(wav16), fx::read_file(wav8), fx::read_file(aiff), fx::read_file(six), fx::read_file(flac),
        module_reel(1200, {300, 700}, {{0, "one"}, {1, "two"}}),
    };

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(300);  // a hang ends the child, and fails the test
        // A sanitizer maps memory of its own past any such cap: there the
        // sanitizer itself watches the reads.
#if defined(__SANITIZE_ADDRESS__)
        const bool capped = false;
#else
        const bool capped = true;
#endif
        const rlim_t limit = mapped_bytes() + 256 * 1024 * 1024;
        const struct rlimit cap{limit, limit};
        if (capped && ::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(3);
        ::_exit(fuzz(dir, bases, 20'251'216, 1'200) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the child died of signal " << WTERMSIG(status)
                                      << " (an allocation past the limit aborts it; a hang ends it by the alarm)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tessal_store::sources::sources_fuzz_test
