/*
 * Checks Sha256Hasher and the one-shot helpers against known digests of the empty string and
 * "abc", fed whole and in pieces, and checks that finish resets while finish_copy leaves the
 * running hash as it was.
 */
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

namespace sha256_test {

using namespace tessal_platform;

TEST(Sha256, KnownVectorsOneShotAndIncremental) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256Hasher h;
    // Fed as "a" then "bc", the pieces must give the one-shot digest.
    h.update(std::string_view("a"));
    h.update(std::string_view("bc"));
    EXPECT_EQ(to_hex(h.finish()), sha256_hex("abc"));
    // finish() starts a fresh hash
    EXPECT_EQ(to_hex(h.finish()), sha256_hex(""));
}

TEST(Sha256, FinishingACopyLeavesTheRunningHashAlone) {
    Sha256Hasher h;
    h.update(std::string_view("ab"));
    EXPECT_EQ(to_hex(h.finish_copy()), sha256_hex("ab"));
    EXPECT_EQ(to_hex(h.finish_copy()), sha256_hex("ab"));
    h.update(std::string_view("c"));
    EXPECT_EQ(to_hex(h.finish()), sha256_hex("abc"));
}

}  // namespace sha256_test
