/*
 * Checks how project manifests are read and written, using a fixed base file, edited copies of it,
 * generated projects and an outside JSON writer. Every case decodes bytes against the same project
 * folder, and each refusal is turned into a short string so a failure shows which refusal came
 * back and with what fields. The tests cover the envelope's quick path, the size limit, the one
 * canonical encoding, the choice of the lowest schema that holds a project, source locators, kept
 * source names and byte-exact round trips.
 */
#include "store/projects/manifest.hpp"

#include <gtest/gtest.h>

#include "media/testing/audio_fixtures.hpp"
#include "store/projects/manifest/encode.hpp"
#include "store/projects/testing/base_file.hpp"
#include "store/projects/testing/builders.hpp"
#include "store/projects/testing/generate.hpp"

namespace tessal_store::projects::projects_manifest_test {
namespace {

using namespace testing;
namespace fx = tessal_media::testing::fixtures;

// The project folder every case decodes and encodes against, so project locators in the base file
// resolve under it.
const std::filesystem::path folder = "/p/Song.tessal";

// The variant's name and fields, for readable comparisons.
std::string describe(const std::expected<Manifest, ManifestRefusal>& read) {
    // A successful read collapses to "read", so only refusals carry detail; each alternative
    // prints the fields a case compares against.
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
    // The visit only runs on an error, because a value returned above.
    return std::visit(Describe{}, read.error().value);
}

// Decode and describe in one step, so each case can be written as a pair of strings.
std::string decoded(std::string_view bytes) { return describe(decode_manifest(bytes, folder)); }

// Only the first match is replaced. A missing pattern throws, so a mistyped edit fails the test
// instead of quietly testing the unedited file.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no " + std::string(from) + " in the file");
    return text.replace(at, from.size(), to);
}

// The base file must decode, expose its fields, and encode back to the identical bytes at the same
// revision.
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
    // An expected compares equal to a plain string only when it holds a value equal to it, so a
    // refused write fails here.
    EXPECT_EQ(encode_manifest(p, 7, folder), file);
}

// The schema number after a fixed head is read before any full parse. With a valid head and a
// terminating comma or brace, a schema above the supported one is reported even when the rest is
// not JSON. Other shapes fall through to the full parse.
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
    // Each case's bytes are printed on failure, so the failing input is visible.
    for (const auto& c : cases) EXPECT_EQ(decoded(c.bytes), c.answer) << c.bytes;
}

// Nesting of 120 levels still parses and is then refused as a settings value, while 200 and 100000
// are refused as not JSON, so the reader's depth limit lies between 120 and 200.
TEST(ManifestEnvelope, NestingBeyondThePlatformReaderIsNotJson) {
    // The settings value is arbitrary JSON; the platform reader bounds it.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_EQ(decoded(replaced(base_file(), R"("settings":null)", R"("settings":)" + nested(120))),
              "card_sets.items[1].settings: not a settings profile");
    EXPECT_EQ(decoded(replaced(base_file(), R"("settings":null)", R"("settings":)" + nested(200))), "NotJson");
    EXPECT_EQ(decoded(replaced(base_file(), R"("settings":null)", R"("settings":)" + nested(100000))), "NotJson");
}

// Each case differs from the base file in encoding alone, or pairs a schema with content a lower
// schema could hold, and must be refused as not canonical rather than read.
TEST(ManifestCanonical, EveryOtherEncodingIsRefused) {
    const std::string file = base_file();
    // Renumbers the two sources through a temporary id 0 so the second replacement cannot hit the
    // first: ids 1,2 become 0,2, then 0,1, then 2,1, which lists the sources in descending order.
    std::string unsorted_sources = replaced(file, R"({"id":1,"locator")", R"({"id":0,"locator")");
    unsorted_sources = replaced(unsorted_sources, R"({"id":2,"locator")", R"({"id":1,"locator")");
    unsorted_sources = replaced(unsorted_sources, R"({"id":0,"locator")", R"({"id":2,"locator")");
    // The reels without their one name, which lets a file claim schema 3 or 2 while holding
    // nothing that needs it.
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
    // `what` names the edit, so a failure says which encoding was wrongly accepted.
    for (const auto& [what, bytes] : cases) EXPECT_EQ(decoded(bytes), "NotCanonical") << what;
}

