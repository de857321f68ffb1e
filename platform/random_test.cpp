#include "platform/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>

namespace random_test {

using namespace tessal_platform;

TEST(Random, FillsWholeBuffersWithFreshBytes) {
    std::array<std::uint8_t, 4096> big{};
    ASSERT_TRUE(fill_random(big).has_value());
    // 4096 zero bytes from a working source would be a 2^-32768 event.
    EXPECT_TRUE(std::any_of(big.begin(), big.end(), [](auto b) { return b != 0; }));
    // The tail is filled as well as the head.
    EXPECT_TRUE(std::any_of(big.end() - 64, big.end(), [](auto b) { return b != 0; }));

    std::array<std::uint8_t, 0> none{};
    EXPECT_TRUE(fill_random(none).has_value());
}

TEST(Random, SuccessiveValuesDiffer) {
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 16; ++i) {
        auto value = random_u64();
        ASSERT_TRUE(value.has_value());
        seen.insert(*value);
    }
    EXPECT_EQ(seen.size(), 16u);
}

}  // namespace random_test
