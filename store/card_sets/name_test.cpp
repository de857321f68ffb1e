/*
 * Checks the order in which CardSetName accepts and refuses a table of boundary texts, and checks
 * the fixed refusal sentences. It also checks CardSetId's hex text, its byte-wise ordering and
 * that generated and derived identities differ.
 */
#include "store/card_sets/name.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "store/card_sets/id.hpp"

namespace tessal_store::card_sets::name_test {
namespace {

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(CardSetName, AcceptsAndRefusesInTheOrderOfItsTests) {
    const std::string astral = "\xf0\x9f\x8e\xb9";  // U+1F3B9, two UTF-16 units
    struct Case {
        std::string text;
        std::optional<NameRefusal> refusal;
    };
    // Length counts UTF-16 units, not bytes or scalars. 48 two-byte é pass at 96 bytes, while 24
    // astral scalars reach exactly the 48-unit limit. The rows with several faults pin which test
    // runs first.
    const std::vector<Case> cases = {
        {repeat("a", 48), std::nullopt},
        {repeat("a", 49), NameRefusal::TooLong},
        {repeat(astral, 24), std::nullopt},
        {repeat(astral, 25), NameRefusal::TooLong},
        {repeat("\xc3\xa9", 48), std::nullopt},  // two bytes, one unit each
        {"", NameRefusal::Empty},
        {"Live\tset", NameRefusal::ControlCharacter},  // a tab is white space too
        {"\tLive", NameRefusal::ControlCharacter},
        {"Live\xc2\x85", NameRefusal::ControlCharacter},  // U+0085: control before edge
        {"Live\x7f", NameRefusal::ControlCharacter},
        {repeat("\x01", 49), NameRefusal::TooLong},
        {" Live", NameRefusal::EdgeSpace},
        {"Live\xc2\xa0", NameRefusal::EdgeSpace},       // no-break space
        {"\xe3\x80\x80Live", NameRefusal::EdgeSpace},   // ideographic space
        {"Live\xe2\x80\xa9", NameRefusal::EdgeSpace},   // paragraph separator
        {"Live set", std::nullopt},
        {"Live\xe2\x80\x8b", std::nullopt},  // zero-width space is not White_Space
        {"Live\xff", NameRefusal::ControlCharacter},  // not UTF-8
    };
    for (const auto& c : cases) {
        auto made = CardSetName::make(c.text);
        if (c.refusal) {
            // ASSERT returns from the whole test, so error() is never read from a value that holds
            // a name.
            ASSERT_FALSE(made.has_value()) << c.text;
            EXPECT_EQ(made.error(), *c.refusal) << c.text;
        } else {
            ASSERT_TRUE(made.has_value()) << c.text;
            // An accepted name keeps its bytes exactly.
            EXPECT_EQ(made->text(), c.text);
        }
    }
}

TEST(CardSetName, RefusalSentences) {
    EXPECT_EQ(name::text(NameRefusal::Empty), "A card set needs a name.");
    EXPECT_EQ(name::text(NameRefusal::TooLong), "A card set's name is at most 48 characters.");
    EXPECT_EQ(name::text(NameRefusal::ControlCharacter), "A card set's name cannot hold control characters.");
    EXPECT_EQ(name::text(NameRefusal::EdgeSpace), "A card set's name cannot start or end with a space.");
}

TEST(CardSetId, TextFormAndOrder) {
    identity::Bytes16 bytes{};
    bytes[0] = 0x0a;
    bytes[15] = 0xff;
    const CardSetId id(bytes);
    // Byte 0 comes first in the text, so 0x0a leads and 0xff ends it.
    EXPECT_EQ(id.to_hex(), "0a0000000000000000000000000000ff");
    EXPECT_EQ(id.text(), id.to_hex());
    EXPECT_EQ(CardSetId::from_hex(id.to_hex()), id);
    // Uppercase digits are refused here, and 31 digits are refused on the next line.
    EXPECT_FALSE(CardSetId::from_hex("0A0000000000000000000000000000ff").has_value());
    EXPECT_FALSE(CardSetId::from_hex("0a000000000000000000000000000ff").has_value());

    identity::Bytes16 later = bytes;
    later[1] = 1;
    // The two ids first differ at byte 1 (0 against 1), so the later one is greater.
    EXPECT_LT(id, CardSetId(later));
    // A larger first byte wins whatever follows, so 0x0b… exceeds 0x0a01….
    EXPECT_LT(CardSetId(later), CardSetId(identity::Bytes16{0x0b}));
}

TEST(CardSetId, GeneratedIdentitiesDiffer) {
    std::set<CardSetId> seen;
    // set::insert reports false for an equal id, so any repeat among 1000 fails.
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(CardSetId::generate()).second);
    // Same instant, same process: the counter alone tells them apart.
    EXPECT_NE(identity::derive("tessal.card-set-id", 5, 7, 0), identity::derive("tessal.card-set-id", 5, 7, 1));
    // The domain string alone also separates identities whose other arguments are equal.
    EXPECT_NE(identity::derive("tessal.card-set-id", 5, 7, 0), identity::derive("tessal.project-id", 5, 7, 0));
}

}  // namespace
}  // namespace tessal_store::card_sets::name_test
