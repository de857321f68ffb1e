/*
 * Checks that hashing "abc" gives its known digest, that parsing accepts upper-case text and
 * prints lower-case, and that from_hex refuses wrong lengths and non-hex digits.
 */
#include "morphagene/options/digest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessal_morphagene::options::digest::options_digest_test {
namespace {

// SHA-256 of "abc".
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(OptionsDigest, OfAndHexRoundTrip) {
    Sha256Digest d = Sha256Digest::of("abc");
    EXPECT_EQ(d.to_hex(), kAbc);
    EXPECT_EQ(Sha256Digest::from_hex(kAbc), d);
    std::string upper = kAbc;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(Sha256Digest::from_hex(upper), d);
    EXPECT_EQ(Sha256Digest::from_hex(upper)->to_hex(), kAbc);
    EXPECT_NE(Sha256Digest::of("abd"), d);
}

TEST(OptionsDigest, FromHexRefusals) {
    std::string hex = kAbc;
    EXPECT_EQ(Sha256Digest::from_hex(hex.substr(0, 63)).error(),
              (HexRefusal{HexRefusal::Kind::WrongLength, 63}));
    EXPECT_EQ(Sha256Digest::from_hex(hex + "0").error(), (HexRefusal{HexRefusal::Kind::WrongLength, 65}));
    EXPECT_EQ(Sha256Digest::from_hex("").error().length, 0u);
    // Each bad text is the known digest with the character at index 10 replaced, so only that
    // digit differs; a lone non-ASCII byte also counts as NotHex.
    for (std::string bad : {"g", " ", "\xC3", "-", "x"}) {
        std::string text = hex;
        text.replace(10, 1, bad.substr(0, 1));
        EXPECT_EQ(Sha256Digest::from_hex(text).error().kind, HexRefusal::Kind::NotHex) << bad;
    }
}

}  // namespace
}  // namespace tessal_morphagene::options::digest::options_digest_test
