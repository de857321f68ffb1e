/*
 * Checks the SHA-256 digest type and its hasher against known answers, then checks that feeding
 * the input in pieces changes nothing and that finishing a copy leaves the hasher usable. It also
 * pins down the text forms: `from_hex` accepts exactly 64 lowercase hexadecimal characters, and
 * `to_hex`, `fmt` and `operator<<` all print that same text. The JSON readers share one error
 * message for malformed digests, and only `read_optional_json` turns null into an empty optional.
 */
#include "store/snapshots/digest.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace snapshots_digest_test {

using tessal_store::snapshots::Hasher;
using tessal_store::snapshots::Sha256;
namespace digest = tessal_store::snapshots::digest;
using Value = tessal_platform::json::Value;

TEST(Sha256Digest, StandardValues) {
    // The first case is the empty input, so a hasher that never saw an update must still pad and
    // finish correctly.
    EXPECT_EQ(Sha256::of("").to_hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256::of("abc").to_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256::of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq").to_hex(),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256Digest, AnySplitOfTheInputGivesTheSameDigest) {
    std::mt19937 rng(7);
    // The lengths sit around the 64-byte block. 55 bytes still leave room in one block for the
    // padding byte and the 8-byte length, 56 forces a second block, and 64, 65 and 130 cross one
    // or two block edges.
    for (std::size_t length : {55u, 56u, 63u, 64u, 65u, 130u}) {
        std::string data(length, '\0');
        for (auto& c : data) c = static_cast<char>(rng());
        const Sha256 whole = Sha256::of(data);
        // The cut runs from 0 to the full length inclusive, so one half is empty at each end.
        for (std::size_t cut = 0; cut <= length; ++cut) {
            Hasher h;
            h.update(std::string_view(data).substr(0, cut));
            // An empty update between the halves must leave the state unchanged.
            h.update(std::string_view());
            h.update(std::string_view(data).substr(cut));
            EXPECT_EQ(std::move(h).finish(), whole) << length << " cut at " << cut;
        }
    }
}

TEST(Sha256Digest, FinishingACopyLetsTheHasherGoOn) {
    Hasher h;
    h.update("ab");
    // `finish_copy` must not disturb the running state, so "c" then extends "ab" to "abc".
    EXPECT_EQ(h.finish_copy(), Sha256::of("ab"));
    h.update("c");
    EXPECT_EQ(std::move(h).finish(), Sha256::of("abc"));
}

TEST(Sha256Digest, HexTextForms) {
    const Sha256 abc = Sha256::of("abc");
    const std::string hex = abc.to_hex();
    std::string upper = hex;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The refused texts are uppercase, 63 characters, 65 characters, 63 valid characters plus 'g',
    // empty, and 64 spaces. Only length and alphabet are tested, never content.
    const std::string refused[] = {upper, hex.substr(1), hex + "0", hex.substr(0, 63) + "g", "", std::string(64, ' ')};
    for (const auto& text : refused) EXPECT_FALSE(Sha256::from_hex(text)) << text;

    std::mt19937 rng(3);
    for (int i = 0; i < 100; ++i) {
        Sha256 d;
        for (auto& b : d.bytes) b = static_cast<std::uint8_t>(rng());
        EXPECT_EQ(Sha256::from_hex(d.to_hex()), d);
        EXPECT_EQ(fmt::format("{}", d), d.to_hex());
        std::ostringstream shown;
        shown << d;
        EXPECT_EQ(shown.str(), d.to_hex());
    }
    // Ordered as the text is.
    auto low = *Sha256::from_hex(std::string(63, '0') + "f");
    // `high` has first byte 0x10 and `low` has 0x00, so the comparison is decided there even
    // though `low`'s last byte is larger.
    auto high = *Sha256::from_hex("1" + std::string(63, '0'));
    EXPECT_LT(low, high);
}

TEST(Sha256Digest, JsonForms) {
    const Sha256 abc = Sha256::of("abc");
    EXPECT_EQ(digest::to_json(abc), Value(abc.to_hex()));
    // An empty optional is written as JSON null.
    EXPECT_EQ(digest::to_json(std::optional<Sha256>()), Value(nullptr));
    EXPECT_EQ(digest::read_json(Value(abc.to_hex())).value(), abc);

    std::string upper = abc.to_hex();
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string blank = abc.to_hex();
    blank[10] = ' ';
    // The three texts are uppercase, a space at index 10, and 62 characters.
    for (const auto& text : {upper, blank, abc.to_hex().substr(2)}) {
        auto read = digest::read_json(Value(text));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().text(), "a SHA-256 digest is 64 lowercase hexadecimal characters");
        auto optional = digest::read_optional_json(Value(text));
        ASSERT_FALSE(optional);
        EXPECT_EQ(optional.error().text(), "a SHA-256 digest is 64 lowercase hexadecimal characters");
    }
    auto number = digest::read_json(Value(5));
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error().text(), "invalid type: integer `5`, expected a string");
    // Plain `read_json` refuses null, while `read_optional_json` below reads it as absent.
    EXPECT_FALSE(digest::read_json(Value(nullptr)));

    auto absent = digest::read_optional_json(Value(nullptr));
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_value());
    auto present = digest::read_optional_json(Value(abc.to_hex()));
    ASSERT_TRUE(present);
    EXPECT_EQ(present->value(), abc);
}

}  // namespace snapshots_digest_test
