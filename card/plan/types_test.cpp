/*
 * Tests for the write plan's canonical JSON encoding, its strict reader, and two plan queries.
 * Encoding is checked for compact, repeatable bytes in a fixed member order, for escaping only
 * quote, backslash and control bytes, and for an id that is the SHA-256 of those bytes. Reading is
 * checked to give back an equal plan that encodes to the same bytes, whatever the member order or
 * escape spelling of the input. Malformed input is checked to be refused with exact messages. The
 * small helpers turn encoder and reader failures into readable test failures instead of
 * exceptions.
 */
#include "card/plan/types.hpp"

#include "card/plan/testing/plans.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tessal_card::plan::types::types_test {
namespace {

using testing::digest_of;
using testing::sample_plan;

// Records a failure carrying the encoder's message when encoding fails, and then returns an empty
// string, so the comparisons that follow fail visibly instead of dereferencing an error.
std::string canonical_of(const WritePlan& plan) {
    auto bytes = plan.canonical();
    EXPECT_TRUE(bytes) << bytes.error().message;
    return bytes.value_or("");
}

// A successful read becomes the fixed marker "(read)", so a case that expects a refusal but reads
// fine fails with a readable mismatch rather than a crash on `error()`.
template <class T>
std::string refusal_of(const strict::Read<T>& read) {
    return read ? std::string("(read)") : read.error().message;
}

strict::Read<WritePlan> read_text(const std::string& text) { return read_plan(std::string_view(text)); }

TEST(PlanCanonical, SpaceEstimateAndOpeningBytes) {
    WritePlan plan = sample_plan();
    // The four numbers are written in member order cluster_bytes, free_bytes, peak_bytes,
    // final_change; the negative final_change checks that a signed value is written as -512.
    plan.space = {512, 2048, 1024, -512};
    const std::string bytes = canonical_of(plan);
    // The members come in a fixed declared order (format, schema, card_set, ...), not sorted, and
    // the space object is the last member of the plan.
    EXPECT_TRUE(bytes.starts_with(R"({"format":"tessal.write-plan","schema":1,"card_set":{"card_set":)")) << bytes;
    EXPECT_TRUE(bytes.ends_with(
        R"("space":{"cluster_bytes":512,"free_bytes":2048,"peak_bytes":1024,"final_change":-512}})"))
        << bytes;
    // No space or newline anywhere: the canonical form is compact, which keeps its bytes, and so
    // its id, stable.
    EXPECT_EQ(bytes.find_first_of(" \n"), std::string::npos);
    EXPECT_EQ(canonical_of(plan), bytes);
    // The id is the digest of exactly these bytes, so any change in encoding changes every plan's
    // id.
    EXPECT_EQ(*plan.id(), Sha256::of(bytes));
}

TEST(PlanCanonical, EscapesOnlyQuoteBackslashAndControlBytes) {
    WritePlan plan = sample_plan();
    // The literal is split after "\x01" so the hex escape does not swallow the following 'e'. The
    // string mixes quote, backslash, tab, control bytes 0x01 and 0x1b, slash, a two-byte UTF-8
    // sequence, 0x7f and \b \f \n \r.
    plan.volume.uuid = "a\"b\\c\td\x01" "e/\xc3\xa9\x7f\x1b\b\f\n\r";
    std::get<content::File>(plan.targets[0].new_file.content).path = "/x/\"q\"\\\t\x01/\xc3\xa9.wav";
    const std::string bytes = canonical_of(plan);
    EXPECT_NE(bytes.find(R"("uuid":"a\"b\\c\td\u0001e/)" "\xc3\xa9\x7f" R"(\u001b\b\f\n\r")"), std::string::npos)
        << bytes;
    EXPECT_NE(bytes.find(R"("path":"/x/\"q\"\\\t\u0001/)" "\xc3\xa9" R"(.wav")"), std::string::npos) << bytes;
}

// Members that are empty or null are still written, for example "edits":[], "replaces":null,
// "sidecar":null, and "reel":null for the settings target.
TEST(PlanCanonical, EveryMemberIsWrittenAndNullsStand) {
    const std::string bytes = canonical_of(sample_plan());
    // The first target shows the target plan's member order: target, expected, new, reel, edits,
    // replaces, consented, sidecar.
    const std::string expected_target =
        R"({"target":{"kind":"reel","slot":1},"expected":{"state":"absent"},"new":{"size":1000,"sha256":")" +
        digest_of("reel one").to_hex() +
        R"(","content":{"from":"file","path":"/renders/s1-r1-v1-0011223344556677.wav"}},"reel":{"reel":"1","revision":1,"render_plan_digest":")" +
        std::string(64, 'c') + R"("},"edits":[],"replaces":null,"consented":false,"sidecar":null})";
    EXPECT_NE(bytes.find(expected_target), std::string::npos) << bytes;
    // Here the content is given inline as hex: "0a0a" is four hex characters, so two bytes, which
    // matches "size":2.
    const std::string settings = R"({"target":{"kind":"settings"},"expected":{"state":"present","size":120,"sha256":")" +
                                 digest_of("old options").to_hex() + R"("},"new":{"size":2,"sha256":")" +
                                 digest_of("new options").to_hex() +
                                 R"(","content":{"from":"bytes","hex":"0a0a"}},"reel":null,"edits":[{"key":"vsop","line":3,"old":"0","new":"1"}],"replaces":null,"consented":false,"sidecar":null})";
    EXPECT_NE(bytes.find(settings), std::string::npos) << bytes;
    // An untouched line keeps its null sha256 and writer rather than leaving them out.
    EXPECT_NE(bytes.find(R"({"line":"untouched","path":"notes","sha256":null,"writer":null})"), std::string::npos);
    EXPECT_NE(bytes.find(R"({"line":"macos_removes","path":"._MG2.WAV","target":{"kind":"reel","slot":2}})"),
              std::string::npos);
    EXPECT_NE(bytes.find(R"("writer":"not_tessal","consented":true})"), std::string::npos);
}

