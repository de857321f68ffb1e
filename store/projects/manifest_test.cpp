#include "store/projects/manifest.hpp"

#include <gtest/gtest.h>

#include "media/testing/audio_fixtures.hpp"
#include "store/projects/manifest/encode.hpp"
#include "store/projects/testing/base_file.hpp"
#include "store/projects/testing/builders.hpp"
#include "store/projects/testing/generate.hpp"

namespace tessal_store::projects {
namespace {

using namespace testing;
namespace fx = tessal_media::testing::fixtures;

const std::filesystem::path folder = "/p/Song.tessal";

// The variant's name and fields, for readable comparisons.
std::string describe(const std::expected<Manifest, ManifestRefusal>& read) {
    if (read) return "read";
    struct Describe {
        std::string operator()(const ManifestRefusal::TooLarge& r) const { return "TooLarge " + std::to_string(r.size); }
        std::string operator()(const ManifestRefusal::NotJson&) const { return "NotJson"; }
        std::string operator()(const ManifestRefusal::NotAProject&) const { return "NotAProject"; }
        std::string operator()(const ManifestRefusal::NewerSchema& r) const {
            return "NewerSchema " + std::to_string(r.found);
        }
        std::string operator()(const ManifestRefusal::UnsupportedSchema&) const { return "UnsupportedSchema"; }
        std::string operator()(const ManifestRefusal::Invalid& r) const { return r.path + ": " + r.message; }
        std::string operator()(const ManifestRefusal::NotCanonical&) const { return "NotCanonical"; }
        std::string operator()(const ManifestRefusal::SourcePathNotText& r) const {
            return "SourcePathNotText " + r.source.text();
        }
        std::string operator()(const ManifestRefusal::SourcePathNotAbsolute& r) const {
            return "SourcePathNotAbsolute " + r.source.text();
        }
        std::string operator()(const ManifestRefusal::Model& r) const { return "Model " + r.error.text(); }
    };
    return std::visit(Describe{}, read.error().value);
}

std::string decoded(std::string_view bytes) { return describe(decode_manifest(bytes, folder)); }

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no " + std::string(from) + " in the file");
    return text.replace(at, from.size(), to);
}

TEST(ManifestBase, ReadsAndWritesBackTheSameBytes) {
    const std::string file = base_file();
    auto read = decode_manifest(file, folder);
    ASSERT_TRUE(read.has_value()) << describe(read);
    EXPECT_EQ(read->revision, 7u);
    const Project& p = read->project;
    EXPECT_EQ(p.id().to_hex(), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(p.sources().locator(sources::SourceId::issued(1)), "/p/Song.tessal/audio/a.wav");
    ASSERT_EQ(p.reels().size(), 2u);
    EXPECT_EQ(p.reels()[0].id().get(), 4u);  // the file's order
    EXPECT_EQ(p.reel_names().at(tessal_reel::ReelId::issued(4)).text(), "Drums/1");
    EXPECT_EQ(p.card_sets().size(), 2u);
    EXPECT_EQ(p.card_sets()[0].revision().settings()->entries.size(), 2u);
    EXPECT_EQ(encode_manifest(p, 7, folder), file);
}

TEST(ManifestEnvelope, QuickPathAndFullParse) {
    const std::string head = R"({"format":"tessal.project","schema":)";
    struct Case {
        std::string bytes;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {head + "4,\xff anything at all", "NewerSchema 4"},
        {head + "4}", "NewerSchema 4"},
        {head + "18446744073709551615,", "NewerSchema 18446744073709551615"},
        {head + "18446744073709551616,", "UnsupportedSchema"},
        {head + "0}", "UnsupportedSchema"},
        {head + "01,", "NotJson"},  // leaves the quick path; the full parse fails
        {head + "4", "NotJson"},    // the digits run to the end
        {head + "4 ,", "NotJson"},
        {head + "2.0}", "UnsupportedSchema"},
        {head + "-1}", "UnsupportedSchema"},
        {head + "\"2\"}", "UnsupportedSchema"},
        {R"({"format":"tessal.project"})", "UnsupportedSchema"},
        {R"({"schema":5,"format":"tessal.project"})", "NewerSchema 5"},
        {R"({"format":"tessal.projects","schema":1})", "NotAProject"},
        {R"({"schema":1})", "NotAProject"},
        {R"({"format":1,"schema":1})", "NotAProject"},
        {"[1]", "NotAProject"},
        {"", "NotJson"},
        {"\xef\xbb\xbf" + base_file(), "NotJson"},
        {replaced(base_file(), R"("revision":7)", R"("revision":07)"), "NotJson"},
        // Schema before format: passes the envelope, then is not canonical.
        {replaced(base_file(), R"("format":"tessal.project","schema":3)", R"("schema":3,"format":"tessal.project")"),
         "NotCanonical"},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded(c.bytes), c.answer) << c.bytes;
}

TEST(ManifestEnvelope, NestingBeyondThePlatformReaderIsNotJson) {
    // The settings value is arbitrary JSON; the platform reader bounds it.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_EQ(decoded(replaced(base_file(), R"("settings":null)", R"("settings":)" + nested(120))),
              "card_sets.items[1].settings: not a settings profile");
    EXPECT_EQ(decoded(replaced(base_file(), R"("settings":null)", R"("settings":)" + nested(200))), "NotJson");
    EXPECT_EQ(decoded(replaced(base_file(), R"("settings":null)", R"("settings":)" + nested(100000))), "NotJson");
}

TEST(ManifestCanonical, EveryOtherEncodingIsRefused) {
    const std::string file = base_file();
    std::string unsorted_sources = replaced(file, R"({"id":1,"locator")", R"({"id":0,"locator")");
    unsorted_sources = replaced(unsorted_sources, R"({"id":2,"locator")", R"({"id":1,"locator")");
    unsorted_sources = replaced(unsorted_sources, R"({"id":0,"locator")", R"({"id":2,"locator")");
    const std::string unnamed_reels = replaced(base_reels, R"("name":"Drums/1",)", "");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a space after a colon", replaced(file, R"("revision":7)", R"("revision": 7)")},
        {"a space before the line feed", replaced(file, "}\n", "} \n")},
        {"no closing line feed", file.substr(0, file.size() - 1)},
        {"two line feeds", file + "\n"},
        {"a carriage return", replaced(file, "}\n", "}\r\n")},
        {"keys in another order", replaced(file, R"("id":1,"label":"kick")", R"("label":"kick","id":1)")},
        {"an escaped slash", replaced(file, R"("Drums/1")", R"("Drums\/1")")},
        {"a letter as a u escape", replaced(file, R"("kick")", R"("\u006bick")")},
        {"an upper-case u escape", replaced(file, R"("/music/b.wav")", R"("/music/b\u001F.wav")")},
        {"a repeated member", replaced(file, R"("revision":7,)", R"("revision":7,"revision":7,)")},
        {"sources out of order", unsorted_sources},
        {"card sets out of order",
         replaced(file, R"("0a000000000000000000000000000000")", R"("0c000000000000000000000000000000")")},
        {"assignments out of order",
         replaced(file, R"({"slot":1,"reel":4,"reserve_frames":0},{"slot":3,"reel":2,"reserve_frames":1000})",
                  R"({"slot":3,"reel":2,"reserve_frames":1000},{"slot":1,"reel":4,"reserve_frames":0})")},
        {"settings entries out of order",
         replaced(file, R"({"key":"pmin","value":"1"},{"key":"vsop","value":"2"})",
                  R"({"key":"vsop","value":"2"},{"key":"pmin","value":"1"})")},
        {"versions out of order", replaced(file, base_version1 + "," + base_version2, base_version2 + "," + base_version1)},
        {"schema 3 with no named reel", base_head + base_sources + "," + unnamed_reels + "," + base_card_sets + "}\n"},
        {"schema 2 with no card set", replaced(base_head, R"("schema":3)", R"("schema":2)") + base_sources + "," +
                                          unnamed_reels + R"(,"card_sets":{"items":[]}})" + "\n"},
    };
    for (const auto& [what, bytes] : cases) EXPECT_EQ(decoded(bytes), "NotCanonical") << what;
}

}  // namespace
}  // namespace tessal_store::projects
