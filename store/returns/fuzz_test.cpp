// Returns compared from damaged stored files: reels with lying chunk sizes,
// cut short, claiming huge sizes or made of thousands of tiny chunks, and
// settings files of any bytes. Every comparison gives rows (or the one error
// of different cards), within a memory limit far below what a damaged header
// can claim, and without hanging.
#include "store/returns/compare.hpp"
#include "store/returns/extract.hpp"
#include "store/returns/reference.hpp"

#include "store/testing/returns_kit.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace returns_fuzz_test {

using namespace tessal_store::returns;
namespace kit = tessal_store::returns::testing;
namespace mt = tessal_morphagene::testing;
namespace snapshots = tessal_store::snapshots;

namespace {

// Gives the process's virtual size in bytes, read from the kB figure in Linux's status file, or 0
// when the line is absent. The memory cap is set relative to this value.
std::uint64_t mapped_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// Builds a reel in the module's format whose data and cue chunks sit behind a long run of empty
// chunks, so walking the chunk list takes thousands of steps.
kit::Bytes tiny_chunks(std::size_t count) {
    mt::Riff riff;
    riff.chunk("fmt ", mt::float_stereo_fmt());
    for (std::size_t k = 0; k < count; ++k) riff.chunk("junk", {});
    riff.chunk("data", mt::zero_samples(100));
    riff.chunk("cue ", mt::cue_body({mt::at(0, 40), mt::at(1, 100)}));
    return riff.bytes();
}

// Applies one to four random edits. Each edit lands in the first 128 bytes three times in four,
// and anywhere in the file otherwise. Editing stops early once a cut has emptied the bytes.
kit::Bytes mutated(const kit::Bytes& base, std::mt19937_64& rng) {
    kit::Bytes out = base;
    auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
    for (int edits = 1 + static_cast<int>(pick(4)); edits > 0 && !out.empty(); --edits) {
        const std::size_t at = pick(4) != 0 ? pick(std::min<std::size_t>(out.size(), 128)) : pick(out.size());
        switch (pick(5)) {
            case 0: out[at] ^= static_cast<std::uint8_t>(1u << pick(8)); break;
            case 1: out[at] = static_cast<std::uint8_t>(pick(256)); break;
            case 2:  // a size or a count claiming far more than is there
                for (std::size_t k = 0; k < 4 && at + k < out.size(); ++k) out[at + k] = pick(2) ? 0xFF : 0x7F;
                break;
            // Cuts to any length from zero up to the whole file.
            case 3: out.resize(pick(out.size() + 1)); break;
            case 4:
                // Appends up to 63 random bytes.
                for (std::uint64_t k = pick(64); k > 0; --k) out.push_back(static_cast<std::uint8_t>(pick(256)));
                break;
        }
    }
    return out;
}

// Makes settings text in one of five shapes. These are random bytes, one long run without a line
// break, thousands of short lines, thousands of CRLF lines of random length, or a short file of
// the usual shape.
std::string settings_file(std::mt19937_64& rng) {
    std::string out;
    switch (rng() % 5) {
        case 0:
            for (std::size_t k = rng() % 2048; k > 0; --k) out.push_back(static_cast<char>(rng()));
            break;
        case 1: out.assign(rng() % 300'000, 'v'); break;
        case 2:
            for (int k = 0; k < 3000; ++k) out += (rng() % 2 ? "vsop " + std::to_string(rng() % 9) : "// n") + "\n";
            break;
        case 3:
            for (int k = 0; k < 2000; ++k) out += std::string(rng() % 100, 'x') + "\r\n";
            break;
        default: out = "1 45875 0\nvsop " + std::to_string(rng() % 3) + "\ngnd 0\n";
    }
    return out;
}

// Stores the bytes as a blob without the store's flushes: the fuzz writes
// thousands.
kit::Sha256 put(const snapshots::blobs::BlobStore& blobs, const kit::Bytes& bytes) {
    // The path comes from the digest, so identical bytes stored twice share one file.
    const auto digest = kit::digest(bytes);
    const auto path = blobs.path_under(digest);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return digest;
}

bool sorted(const std::vector<change::Row>& rows) {
    for (std::size_t k = 1; k < rows.size(); ++k)
        if (!(rows[k - 1].path <= rows[k].path)) return false;
    return true;
}

// Runs in the child: true when every comparison answered as it should.
bool fuzz(const kit::Store& store, const std::vector<kit::Bytes>& bases, std::uint64_t seed, int rounds) {
    // A fixed seed makes any failure repeat exactly.
    std::mt19937_64 rng(seed);
    for (int round = 0; round < rounds; ++round) {
        // One round in sixteen compares snapshots of different cards, where the comparison must
        // give an error instead of rows.
        const bool same_card = rng() % 16 != 0;
        snapshots::SnapshotBuilder before({"U", 64, "msdos", "A", false});
        snapshots::SnapshotBuilder after({same_card ? "U" : "V", 64, "msdos", "A", false});
        std::vector<kit::Bytes> files;
        for (int slot = 1; slot <= 4; ++slot) {
            const auto& base = bases[rng() % bases.size()];
            // Each slot's earlier reel is a damaged copy of a base three times in four. The
            // returned reel is damaged again one time in three.
            const auto earlier = rng() % 4 ? mutated(base, rng) : base;
            files.push_back(rng() % 3 ? mutated(earlier, rng) : earlier);
            const std::string path = "mg" + std::to_string(slot) + ".wav";
            // One slot in five is left out of the snapshot.
            if (rng() % 5) before.file(path, earlier.size(), put(store.blobs(), earlier));
        }
        for (int slot = 1; slot <= 4; ++slot) {  // the returned reels, partly in other slots
            const auto& bytes = files[rng() % files.size()];
            if (rng() % 5) after.file("mg" + std::to_string(slot) + ".wav", bytes.size(), put(store.blobs(), bytes));
        }
        const std::string a = settings_file(rng), b = settings_file(rng);
        before.file("options.txt", a.size(), put(store.blobs(), kit::Bytes(a.begin(), a.end())));
        after.file("options.txt", b.size(), put(store.blobs(), kit::Bytes(b.begin(), b.end())));
        const auto earlier = std::move(before).seal(1);
        const auto later = std::move(after).seal(2);

        change::Context context;
        // Gives the comparison one entry in elsewhere, carrying the digest of the first returned
        // file.
        context.elsewhere.push_back({"B", "mg1.wav", kit::digest(files.front())});
        auto changes = compare::compare(earlier, store.blobs(), later, store.blobs(), context);
        // A comparison must succeed exactly when the cards match, and its rows must be sorted.
        if (changes.has_value() != same_card || (changes && !sorted(changes->rows))) return false;
        for (const auto& reel : reference::reference(later, store.blobs()))
            if (reel.slot < 1 || reel.slot > 4) return false;
        for (const auto& bytes : files) {
            auto samples = extract::ReelSamples::open(store.path_of(kit::digest(bytes)));
            std::vector<double> out;
            // A read of at most 4096 frames must never append more than two samples per frame.
            if (samples && samples->read(0, 4096, out) && out.size() > 2 * 4096) return false;
        }
    }
    return true;
}

}  // namespace

TEST(ReturnsFuzz, EveryComparisonOfDamagedFilesAnswers) {
    kit::Store store;
    auto huge_data = kit::reels::module_reel(300, {100}, 2);
    mt::set_u32(huge_data, 40, 0xFFFFFFF0);  // the data chunk claims 4 GiB
    auto huge_riff = kit::reels::module_reel(300, {}, 3);
    // Offset 4 of a RIFF file holds the RIFF chunk size, which is set here to its maximum.
    mt::set_u32(huge_riff, 4, 0xFFFFFFFF);
    const std::vector<kit::Bytes> bases = {
        kit::reels::module_reel(1200, {300, 700}, 1, {"", "one", "two"}),
        kit::reels::fresh_recording(900, {450}, 4),
        kit::reels::markers_in_audio(600, 5),
        kit::reels::cut_to_header(),
        kit::reels::empty(),
        kit::reels::pcm16(500),
        kit::reels::sox("-r 44100 -c 1 -b 24"),
        tiny_chunks(3000),
        huge_data,
        huge_riff,
    };

    // The fuzz runs in a forked child, so an address-space cap and an alarm can end it without
    // ending the test process. The parent then reads how the child ended.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(300);
        // A sanitizer maps memory of its own past any such cap: there the
        // sanitizer itself watches the reads.
#if defined(__SANITIZE_ADDRESS__)
        const bool capped = false;
#else
        const bool capped = true;
#endif
        // The cap allows 256 MiB beyond what is already mapped, far below the 4 GiB that the
        // damaged headers claim.
        const rlim_t limit = mapped_bytes() + 256 * 1024 * 1024;
        const struct rlimit cap{limit, limit};
        // Exit code 3 marks a failure to set the cap, which the parent sees as a nonzero status.
        if (capped && ::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(3);
        ::_exit(fuzz(store, bases, 20'260'101, 1'000) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A signal means the child crashed, aborted on an allocation past the cap, or was stopped by
    // the alarm.
    ASSERT_FALSE(WIFSIGNALED(status)) << "the child died of signal " << WTERMSIG(status)
                                      << " (an allocation past the limit aborts it; a hang ends it by the alarm)";
    // Exit code 1 means some comparison answered wrongly, and 3 means the cap could not be set.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace returns_fuzz_test
