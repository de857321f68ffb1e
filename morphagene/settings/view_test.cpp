/*
 * Tests open and its helpers against the MG204 catalog. A hand-written file checks each kind of
 * key state, and several cases check file-level refusals and the firmware-version comment. Other
 * tests check unknown-line counts with the real catalog and an empty one, and check generated
 * files against what their generator placed. A fuzz round checks that arbitrary bytes are either
 * refused or described with consistent sizes.
 */
#include "morphagene/settings/view.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "morphagene/options/tests/generated_file.hpp"
#include "morphagene/settings/catalog.hpp"

namespace tessal_morphagene::settings::view::view_test {
namespace {

using catalog::MG204;
using options::tokenizer::Document;

// Linear search over the view's settings. It throws for a missing key, so a bad key name fails the
// test instead of returning a dangling reference.
const Current& state_of(const FileView& v, std::string_view key) {
    for (const auto& s : v.settings) {
        if (s.key == key) return s.current;
    }
    throw std::logic_error("no such key");
}

TEST(SettingsView, DescribesEveryCatalogKey) {
    const std::string file =
        "1 45875 0\r\n"           // 1
        "// firmware version 3\r\n"  // 2
        "vsop 2\r\n"              // 3
        "vsop 1\r\n"              // 4
        "PMOD 1\r\n"              // 5
        "ckop 7 // too big\r\n"   // 6
        "mcr1 2.5\r\n"            // 7
        "mcr2\t1.33484\r\n"       // 8
        "zzzz 1\r\n"              // 9
        "9 9\r\n"                 // 10
        "\r\n"                    // 11
        "inop 1 x\r\n"            // 12
        "mcr3 16.00000";          // 13
    auto v = open(file, MG204);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->header, (std::vector<std::string>{"1", "45875", "0"}));
    EXPECT_EQ(v->firmware, 3u);
    EXPECT_EQ(v->sha256, options::digest::Sha256Digest::of(file));
    EXPECT_EQ(v->size, file.size());
    // PMOD, zzzz, 9 9 and the malformed inop line.
    EXPECT_EQ(v->unknown_lines, 4u);

