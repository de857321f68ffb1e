// Damaged manifests stored under their own digest reach the reader: each
// loads as a manifest or is refused with a store error, never a crash, and
// reading one costs memory in proportion to its size.
#include "store/snapshots/store.hpp"
#include "store/testing/snapshot_fixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <malloc.h>
#include <random>

namespace snapshots_fuzz_test {

using namespace tessal_store::snapshots;
using namespace tessal_store::snapshots::testing;
namespace fs = std::filesystem;

namespace {

// The loop runs while `at <= size`, so text ending in '\n' yields a final empty line and "" yields
// one empty line. For example, "a\nb\n" gives "a", "b", "". `joined` then restores the exact text.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at <= text.size()) {
        const auto end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

// Picks one of six damages. The caller never passes empty text, since every case except "repeat a
// member line" takes `rng() % text.size()`.
std::string mutated(std::string text, std::mt19937_64& rng) {
    switch (rng() % 6) {
    case 0:  // flip bytes
        // Flips one random bit in each of 1 to 4 randomly chosen bytes, possibly the same byte
        // twice.
        for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) text[rng() % text.size()] ^= static_cast<char>(1 << (rng() % 8));
        return text;
    case 1:  // cut
        // The result can be empty, which ends the caller's chain of mutations.
        return text.substr(0, rng() % text.size());
    case 2: {  // repeat a member line
        auto lines = lines_of(text);
        // The copied line is never the first or last, so i is in [1, size - 2].
        if (lines.size() < 3) return text;
        const std::size_t i = 1 + rng() % (lines.size() - 2);
        std::string copy = lines[i];
        // The trailing comma keeps the duplicate looking like a list member, so the damage often
        // gets past the tokenizer to the member checks.
        if (!copy.ends_with(",")) copy += ",";
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), copy);
        return joined(lines);
    }
    case 3: {  // drop a line
        auto lines = lines_of(text);
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(rng() % lines.size()));
        return joined(lines);
    }
    case 4: {  // grow the depth around a value
        const std::size_t colon = text.find(": ", rng() % text.size());
        if (colon == std::string::npos || colon + 3 > text.size()) return text;
        const std::size_t depth = 1 + rng() % 300;
        // Wraps the single character after ": " in 1 to 300 bracket pairs. For example, with depth
        // 2, `"a": 1` becomes `"a": [[1]]`.
        return text.substr(0, colon + 2) + std::string(depth, '[') + text.substr(colon + 2, 1) + std::string(depth, ']') +
               text.substr(colon + 3);
    }
    default: {  // insert stray bytes
        const std::size_t at = rng() % text.size();
        std::string stray(1 + rng() % 4, '\0');
        for (auto& c : stray) c = "{}[],:\"\\0a -\x01\xc3"[rng() % 15];
        return text.insert(at, stray);
    }
    }
}

// The peak resident size of this process, in bytes, since the last reset.
std::optional<std::size_t> peak_resident() {
    // This is a Linux status file; VmHWM is the peak resident size.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    return std::nullopt;
}

// Gives freed memory back first, so that the peak measures what is used.
bool reset_peak() {
    ::malloc_trim(0);
    std::ofstream clear("/proc/self/clear_refs");
    // Writing "5" to `clear_refs` resets the peak resident size to the current one.
    clear << "5";
    clear.flush();
    // False if the kernel refused the write, in which case the memory test skips itself.
    return static_cast<bool>(clear);
}

}  // namespace

TEST(ManifestFuzz, DamagedManifestsLoadOrAreRefused) {
    ScratchDir dir;
    auto store = SnapshotStore::open(dir.path());
    ASSERT_TRUE(store);
    std::mt19937_64 rng(424242);
    // The seeds are the example file, the complete example, and four generated manifests of 1 to
    // 12 entries each.
    std::vector<std::string> seeds = {example_bytes(), manifest::write(example_complete())};
    for (int i = 0; i < 4; ++i) seeds.push_back(manifest::write(generated_manifest(rng, 1 + rng() % 12)));

    int loaded = 0, refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = seeds[rng() % seeds.size()];
        // Applies 1 to 3 damages in a row, stopping early once the bytes are empty.
        for (int n = 1 + static_cast<int>(rng() % 3); n > 0 && !bytes.empty(); --n) bytes = mutated(bytes, rng);
        const ManifestId id = Sha256::of(bytes);
        // The file is named by the digest of the damaged bytes, so the id check passes and the
        // reader itself must judge the content.
        write_file(store->manifest_path(id), bytes);
        auto result = store->load(id);
        if (result) {
            ++loaded;
            EXPECT_TRUE(result->validate());
        } else {
            ++refused;
            EXPECT_FALSE(result.error().text().empty());
            // Only content errors count as a proper refusal. An `Io`, `IdMismatch` or other kind
            // would mean the damage reached the wrong layer.
            EXPECT_TRUE(result.error().get<StoreError::InvalidManifest>() || result.error().get<StoreError::NewerSchema>())
                << result.error().text();
        }
        // Each round's file is removed so that rounds do not see each other's manifests.
        fs::remove(store->manifest_path(id));
    }
    // Most damaged files should be refused, yet some must still load for the valid path to be
    // exercised.
    EXPECT_GT(refused, 2000);
    EXPECT_GT(loaded, 0);
}

TEST(ManifestFuzz, ReadingTakesMemoryInProportionToTheFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer keeps freed memory in quarantine and maps its own shadow: memory use is not bounded there";
#endif
    // Also skips when the peak cannot be read, since every later step dereferences
    // `peak_resident()`.
    if (!reset_peak() || !peak_resident()) GTEST_SKIP() << "the peak resident size cannot be measured here";
    std::mt19937_64 rng(99);
    const std::string large = manifest::write(generated_manifest(rng, 40000));
    const std::string damaged = [&] {
        std::string d = large;
        // Damages a byte near the end, so the reader gets through almost the whole file before
        // refusing it.
        d[d.size() - 3] = '!';
        return d;
    }();
    // Half opening and half closing brackets, nested far past any reasonable depth.
    const std::string deep = std::string(large.size() / 2, '[') + std::string(large.size() / 2, ']');
    const std::string wide = "[" + std::string(large.size() - 2, ' ') + "]";
    // The 16 subtracted keeps this input close to the size of `large`, with the braces inside a
    // string.
    const std::string braces = "{\"schema\": \"" + std::string(large.size() - 16, '{') + "\"}";
    const std::string long_path = [&] {
        std::string bytes = example_bytes();
        // Replaces the 11-character path "backup/loop" with one as long as `large`, giving one
        // valid but huge text.
        bytes.replace(bytes.find("backup/loop"), 11, std::string(large.size(), 'p'));
        return bytes;
    }();

    for (const std::string* bytes : {&large, &damaged, &deep, &wide, &braces, &long_path}) {
        ASSERT_TRUE(reset_peak());
        const std::size_t before = *peak_resident();
        {
            auto read = manifest::read(*bytes);
            // Only the undamaged large manifest and the long-path one should parse.
            EXPECT_EQ(static_cast<bool>(read), bytes == &large || bytes == &long_path);
        }
        const std::size_t growth = *peak_resident() - before;
        // One long text is the worst: the tokenizer's two buffers for it grow
        // by doubling, and the manifest keeps a copy.
        EXPECT_LT(growth, 6 * bytes->size()) << growth << " bytes for a file of " << bytes->size();
    }
}

}  // namespace snapshots_fuzz_test