// Byte 0xff cannot begin a UTF-8 sequence, so encoding fails, and the id fails with it because the
// id is computed from the canonical bytes.
TEST(PlanCanonical, APathThatIsNotUtf8CannotBeEncoded) {
    WritePlan plan = sample_plan();
    std::get<content::File>(plan.targets[0].new_file.content).path = "/renders/\xff.wav";
    auto bytes = plan.canonical();
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().text(), "path contains invalid UTF-8 characters");
    EXPECT_FALSE(plan.id());
}

// A full round trip: reading the canonical bytes gives an equal plan, and encoding that plan again
// gives identical bytes.
TEST(PlanRead, ReadsBackToTheSameBytesWhateverTheOrderAndEscapes) {
    const WritePlan plan = sample_plan();
    const std::string bytes = canonical_of(plan);
    auto read = read_text(bytes);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, plan);
    EXPECT_EQ(canonical_of(*read), bytes);

    // Sorted members everywhere, and the same characters escaped otherwise.
    auto value = *strict::parse(bytes);
    value["volume"]["uuid"] = "\xc3\xa9/x";
    std::string reordered = value.dump(-1, ' ', true);  // \u00e9
    ASSERT_NE(reordered.find("\\u00e9"), std::string::npos);
    auto again = read_text(reordered);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->volume.uuid, "\xc3\xa9/x");
    WritePlan expected = plan;
    expected.volume.uuid = "\xc3\xa9/x";
    // The ids match because the id comes from re-encoding the plan, not from the text that was
    // read.
    EXPECT_EQ(*again->id(), *expected.id());
}

TEST(PlanRead, SeededPlansWriteAgainToTheSameBytes) {
    std::mt19937 random(2204);
    const std::string alphabet[] = {"a", "\"", "\\", "\t", "\x01", "\x1f", "\x7f", "/", "\xc3\xa9", "\xf0\x9f\x8e\xb5",
                                    "\n", "\b", " ", "Z"};
    // The piece count is drawn from 0 to `most`, so empty strings occur. Each piece may span
    // several bytes, so text(12) can reach 48 bytes when every piece is the four-byte one.
    auto text = [&](std::size_t most) {
        std::string out;
        for (std::size_t i = random() % (most + 1); i > 0; --i) out += alphabet[random() % std::size(alphabet)];
        return out;
    };
    for (int round = 0; round < 200; ++round) {
        WritePlan plan = sample_plan();
        plan.volume.uuid = text(12);
        plan.card_set.card_set = text(8);
        // The engine gives values from 0 to 2^32-1, so subtracting 2^31 spreads final_change over
        // -2^31 to 2^31-1 and exercises negative numbers.
        plan.space.final_change = static_cast<std::int64_t>(random()) - (1ll << 31);
        // Two draws fill all 64 bits, so values above the largest signed 64-bit number occur and
        // test unsigned handling.
        plan.space.free_bytes = (std::uint64_t{random()} << 32) | random();
        std::get<content::File>(plan.targets[0].new_file.content).path = "/" + text(20);
        // This relies on the sample plan's third target having at least one edit and its fifth
        // line being Untouched; otherwise the index or the std::get throws.
        plan.targets[2].edits[0].old_value = text(5);
        std::get<line::Untouched>(plan.lines[4]).path = text(10);
        const std::string bytes = canonical_of(plan);
        auto read = read_text(bytes);
        ASSERT_TRUE(read) << read.error().message << "\n" << bytes;
        EXPECT_EQ(*read, plan);
        EXPECT_EQ(canonical_of(*read), bytes);
        EXPECT_EQ(*read->id(), *plan.id());
    }
}