// A project of one source whose absolute path pads the file to `bytes`.
std::string file_of_size(std::uint64_t bytes, Project* out = nullptr) {
    // One source with the absolute path "/" followed by n x's. Each extra x adds exactly one byte
    // to the file, since it needs no escape.
    auto project_with = [](std::size_t path_length) {
        auto v = version(1);
        sources::RegistryRecords records;
        records.sources.push_back({"/" + std::string(path_length, 'x'), {{v, sources::FileSha256{v.hash.bytes}, {}, 1}},
                                   sources::SourceId::issued(1), v.id});
        records.next_source = records.next_version = 2;
        return must(Project::from_parts(project_id(3), must(sources::SourceRegistry::restore(records)), {}, 1));
    };
    // Measures the file with a one-letter path, then widens the path by the gap. For example, a
    // base of 600 bytes and a target of 1000 gives a path of 401 letters and a file of 1000 bytes.
    const std::size_t base = encode_manifest(project_with(1), 1, folder)->size();
    Project project = project_with(1 + bytes - base);
    auto encoded = encode_manifest(project, 1, folder);
    // The project is handed out even when encoding is refused, so a caller can write it again and
    // inspect the refusal.
    if (out) *out = project;
    // An empty string stands for a refused write.
    return encoded ? *encoded : std::string();
}

// The limit is inclusive: a file of exactly max_file_bytes reads and is canonical, and 67108865 is
// that limit plus one.
TEST(ManifestSize, SixtyFourMebibytesAndNotOneByteMore) {
    const std::string largest = file_of_size(manifest::max_file_bytes);
    ASSERT_EQ(largest.size(), manifest::max_file_bytes);
    auto read = decode_manifest(largest, folder);  // read, and found canonical
    ASSERT_TRUE(read.has_value()) << describe(read);

    // One byte more is refused before any parse, valid or not.
    EXPECT_EQ(decoded(largest + " "), "TooLarge 67108865");
    // A run of open braces that is one byte over is refused for size, showing the size check comes
    // before parsing.
    EXPECT_EQ(decoded(std::string(manifest::max_file_bytes + 1, '{')), "TooLarge 67108865");

    // The writer refuses a file the reader would refuse.
    Project project = read->project;
    EXPECT_EQ(file_of_size(manifest::max_file_bytes + 1, &project), "");
    auto written = encode_manifest(project, 1, folder);
    ASSERT_FALSE(written.has_value());
    // The writer's refusal carries the size the file would have had.
    EXPECT_EQ(written.error(), (ManifestRefusal{ManifestRefusal::TooLarge{manifest::max_file_bytes + 1}}));
}

// The writer picks schema 3 when reels are named, 2 when there are card sets but no names, and 1
// when there are neither, and each file decodes back to an equal project.
TEST(ManifestWrite, TheLowestSchemaThatHoldsTheProject) {
    auto base = decode_manifest(base_file(), folder);
    ASSERT_TRUE(base.has_value());
    const Project& named = base->project;
    const std::string head = R"({"format":"tessal.project","schema":)";
    // The head plus two characters: the one-digit schema and the comma after it.
    auto head_of = [&](const std::string& file) { return file.substr(0, head.size() + 2); };

    const std::string three = *encode_manifest(named, 1, folder);
    EXPECT_EQ(head_of(three), head + "3,");
    EXPECT_NE(three.find("\"card_sets\""), std::string::npos);

    // with_reel_names works on an rvalue, so the named project is copied first and stays intact
    // for the later cases.
    const Project sets_only = *Project(named).with_reel_names({});
    const std::string two = *encode_manifest(sets_only, 1, folder);
    EXPECT_EQ(head_of(two), head + "2,");
    EXPECT_EQ(two.find("\"name\":\"Drums"), std::string::npos);

    const Project plain = *Project(sets_only).with_card_sets({});
    const std::string one = *encode_manifest(plain, 1, folder);
    EXPECT_EQ(head_of(one), head + "1,");
    EXPECT_EQ(one.find("card_sets"), std::string::npos);

    // Names alone also need schema 3; each file reads back as its project.
    const Project names_only = *Project(named).with_card_sets({});
    EXPECT_EQ(head_of(*encode_manifest(names_only, 1, folder)), head + "3,");
    // Written at revision 2, which differs from the base's 7, to show the round trip does not
    // depend on the read revision.
    for (const Project* p : {&named, &sets_only, &plain, &names_only}) {
        auto again = decode_manifest(*encode_manifest(*p, 2, folder), folder);
        ASSERT_TRUE(again.has_value()) << describe(again);
        EXPECT_EQ(again->project, *p);
    }
}

