#include "platform/sha256_pair.hpp"
#include "platform/sha256_pair_thread.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace sha256_pair_test {

using namespace tessal_platform;

namespace {

std::vector<std::uint8_t> bytes_of(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) {
        seed = seed * 1'664'525u + 1'013'904'223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return out;
}

// How the two streams are cut into updates: one stream may lag the other
// inside a block, run ahead alone, or end inside the padding's last block.
struct Feeding {
    const char* name;
    std::size_t head;   // bytes fed to the first stream alone before anything else
    std::size_t piece;  // bytes per update once both streams are fed
    std::size_t first;  // total bytes of the first stream
    std::size_t second; // total bytes of the second stream
};

}  // namespace

TEST(Sha256Pair, AgreesWithOneStreamAtATime) {
    const Feeding cases[] = {
        {"both empty", 0, 1, 0, 0},
        {"abc and nothing", 0, 3, 3, 0},
        {"55 and 56 bytes: the length fits or not", 0, 7, 55, 56},
        {"a 44-byte header ahead, whole blocks after", 44, 4'096, 44 + 65'536, 65'536},
        {"odd pieces across block edges", 13, 97, 13 + 10'000, 10'000},
        {"the second longer than the first", 0, 1'000, 640, 5'000},
        {"large pieces, one byte of tail", 1, 1'048'576, 1 + 3'000'000, 3'000'000},
    };
    const auto data = bytes_of(3'100'000, 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sha256Pair pair;
        Sha256Hasher first, second;
        std::size_t a = 0, b = 0;
        const auto feed_first = [&](std::size_t n) {
            const std::span<const std::uint8_t> s(data.data() + a, n);
            a += n;
            first.update(s);
            return s;
        };
        const auto feed_second = [&](std::size_t n) {
            const std::span<const std::uint8_t> s(data.data() + 100 + b, n);
            b += n;
            second.update(s);
            return s;
        };
        pair.update_first(feed_first(c.head));
        while (a < c.first || b < c.second) {
            const auto x = feed_first(std::min(c.piece, c.first - a));
            const auto y = feed_second(std::min(c.piece, c.second - b));
            pair.update(x, y);
        }
        const auto [one, two] = pair.finish();
        EXPECT_EQ(to_hex(one), to_hex(first.finish()));
        EXPECT_EQ(to_hex(two), to_hex(second.finish()));
    }
}

TEST(Sha256Pair, EndingOneStreamLetsTheOtherGoOn) {
    const auto data = bytes_of(300, 3);
    const std::span<const std::uint8_t> all(data);
    Sha256Pair pair;
    pair.update_both(all.first(100));
    EXPECT_EQ(to_hex(pair.finish_first()), to_hex(sha256(all.first(100))));
    pair.update_both(all.subspan(100));
    EXPECT_EQ(to_hex(pair.finish_first()), to_hex(sha256(all.subspan(100))));
    EXPECT_EQ(to_hex(pair.finish_second()), to_hex(sha256(all)));
    // Both start afresh.
    const auto [one, two] = pair.finish();
    EXPECT_EQ(to_hex(one), sha256_hex(""));
    EXPECT_EQ(to_hex(two), sha256_hex(""));
}

TEST(Sha256PairThread, AgreesWithOneStreamAtATimeAcrossBatches) {
    // A header for the first digest alone, bytes for both in pieces that do
    // not divide the batches, a trailer for the first alone; then once more.
    const auto data = bytes_of(3'500'000, 11);
    const std::span<const std::uint8_t> all(data);
    Sha256PairThread pair;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Sha256Hasher file, samples;
        pair.update_first(all.first(44));
        file.update(all.first(44));
        for (std::size_t at = 44; at < 3'400'000; at += 32'768) {
            const auto piece = all.subspan(at, std::min<std::size_t>(32'768, 3'400'000 - at));
            pair.update_both(piece);
            file.update(piece);
            samples.update(piece);
        }
        pair.update_first(all.subspan(3'400'000));
        file.update(all.subspan(3'400'000));
        const auto [one, two] = pair.finish();
        EXPECT_EQ(to_hex(one), to_hex(file.finish()));
        EXPECT_EQ(to_hex(two), to_hex(samples.finish()));
    }
}

}  // namespace sha256_pair_test