// Each case takes the canonical text, changes one thing and checks the reader's exact words.
// `edit` parses afresh each time, so the cases do not affect one another.
TEST(PlanRead, RefusesWithTheReadersWords) {
    const std::string bytes = canonical_of(sample_plan());
    auto edit = [&](auto change) {
        auto value = *strict::parse(bytes);
        change(value);
        return value.dump();
    };
    using V = strict::Value;
    struct Case { std::string json; std::string refusal; };
    // The schema value is one past the largest u32. The manifest refusal shows that uppercase hex
    // is rejected. An unknown member lists the fields of the object it sits in. The duplicate case
    // is raw text, because a parsed value cannot hold two members with one key.
    const std::vector<Case> cases = {
        {edit([](V& v) { v["comment"] = "x"; }),
         "unknown field `comment`, expected one of `format`, `schema`, `card_set`, `volume`, `snapshot`, `targets`, "
         "`lines`, `space`"},
        {edit([](V& v) { v.erase("space"); }), "missing field `space`"},
        {edit([](V& v) { v["schema"] = 4294967296ull; }), "invalid value: integer `4294967296`, expected u32"},
        {edit([](V& v) { v["space"]["free_bytes"] = -1; }), "invalid value: integer `-1`, expected u64"},
        {edit([](V& v) { v["card_set"]["revision"] = 3.5; }), "invalid type: floating point `3.5`, expected u64"},
        {edit([](V& v) { v["snapshot"]["manifest"] = std::string(64, 'A'); }),
         "a SHA-256 digest is 64 lowercase hexadecimal characters"},
        {edit([](V& v) { v["volume"] = V::array(); }), "invalid type: sequence, expected struct VolumeBinding"},
        {edit([](V& v) { v["space"]["extra"] = 1; }),
         "unknown field `extra`, expected one of `cluster_bytes`, `free_bytes`, `peak_bytes`, `final_change`"},
        {edit([](V& v) { v["snapshot"]["x"] = 1; }), "unknown field `x`, expected `manifest` or `content_digest`"},
        {"5", "invalid type: integer `5`, expected struct WritePlan"},
        {R"({"format":"a","format":"b"})", "duplicate field `format`"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_of(read_text(c.json)), c.refusal) << c.json;
    // A negative final_change is accepted, because that member is signed.
    EXPECT_TRUE(read_text(edit([](V& v) { v["space"]["final_change"] = -1; })));
    // An integral floating point value such as 3.0 is still refused where an integer is expected.
    auto revision = read_text(edit([](V& v) { v["card_set"]["revision"] = 3.0; }));
    EXPECT_FALSE(revision);
}

TEST(PlanRead, TargetPlansAndLinesStrictly) {
    const std::string present = R"({"sha256":")" + digest_of("x").to_hex() + R"(","size":4,"state":"present"})";
    // The members are given out of canonical order (sha256 before size and state); the reader
    // still takes them.
    auto expected = read_expected(*strict::parse(present));
    ASSERT_TRUE(expected) << expected.error().message;
    EXPECT_EQ(*expected, Expected::of(4, digest_of("x")));

    const std::string d = digest_of("x").to_hex();
    struct Case { std::string json; std::string refusal; };
    // "absent" takes no other members at all. The tag is required, a bare string is not an
    // Expected, and a digest of 63 characters is refused.
    const std::vector<Case> expectations = {
        {R"({"state":"absent","size":1})", "unknown field `size`, there are no fields"},
        {R"({"state":"gone"})", "unknown variant `gone`, expected `absent` or `present`"},
        {R"({"size":1})", "missing field `state`"},
        {R"("absent")", "invalid type: string \"absent\", expected internally tagged enum Expected"},
        {R"({"state":"present","size":1,"sha256":")" + std::string(63, 'a') + R"("})",
         "a SHA-256 digest is 64 lowercase hexadecimal characters"},
    };
    for (const auto& c : expectations) EXPECT_EQ(refusal_of(read_expected(*strict::parse(c.json))), c.refusal) << c.json;

    const std::vector<Case> lines = {
        {R"({"target":{"kind":"settings"},"size":1,"sha256":")" + d + R"("})", "missing field `line`"},
        {R"({"line":"delete"})", "unknown variant `delete`, expected one of `add`, `replace`, `untouched`, `macos_removes`"},
        {R"({"line":"untouched","path":"a","size":3})", "unknown field `size`, expected one of `path`, `sha256`, `writer`"},
        {R"({"line":"untouched","path":"a","writer":"module"})",
         "unknown variant `module`, expected `tessal` or `not_tessal`"},
        {R"({"line":"replace","target":{"kind":"settings"},"old":")" + d + R"(","new":")" + d + R"(","consented":1})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"line":"add","target":{"kind":"settings"},"size":1.5,"sha256":")" + d + R"("})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"line":"macos_removes","path":"._x"})", "missing field `target`"},
    };
    for (const auto& c : lines) {
        auto value = strict::parse(c.json);
        ASSERT_TRUE(value) << c.json;
        EXPECT_EQ(refusal_of(read_line(*value)), c.refusal) << c.json;
    }
    // Duplicate members are already refused by strict::parse, before any reader sees the value.
    EXPECT_EQ(refusal_of(strict::parse(R"({"line":"add","line":"add"})")), "duplicate field `line`");
    // The tag may come after the other members, and a missing sha256 or writer reads as none.
    auto untouched = read_line(*strict::parse(R"({"path":"a","line":"untouched"})"));
    ASSERT_TRUE(untouched);
    EXPECT_EQ(std::get<line::Untouched>(*untouched), (line::Untouched{"a", std::nullopt, std::nullopt}));

    WritePlan plan = sample_plan();
    auto value = *strict::parse(canonical_of(plan));
    auto& target = value["targets"][0];
    // reel, replaces and sidecar are optional and read as none when absent; edits and consented
    // stay, so they are not shown to be optional.
    target.erase("reel");
    target.erase("replaces");
    target.erase("sidecar");
    auto bare = read_target_plan(target);
    ASSERT_TRUE(bare) << bare.error().message;
    EXPECT_FALSE(bare->reel);
    target["note"] = 1;
    EXPECT_EQ(refusal_of(read_target_plan(target)),
              "unknown field `note`, expected one of `target`, `expected`, `new`, `reel`, `edits`, `replaces`, "
              "`consented`, `sidecar`");
    // The stray member is removed first, so only `replaces` is wrong in the next read.
    target.erase("note");
    target["replaces"] = "someone";
    EXPECT_EQ(refusal_of(read_target_plan(target)), "unknown variant `someone`, expected `tessal` or `not_tessal`");
}

// Hex content and old values are taken as given: an odd-length uppercase "ABC", a three-byte UTF-8
// old value, and an empty hex string all read back equal.
TEST(PlanRead, HexAndOldValuesAreTakenAsTheyAre) {
    WritePlan plan = sample_plan();
    std::get<content::Bytes>(plan.targets[2].new_file.content).hex = "ABC";
    plan.targets[2].edits[0].old_value = "\xef\xbf\xbd";
    auto read = read_text(canonical_of(plan));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, plan);
    std::get<content::Bytes>(plan.targets[2].new_file.content).hex = "";
    EXPECT_EQ(*read_text(canonical_of(plan)), plan);
}

