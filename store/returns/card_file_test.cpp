/*
 * Tests the card path tables. Case variants of slot names map to the right numbers, and every slot
 * character round-trips through a built name. Near misses fall to `Other`, and fixed lists of
 * paths are checked as bookkeeping or not.
 */
#include "store/returns/card_file.hpp"

#include <gtest/gtest.h>

#include <string>

namespace returns_card_file_test {

using namespace tessal_store::returns::card_file;

namespace {

std::optional<int> slot_of(std::string_view path) {
    const CardFile file = CardFile::of(path);
    if (const auto* slot = std::get_if<Slot>(&file.kind)) return slot->number();
    return std::nullopt;
}

}  // namespace

TEST(CardFile, SlotFilesInAnyAsciiCase) {
    const std::pair<const char*, int> slots[] = {
        {"mg1.wav", 1}, {"MG1.WAV", 1}, {"Mg1.Wav", 1}, {"mg9.wav", 9},  {"mga.wav", 10},
        {"mgA.wav", 10}, {"mgw.wav", 32}, {"mgW.WAV", 32}, {"MGV.wav", 31},
    };
    for (const auto& [path, number] : slots) EXPECT_EQ(slot_of(path), number) << path;
}

TEST(CardFile, SettingsAndOtherFiles) {
    EXPECT_EQ(CardFile::of("options.txt"), CardFile{Settings{}});
    EXPECT_EQ(CardFile::of("OPTIONS.TXT"), CardFile{Settings{}});
    // "mgx.wav" lies past the last slot character 'w', while "mg10.wav", "/mg1.wav" and the name
    // with a two-byte character all fail the seven-character length check.
    for (const char* other : {"", "mg0.wav", "mgx.wav", "mgz.wav", "mg10.wav", "mg1.wave", "sub/mg1.wav",
                              "options.txt.bak", "mg-.wav", "mg\xC3\xA9.wav", "xg1.wav", "mg1.wa", "mg1xwav",
                              "/mg1.wav", "sub/options.txt"})
        EXPECT_EQ(CardFile::of(other), CardFile{Other{}}) << other;
}

TEST(CardFile, SlotsOrderByNumber) {
    EXPECT_LT(*Slot::of(2), *Slot::of(10));
    EXPECT_FALSE(Slot::of(0));
    EXPECT_FALSE(Slot::of(33));
    for (int n = 1; n <= 32; ++n) {
        // Building names from `slot_characters` keeps the table and the parser in agreement for
        // all 32 slots.
        const std::string name = std::string("mg") + slot_characters[static_cast<std::size_t>(n - 1)] + ".wav";
        EXPECT_EQ(slot_of(name), n);
    }
}

TEST(CardFile, MacosBookkeeping) {
    for (const char* yes : {"._mg1.wav", "music/._take.wav", "._", ".Trashes", ".TRASHES/501/x.wav",
                            ".fseventsd/0000000000000001", ".spotlight-v100/Store-V2", "._options.txt"})
        EXPECT_TRUE(is_macos_bookkeeping(yes)) << yes;
    // Only the first component is checked for the root folders, so "sub/.Trashes/x" is not
    // bookkeeping; "x._" fails because "._" must start the last component.
    for (const char* no : {"_.mg1.wav", "sub/.Trashes/x", "options.txt", "", "mg1.wav", ".Trashes2", "x._"})
        EXPECT_FALSE(is_macos_bookkeeping(no)) << no;
    // The two questions are independent: a "._" file is bookkeeping, but its name is still
    // classified as `Other`.
    EXPECT_EQ(CardFile::of("._options.txt"), CardFile{Other{}});
}

}  // namespace returns_card_file_test