// The `written` column is either the locator kind and text, or the refusal as describe prints it.
TEST(ManifestWrite, Locators) {
    using manifest::encode::Locator;
    const auto id = sources::SourceId::issued(4);
    struct Case {
        std::string path;
        std::string folder;
        std::string written;  // "project:…", "absolute:…" or the refusal
    };
    // A path is written as project-relative only when it lies strictly below the folder after
    // removing doubled slashes and dots. The folder itself, a trailing slash, a ".." step, or a
    // sibling sharing the folder's prefix is kept absolute as given.
    const std::vector<Case> cases = {
        {"/p/Song.tessal/audio/a.wav", "/p/Song.tessal", "project:audio/a.wav"},
        {"/p/Song.tessal//audio/./a.wav", "/p/Song.tessal/", "project:audio/a.wav"},
        {"/p/Song.tessal/a.wav", "/p/Song.tessal", "project:a.wav"},
        {"/p/Song.tessal", "/p/Song.tessal", "absolute:/p/Song.tessal"},
        {"/p/Song.tessal/", "/p/Song.tessal", "absolute:/p/Song.tessal/"},
        {"/p/Song.tessal/../a.wav", "/p/Song.tessal", "absolute:/p/Song.tessal/../a.wav"},
        {"/p/Song.tessalx/a.wav", "/p/Song.tessal", "absolute:/p/Song.tessalx/a.wav"},
        {"/p/Other/a.wav", "/p/Song.tessal", "absolute:/p/Other/a.wav"},
        {"/p/Song.tessal/a\xff.wav", "/p/Song.tessal", "SourcePathNotText 4"},
        {"/q/a\xff.wav", "/p/Song.tessal", "SourcePathNotText 4"},
        {"a.wav", "/p/Song.tessal", "SourcePathNotAbsolute 4"},
        {"", "/p/Song.tessal", "SourcePathNotAbsolute 4"},
        {"rel\xff", "/p/Song.tessal", "SourcePathNotAbsolute 4"},
        {"song/a.wav", "song", "project:a.wav"},
    };
    for (const auto& c : cases) {
        auto l = manifest::encode::locator(id, c.path, c.folder);
        std::string written;
        // The kind chooses the prefix so the result matches the table's column.
        if (l)
            written = (l->kind == Locator::Kind::project ? "project:" : "absolute:") + l->text;
        else
            written = describe(std::unexpected(l.error()));
        EXPECT_EQ(written, c.written) << c.path;
    }

    // An absolute locator inside the folder is read as written, and the next
    // write makes it a project locator.
    const std::string file =
        replaced(base_file(), R"({"kind":"project","path":"audio/a.wav"})", R"({"kind":"absolute","path":"/p/Song.tessal/audio/a.wav"})");
    // Reading accepts the absolute form, and the write that follows must equal the base file,
    // whose form is project-relative.
    auto read = decode_manifest(file, folder);
    ASSERT_TRUE(read.has_value()) << describe(read);
    EXPECT_EQ(*encode_manifest(read->project, 7, folder), base_file());
}

