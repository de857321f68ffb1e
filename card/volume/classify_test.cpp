/*
 * Checks classify against a table of type names and subtypes, with the flags held at zero so that
 * fskit stays false, then checks the fskit bit on its own. It also pins each refusal's sentence
 * word for word, so any change to an explanation text or to the msdos subtype mapping has to be
 * made here as well.
 */
#include "card/volume/classify.hpp"

#include <gtest/gtest.h>

namespace volume_classify_test {

using namespace tessal_card::volume::classify;

TEST(Classify, ByTypeNameAndSubtype) {
    // Each case gives the input pair and both expected variants; the equality operators defaulted
    // in the header make whole variants comparable.
    struct Case { std::string type; std::uint32_t subtype; Filesystem filesystem; Verdict verdict; };
    // The upper-case and empty names show that the comparison is exact: they become Named with
    // NotFat, not a FAT type.
    const Case cases[] = {
        {"msdos", 2, filesystem::Fat32{}, Supported{}},
        {"msdos", 1, filesystem::Fat16{}, Refusal{refusal::Fat16{}}},
        {"msdos", 0, filesystem::FatSubtype{0}, Refusal{refusal::FatUnrecognised{0}}},
        {"msdos", 7, filesystem::FatSubtype{7}, Refusal{refusal::FatUnrecognised{7}}},
        {"exfat", 2, filesystem::Exfat{}, Refusal{refusal::Exfat{}}},
        {"MSDOS", 2, filesystem::Named{"MSDOS"}, Refusal{refusal::NotFat{"MSDOS"}}},
        {"apfs", 0, filesystem::Named{"apfs"}, Refusal{refusal::NotFat{"apfs"}}},
        {"", 0, filesystem::Named{""}, Refusal{refusal::NotFat{""}}},
    };
    for (const auto& c : cases) {
        const Classification got = classify(c.type, c.subtype, 0);
        EXPECT_EQ(got.filesystem, c.filesystem) << c.type << " " << c.subtype;
        EXPECT_EQ(got.verdict, c.verdict) << c.type << " " << c.subtype;
        EXPECT_FALSE(got.fskit);
    }
    // Only bit 0x2 matters: it sets fskit for any type name, and 0x1 alone leaves it false.
    EXPECT_TRUE(classify("msdos", 2, 0x2).fskit);
    EXPECT_TRUE(classify("ext4", 0, 0x3).fskit);
    EXPECT_FALSE(classify("msdos", 2, 0x1).fskit);
}

TEST(Classify, TheMusiciansSentences) {
    EXPECT_EQ(Refusal{refusal::Exfat{}}.explanation(),
              "This card is formatted as exFAT. The Morphagene reads FAT32 cards only, so Tessal will not inspect or "
              "write it. Format the card as FAT32 (MS-DOS) in Disk Utility after copying anything you want to keep.");
    EXPECT_EQ(Refusal{refusal::Fat16{}}.explanation(),
              "This card is formatted as FAT16. Tessal works with FAT32 cards only, because that is the format the "
              "Morphagene and Tessal's tests use.");
    // The subtype is formatted into the sentence, here 0.
    EXPECT_EQ(Refusal{refusal::FatUnrecognised{0}}.explanation(),
              "This volume is a FAT variant Tessal has not measured (subtype 0), so Tessal will not inspect or write "
              "it.");
    EXPECT_EQ(Refusal{refusal::FixedMedia{}}.explanation(),
              "This volume is on a fixed drive, not on removable media, so Tessal does not treat it as a Morphagene "
              "card.");
    EXPECT_EQ(Refusal{refusal::NotFat{"ntfs"}}.explanation(),
              "This volume uses the ntfs file system, not FAT32, so it is not a Morphagene card.");
}

}  // namespace volume_classify_test
