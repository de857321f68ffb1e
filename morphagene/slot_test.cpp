/*
 * Tests Slot's mappings among numbers, codes and file names. It checks all 32 numbers in both
 * directions and that the names are distinct. It also checks which names are accepted in any ASCII
 * case, that only ASCII capitals fold in codes, and the text forms and ordering.
 */
#include "morphagene/slot.hpp"

#include <gtest/gtest.h>

#include <set>

namespace morphagene_slot_test {

using tessal_morphagene::slot::Slot;

TEST(Slot, EveryNumberHasItsNameAndComesBackFromIt) {
    const std::string codes = "123456789abcdefghijklmnopqrstuvw";
    std::set<std::string> names;
    // Each number must give its expected name, and both the name and the code must lead back to
    // the same slot.
    for (std::uint32_t n = 1; n <= 32; ++n) {
        const auto slot = Slot::from_number(n);
        ASSERT_TRUE(slot);
        const std::string expected = std::string("mg") + codes[n - 1] + ".wav";
        EXPECT_EQ(slot->file_name(), expected);
        EXPECT_EQ(Slot::of_file_name(expected), slot);
        EXPECT_EQ(Slot::from_code(static_cast<char32_t>(codes[n - 1])), slot);
        names.insert(slot->file_name());
    }
    // A set of 32 names shows that no two slots share a file name.
    EXPECT_EQ(names.size(), 32u);
    EXPECT_FALSE(Slot::from_number(0));
    EXPECT_FALSE(Slot::from_number(33));
    EXPECT_EQ(Slot::from_number(10)->file_name(), "mga.wav");
    EXPECT_EQ(Slot::from_number(32)->file_name(), "mgw.wav");
}

TEST(Slot, OnlySevenCharacterSlotNamesMapInAnyAsciiCase) {
    struct Case {
        std::string name;
        int slot;  // 0: none
    };
    // The refusals cover codes outside the table ("x", "z", "0"), a two-character code, a missing
    // code, surrounding spaces, other extensions, non-ASCII bytes in the code, prefix or suffix,
    // and a trailing NUL byte.
    const Case cases[] = {
        {"mg1.wav", 1},      {"MG1.WAV", 1},        {"Mg1.Wav", 1},      {"mG1.wAV", 1},
        {"mga.wav", 10},     {"MGA.WAV", 10},       {"mgw.wav", 32},     {"MGW.wav", 32},
        {"mgx.wav", 0},      {"mgX.wav", 0},        {"mgz.wav", 0},      {"mg0.wav", 0},
        {"mg10.wav", 0},     {"mg.wav", 0},         {" mg1.wav", 0},     {"mg1.wav ", 0},
        {"mg1.wave", 0},     {"mg1.aif", 0},        {"options.txt", 0},  {"mg\xc3\xa9.wav", 0},
        {"mg\xc3.wav", 0},   {"\xc3\x8dg1.wav", 0}, {"mg1.w\xc3\x81v", 0}, {"", 0},
        {std::string("mg1.wav\0", 8), 0},
    };
    for (const auto& c : cases) {
        const auto slot = Slot::of_file_name(c.name);
        if (c.slot == 0)
            EXPECT_FALSE(slot) << c.name;
        else
            EXPECT_EQ(slot.value().number(), c.slot) << c.name;
    }
}

TEST(Slot, CodesFoldOnlyAsciiCapitals) {
    EXPECT_EQ(Slot::from_code(U'W')->number(), 32);
    EXPECT_EQ(Slot::from_code(U'A')->number(), 10);
    EXPECT_FALSE(Slot::from_code(U'X'));
    EXPECT_FALSE(Slot::from_code(U'0'));
    // Non-ASCII letters, including ones that look like table codes, are never folded or accepted.
    EXPECT_FALSE(Slot::from_code(U'\u00e1'));
    EXPECT_FALSE(Slot::from_code(U'\uff41'));  // fullwidth a
}

TEST(Slot, TextsAndOrder) {
    const auto ten = *Slot::from_number(10);
    EXPECT_EQ(ten.text(), "slot 10");
    EXPECT_EQ(ten.debug(), "Slot(10)");
    EXPECT_EQ(ten.code(), 'a');
    // Slots order by number, so slot 9 comes before slot 10 even though code '9' precedes 'a' only
    // by table position.
    EXPECT_LT(*Slot::from_number(9), ten);
    EXPECT_LT(ten, *Slot::from_number(32));
}

}  // namespace morphagene_slot_test