// Only reel 5 is unconsented: reel 2 replaces NotTessal but has consent, reel 6 replaces nothing,
// and settings replaces Tessal. So a target is listed only when it replaces NotTessal and has no
// consent.
TEST(PlanQueries, UnconsentedTargets) {
    WritePlan plan;
    auto target = [](std::optional<Writer> replaces, bool consented, Target t) {
        TargetPlan p;
        p.target = t;
        p.replaces = replaces;
        p.consented = consented;
        return p;
    };
    // The dereference assumes the number is a valid slot.
    auto reel = [](std::uint8_t n) { return Target::reel(*slot::Slot::from_number(n)); };
    plan.targets = {target(Writer::NotTessal, true, reel(2)), target(Writer::NotTessal, false, reel(5)),
                    target(std::nullopt, false, reel(6)), target(Writer::Tessal, false, Target::settings())};
    EXPECT_EQ(plan.unconsented(), std::vector<Target>{reel(5)});
}

// Only MG1.WAV and OPTIONS.TXT are reported, in line order, each with its digest. sub/mg4.wav in a
// subdirectory, mg5.wav with no digest, notes.txt, and the Add line are all left out, and the
// writer of a line does not matter.
TEST(PlanQueries, UntouchedRootTargets) {
    WritePlan plan;
    plan.lines = {
        line::Untouched{"sub/mg4.wav", digest_of("4"), std::nullopt},
        line::Untouched{"mg5.wav", std::nullopt, std::nullopt},
        line::Untouched{"notes.txt", digest_of("n"), std::nullopt},
        line::Untouched{"MG1.WAV", digest_of("1"), Writer::Tessal},
        line::Add{Target::reel(*slot::Slot::from_number(2)), 1, digest_of("2")},
        line::Untouched{"OPTIONS.TXT", digest_of("o"), std::nullopt},
    };
    const std::vector<std::pair<Target, Sha256>> expected = {
        {Target::reel(*slot::Slot::from_number(1)), digest_of("1")}, {Target::settings(), digest_of("o")}};
    EXPECT_EQ(plan.untouched_targets(), expected);
}

}  // namespace
}  // namespace tessal_card::plan::types::types_test