// A source whose file was copied under another name keeps the name it was
// imported from: written right after its id, in any schema, and only when
// kept, so every file without one reads and writes as before.
TEST(ManifestWrite, AKeptSourceNameRoundTrips) {
    // Source 2 is the one given a kept name. Source 1 checks that a source without one reports
    // none.
    const auto two = sources::SourceId::issued(2);
    for (const std::string schema : {"1", "3"}) {
        std::string file = replaced(base_file(), R"({"id":2,"locator")", R"({"id":2,"name":"MG1 Café.WAV","locator")");
        // For schema 1, the reel name and the card sets are removed so the file holds nothing that
        // needs a higher schema and stays canonical.
        if (schema == "1") {
            file = replaced(file, R"("schema":3)", R"("schema":1)");
            file = replaced(file, R"("name":"Drums/1",)", "");
            file = file.substr(0, file.find(R"(,"card_sets")")) + "}\n";
        }
        auto read = decode_manifest(file, folder);
        ASSERT_TRUE(read.has_value()) << schema << ": " << describe(read);
        EXPECT_EQ(read->project.sources().kept_name(two), "MG1 Café.WAV");
        EXPECT_EQ(read->project.sources().kept_name(sources::SourceId::issued(1)), std::nullopt);
        EXPECT_EQ(read->project.sources().locator(two), "/music/b.wav");
        // Byte equality shows the name is written right after the id in both schemas.
        EXPECT_EQ(encode_manifest(read->project, 7, folder), file) << schema;
    }
    auto base = decode_manifest(base_file(), folder);
    ASSERT_TRUE(base.has_value());
    Project named = base->project;
    // A kept name set directly in the records survives restore and comes back unchanged from
    // records().
    auto records = named.sources().records();
    records.sources[1].name = "TAKE.WAV";
    auto registry = sources::SourceRegistry::restore(records);
    ASSERT_TRUE(registry.has_value());
    EXPECT_EQ(registry->kept_name(two), "TAKE.WAV");
    EXPECT_EQ(registry->records(), records);
}

// Seeded projects of every shape: what is written reads back as the same
// project, and writing what was read gives the same bytes.
TEST(ManifestRoundTrip, GeneratedProjects) {
    // The moduli vary the shape across seeds: zero to two card sets, names left out on every
    // fourth seed, zero to four sources and zero to three reels.
    for (std::uint64_t seed = 1; seed <= 300; ++seed) {
        Shape shape;
        shape.card_sets = static_cast<int>(seed % 3);
        shape.names = seed % 4 != 0;
        shape.sources = static_cast<int>(seed % 5);
        shape.reels = static_cast<int>(seed % 4);
        Project project = Generator(seed).project(shape, folder);
        // A revision that differs per seed, so a read that drops or mixes up the revision is
        // caught.
        const std::uint64_t revision = seed * 7919;
        auto bytes = encode_manifest(project, revision, folder);
        ASSERT_TRUE(bytes.has_value()) << seed << " " << describe(std::unexpected(bytes.error()));
        auto read = decode_manifest(*bytes, folder);
        ASSERT_TRUE(read.has_value()) << seed << " " << describe(read);
        EXPECT_EQ(read->project, project) << seed;
        EXPECT_EQ(read->revision, revision);
        // A second write of the read project must equal the first, byte for byte.
        EXPECT_EQ(encode_manifest(read->project, revision, folder), bytes) << seed;
    }
}

// Python's json module, dumping the same object in the same member order in
// the compact form without ASCII escapes, writes our bytes.
TEST(ManifestRoundTrip, PythonWritesTheSameBytes) {
    // Twelve generated files and the base file go to one Python run. Each is loaded, dumped
    // compactly without ASCII escapes plus a line feed, and compared with its original bytes.
    fx::TempDir dir;
    std::vector<std::filesystem::path> files;
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        const auto file = dir / ("p" + std::to_string(seed) + ".json");
        const std::string bytes = *encode_manifest(Generator(seed).project(Shape{}, folder), seed, folder);
        fx::write_file(file, fx::Bytes(bytes.begin(), bytes.end()));
        files.push_back(file);
    }
    const std::string base = base_file();
    fx::write_file(dir / "base.json", fx::Bytes(base.begin(), base.end()));
    files.push_back(dir / "base.json");
    const std::string script =
        "import json, sys\n"
        "for name in sys.argv[1:]:\n"
        "    data = open(name, 'rb').read()\n"
        "    again = json.dumps(json.loads(data.decode('utf-8')), separators=(',', ':'), ensure_ascii=False) + '\\n'\n"
        "    print('same' if again.encode('utf-8') == data else 'differs ' + name)\n";
    fx::write_file(dir / "check.py", fx::Bytes(script.begin(), script.end()));
    // Requires python3 on the search path. The expected output is one "same" line per file, in the
    // order given.
    std::string command = "python3 " + (dir / "check.py").string();
    for (const auto& f : files) command += " " + f.string();
    std::string expected;
    for (std::size_t i = 0; i < files.size(); ++i) expected += "same\n";
    EXPECT_EQ(fx::run_output(command), expected);
}

}  // namespace
}  // namespace tessal_store::projects::projects_manifest_test