    // Twelve catalog entries, reported in catalog order whether or not the file mentions them.
    ASSERT_EQ(v->settings.size(), 12u);
    std::vector<std::string> order;
    for (const auto& s : v->settings) order.push_back(s.key);
    EXPECT_EQ(order, (std::vector<std::string>{"vsop", "pmod", "ckop", "gnsm", "inop", "rsop", "omod",
                                               "pmin", "cvop", "mcr1", "mcr2", "mcr3"}));
    EXPECT_EQ(state_of(*v, "vsop"), Current{(current::Duplicate{{3, 4}})});
    EXPECT_EQ(state_of(*v, "pmod"), Current{current::Ambiguous{5}});
    EXPECT_EQ(state_of(*v, "ckop"), Current{(current::Invalid{"7", 6, CurrentProblem::OutOfRange})});
    EXPECT_EQ(state_of(*v, "mcr1"), Current{(current::Invalid{"2.5", 7, CurrentProblem::Malformed})});
    EXPECT_EQ(state_of(*v, "mcr2"), Current{(current::Value{"1.33484", 8})});
    EXPECT_EQ(state_of(*v, "inop"), Current{current::Ambiguous{12}});
    EXPECT_EQ(state_of(*v, "mcr3"), Current{(current::Value{"16.00000", 13})});
    EXPECT_EQ(state_of(*v, "gnsm"), Current{current::Absent{}});
}

TEST(SettingsView, FileIssues) {
    // 65,537 bytes are TooLarge. An empty file or one starting with an entry has no header, while
    // "0" alone is a valid header.
    EXPECT_EQ(open(std::string(65'537, '\n'), MG204).error(), issue::FileIssue::TooLarge);
    EXPECT_EQ(open("", MG204).error(), issue::FileIssue::MissingHeader);
    EXPECT_EQ(open("vsop 1\n", MG204).error(), issue::FileIssue::MissingHeader);
    EXPECT_TRUE(open("0", MG204).has_value());
}

TEST(SettingsView, FirmwareClaim) {
    struct Case {
        std::string comments;
        std::optional<std::uint32_t> claim;
    };
    // Each text is placed after a header line "1". The cases cover spacing around the parts, ASCII
    // case, the nine-digit limit, the exact word spacing, and which of several comments wins.
    const std::vector<Case> cases = {
        {"//firmware version7\n", 7},
        {"// FIRMWARE VERSION 7 \n", 7},
        {"//  firmware version   7\n", 7},
        {"\t//\xE3\x80\x80" "Firmware Version\xC2\xA0" "42\xE2\x80\xA8\n", 42},
        {"// firmware version 123456789\n", 123456789},
        {"// firmware version 1234567890\n", {}},
        {"// firmware version: 7\n", {}},
        {"// firmware version\n", {}},
        {"// firmware  version 7\n", {}},
        {"// firmware version 7 beta\n", {}},
        {"// firmware version 2.1\n// Firmware Version 3\n", 3},
        {"// firmware version 5\n// firmware version 6\n", 5},
        {"// firmware version \xFF" "7\n", {}},
        {"/ / firmware version 7\n", {}},
        // Only comment lines are read.
        {"x // firmware version 7\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        auto v = open("1\n" + c.comments, MG204);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->firmware, c.claim) << c.comments;
    }
}

TEST(SettingsView, UnknownLinesWithAnEmptyCatalog) {
    // With MG204, "VSOP 1", "x=1" and the bare "vsop" count as unknown. With the empty catalog,
    // "vsop 1" counts as well, giving 4.
    const std::string file = "1\nvsop 1\nVSOP 1\nx=1\n// c\n\nvsop\n";
    Document doc = Document::parse(file);
    EXPECT_EQ(unknown_lines(doc, MG204), 3u);
    options::profile::FirmwareProfile empty{"none", {}, {}, {}, {}};
    EXPECT_EQ(unknown_lines(doc, empty), 4u);
}

TEST(SettingsView, GeneratedFilesShowTheirValues) {
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        options::testing::FileGenerator gen(seed);
        auto file = gen.make(MG204);
        auto v = open(file.bytes, MG204);
        ASSERT_TRUE(v.has_value()) << seed;
        for (const auto& s : v->settings) {
            // Keys the generator reports as troubled must be duplicates or ambiguous. Keys it did
            // not place must be Absent. Placed keys must show a value, valid or not.
            bool placed = std::find(file.keys.begin(), file.keys.end(), s.key) != file.keys.end();
            bool troubled =
                std::find(file.troubled.begin(), file.troubled.end(), s.key) != file.troubled.end();
            if (troubled) {
                EXPECT_TRUE(std::holds_alternative<current::Duplicate>(s.current) ||
                            std::holds_alternative<current::Ambiguous>(s.current))
                    << seed << " " << s.key;
            } else if (!placed) {
                EXPECT_EQ(s.current, Current{current::Absent{}}) << seed << " " << s.key;
            } else {
                EXPECT_TRUE(std::holds_alternative<current::Value>(s.current) ||
                            std::holds_alternative<current::Invalid>(s.current))
                    << seed << " " << s.key;
            }
        }
    }
}

TEST(SettingsView, AnyBytesAreDescribedOrRefused) {
    std::mt19937 rng(31337);
    const std::string grammar = "1 0\n\r\tvsopVSOPmcr1.-2//firmware version\xFF\xC3\xA9";
    for (int round = 0; round < 3000; ++round) {
        // Half the rounds start with a header; the rest can only pass if the random bytes happen
        // to form one.
        std::string file = round % 2 ? "1 2\n" : "";
        std::size_t n = rng() % 120;
        for (std::size_t i = 0; i < n; ++i) {
            // Four bytes in five come from the grammar string, so keys, numbers and claim comments
            // appear often; the rest are random bytes.
            file.push_back(rng() % 5 ? grammar[rng() % grammar.size()] : static_cast<char>(rng() % 256));
        }
        auto v = open(file, MG204);
        // Refusals are skipped. Every accepted view must list all 12 keys, report the exact input
        // size, and count no more unknown lines than the document has.
        if (!v) continue;
        ASSERT_EQ(v->settings.size(), 12u);
        ASSERT_EQ(v->size, file.size());
        ASSERT_LE(v->unknown_lines, Document::parse(file).lines.size());
    }
    // This file is 65,536 bytes and is accepted, so the limit lies between it and the 65,537
    // refused above. Its one long line counts as a single unknown line.
    auto huge = open("1\n" + std::string(65'534, 'x'), MG204);
    ASSERT_TRUE(huge.has_value());
    EXPECT_EQ(huge->unknown_lines, 1u);
}

}  // namespace
}  // namespace tessal_morphagene::settings::view::view_test
