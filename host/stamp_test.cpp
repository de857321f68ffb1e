/*
 * Checks both version line forms, and that empty, trailing-garbage and overflowing build numbers
 * give no stamp.
 */
#include "host/stamp.hpp"

#include <gtest/gtest.h>

namespace stamp_test {

using namespace tessal_host::stamp;

TEST(Stamp, VersionLineForStampedAndDevelopmentBuilds) {
    auto stamped = parse_stamp("374", "0123456789abcdef0123456789abcdef01234567");
    ASSERT_TRUE(stamped);
    EXPECT_EQ(version_line("tessal-host", "0.21.0", stamped), "tessal-host 0.21.0 (374) 01234567");
    EXPECT_EQ(version_line("tessal-host", "0.21.0", std::nullopt), "tessal-host 0.21.0 (development)");
    EXPECT_FALSE(parse_stamp("", "abc"));
    EXPECT_FALSE(parse_stamp("12x", "abc"));
    // This is one above the largest uint32, so from_chars reports it as out of range.
    EXPECT_FALSE(parse_stamp("4294967296", "abc"));
}

}  // namespace stamp_test
