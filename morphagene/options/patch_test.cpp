/*
 * Exercises apply, read_header and read_value against the MG204 profile. Hand-written files pin
 * exact output bytes, edit offsets and refusal texts, while generated and random files check that
 * any successful patch differs from its input only inside the reported value spans. The patch
 * helper pins the digest of the very bytes it passes, so the stale check passes there and only
 * StalePinComesBeforeEverythingElse reaches it. check_patched is the shared oracle: it rebuilds
 * the expected output from the edits alone, reparses both files line by line and rereads every
 * changed key.
 */
#include "morphagene/options/patch.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "morphagene/options/tests/generated_file.hpp"
#include "morphagene/settings/catalog.hpp"

namespace tessal_morphagene::options::patch::patch_test {
namespace {

using digest::Sha256Digest;
using settings::catalog::MG204;
using tokenizer::Document;
using tokenizer::LineKind;

std::expected<Patched, Refusal> patch(const std::string& bytes, std::vector<Change> changes) {
    return apply(bytes, Sha256Digest::of(bytes), changes, MG204);
}

// Mixes CRLF endings, a tab-separated entry with a trailing comment, a blank line, runs of spaces
// and a last line with no ending, so byte-exact output is checked against each layout.
const std::string kFile =
    "1 45875 0\r\n"
    "// morphagene options\r\n"
    "vsop\t0\t// speed\r\n"
    "\r\n"
    "mcr2  2.00000   // chord\r\n"
    "pmod 1\r\n"
    "mcr1 1.50000";

TEST(OptionsPatch, ChangesOnlyTheValueBytes) {
    auto out = patch(kFile, {{"vsop", "2"}, {"mcr2", "1.33484"}, {"mcr1", "-16.00000"}});
    ASSERT_TRUE(out.has_value()) << out.error().text();
    EXPECT_EQ(out->bytes,
              "1 45875 0\r\n"
              "// morphagene options\r\n"
              "vsop\t2\t// speed\r\n"
              "\r\n"
              "mcr2  1.33484   // chord\r\n"
              "pmod 1\r\n"
              "mcr1 -16.00000");
    EXPECT_EQ(out->sha256, Sha256Digest::of(out->bytes));
    ASSERT_EQ(out->edits.size(), 3u);
    EXPECT_EQ(out->edits[0], (Edit{"vsop", "0", "2", 3, 39, 40}));
    EXPECT_EQ(out->edits[1].key, "mcr2");
    EXPECT_EQ(out->edits[1].line, 5u);
    // The mcr1 span still ends at the input's size although the output grew by two bytes, because
    // offsets never refer to the patched text; the line has no ending, so its seven value bytes
    // are the file's last.
    EXPECT_EQ(out->edits[2], (Edit{"mcr1", "1.50000", "-16.00000", 7, kFile.size() - 7, kFile.size()}));
}

// Request order must not leak into the result: both orders give identical bytes and identical
// edits, sorted by position in the file.
TEST(OptionsPatch, EditsAreOrderedByPositionWhateverTheRequestOrder) {
    auto a = patch(kFile, {{"mcr2", "1.00000"}, {"vsop", "1"}});
    auto b = patch(kFile, {{"vsop", "1"}, {"mcr2", "1.00000"}});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->bytes, b->bytes);
    EXPECT_EQ(a->edits, b->edits);
    EXPECT_EQ(a->edits[0].key, "vsop");
    EXPECT_EQ(a->edits[1].key, "mcr2");
}

TEST(OptionsPatch, NoChangesAndSameValues) {
    auto none = patch(kFile, {});
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->bytes, kFile);
    EXPECT_TRUE(none->edits.empty());
    EXPECT_EQ(none->sha256, Sha256Digest::of(kFile));

    // A change to the value already present still yields an edit, with before equal to after, so
    // edits count requested keys rather than altered bytes.
    auto same = patch(kFile, {{"pmod", "1"}});
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->bytes, kFile);
    ASSERT_EQ(same->edits.size(), 1u);
    EXPECT_EQ(same->edits[0].before, same->edits[0].after);
}

TEST(OptionsPatch, RefusalsAndTheirTexts) {
    struct Case {
        std::string name;
        std::string file;
        std::vector<Change> changes;
        std::string text;
    };
    // A valid header with nothing after it, so cases built on it fail on the change itself or on
    // the key's absence, not on the header.
    const std::string h = "1 45875 0\n";
    const std::vector<Case> cases = {
        {"too large", std::string(65'537, 'a'), {},
         "options.txt is 65537 bytes, over the 65536-byte limit; it is not read"},
        {"empty", "", {}, "line 1 is not a header line (digits such as `1 45875 0`), so this file is not patched"},
        {"comment first", "// x\nvsop 1\n", {}, "line 1 is not a header line (digits such as `1 45875 0`), so this file is not patched"},
        {"bad header", "1 x 0\nvsop 1\n", {{"vsop", "1"}}, "line 1 is not a header line (digits such as `1 45875 0`), so this file is not patched"},
        {"header word", h, {{"header", "1"}}, "`header` addresses the header line, which is never edited"},
        {"header digits", h, {{"1", "1"}}, "`1` addresses the header line, which is never edited"},
        {"empty key", h, {{"", "1"}}, "`` is not a key in this firmware profile"},
        {"case", h, {{"VSOP", "1"}}, "`VSOP` is not a key in this firmware profile"},
        {"twice", h + "vsop 0\n", {{"vsop", "1"}, {"vsop", "2"}}, "`vsop` is changed more than once in one request"},
        {"invalid", h + "mcr1 2.00000\n", {{"mcr1", "2.5"}},
         "`2.5` is not a valid value for `mcr1`: expected an optional minus, digits, a point and exactly five decimals"},
        {"invalid choice", h + "vsop 0\n", {{"vsop", "01"}},
         "`01` is not a valid value for `vsop`: leading zeros and -0 are not canonical"},
        {"out of range", h + "vsop 0\n", {{"vsop", "3"}}, "`3` is out of range for `vsop`; allowed: 0 to 2"},
        {"out of range chord", h, {{"mcr3", "20.00000"}},
         "`20.00000` is out of range for `mcr3`; allowed: magnitude 0.06250 to 16.00000, negative reverses"},
        {"absent", h + "pmod 1\n", {{"vsop", "1"}}, "the file has no `vsop` line to patch"},
        {"duplicate", "1\n\nvsop 1\n\n\n\nvsop 2\n", {{"vsop", "0"}},
         "`vsop` appears on lines 3, 7; refusing to guess which one the module reads"},
        {"twice on one line", "1\nvsop 1\rvsop 2\n", {{"vsop", "0"}},
         "`vsop` appears on lines 2, 2; refusing to guess which one the module reads"},
        {"ambiguous case", "1\n\n\nVSOP 1\n", {{"vsop", "0"}},
         "line 4 starts with `vsop` but is not `key value [//comment]`; refusing to guess its value"},
        {"ambiguous glued", "1\nvsop=1\n", {{"vsop", "0"}},
         "line 2 starts with `vsop` but is not `key value [//comment]`; refusing to guess its value"},
        {"ambiguous malformed", "1\nvsop 1 x\n", {{"vsop", "0"}},
         "line 2 starts with `vsop` but is not `key value [//comment]`; refusing to guess its value"},
        {"ambiguous after cr", "1\n// x\rvsop 1\n", {{"vsop", "0"}},
         "line 2 starts with `vsop` but is not `key value [//comment]`; refusing to guess its value"},
        // The first failing change decides, even when a later one is worse.
        {"first change decides", h + "vsop 0\n", {{"vsop", "7"}, {"zzzz", "1"}},
         "`7` is out of range for `vsop`; allowed: 0 to 2"},
    };
    // ASSERT_FALSE ends the whole test at the first case that patches, naming that case.
    for (const auto& c : cases) {
        auto out = patch(c.file, c.changes);
        ASSERT_FALSE(out.has_value()) << c.name;
        EXPECT_EQ(out.error().text(), c.text) << c.name;
    }
}

// The limit is inclusive: a file of exactly kFileLimit bytes, one entry padded with newlines, is
// read, while 65537 bytes are refused above. Replacing 0 with 1 keeps the length, so the output is
// also exactly the limit.
TEST(OptionsPatch, AFileOfExactlyTheLimitIsRead) {
    std::string file = "1\nvsop 0\n";
    file += std::string(kFileLimit - file.size(), '\n');
    auto out = patch(file, {{"vsop", "1"}});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->bytes.size(), kFileLimit);
}

TEST(OptionsPatch, StalePinComesBeforeEverythingElse) {
    Sha256Digest other = Sha256Digest::of("other");
    // Nothing here could be patched, with no header and an unknown key, yet the mismatched pin is
    // what is reported, so the digest check runs before any parsing.
    auto out = apply("no header", other, {{"zzzz", "x"}}, MG204);
    ASSERT_FALSE(out.has_value());
    const auto* stale = out.error().as<refusal::Stale>();
    ASSERT_NE(stale, nullptr);
    EXPECT_EQ(stale->expected, other);
    EXPECT_EQ(stale->found, Sha256Digest::of("no header"));
    EXPECT_EQ(out.error().text(),
              "options.txt is not the file that was read: expected SHA-256 " + other.to_hex() +
                  ", found " + Sha256Digest::of("no header").to_hex());
    // Only the size comes before the pin.
    auto big = apply(std::string(70'000, 'x'), other, {}, MG204);
    EXPECT_EQ(big.error().kind(), Refusal::Kind::TooLarge);
}

TEST(OptionsPatch, ReadHeaderAndReadValue) {
    // Leading and trailing blanks are dropped, and runs of spaces or tabs separate fields; the
    // second line is not part of the header.
    EXPECT_EQ(read_header(" 1\t45875  0 \nvsop 1\n"), (std::vector<std::string>{"1", "45875", "0"}));
    EXPECT_EQ(read_header("// x\n").error().kind(), Refusal::Kind::MissingHeader);
    // The size limit applies to read_header as well.
    EXPECT_EQ(read_header(std::string(65'537, '1')).error().kind(), Refusal::Kind::TooLarge);

    const std::string file = "1\nvsop 2\nmcr1 2.5\nmcr2 20.00000\nmcr3 -1.33333\npmod\n";
    EXPECT_EQ(read_value(file, MG204, "vsop")->to_text(), "2");
    EXPECT_EQ(read_value(file, MG204, "mcr3")->to_text(), "-1.33333");
    EXPECT_EQ(read_value(file, MG204, "mcr1").error(),
              (Refusal{refusal::InvalidValue{"mcr1", "2.5", std::string(ratio::kFormMessage)}}));
    EXPECT_EQ(read_value(file, MG204, "mcr2").error(),
              (Refusal{refusal::OutOfRange{"mcr2", "20.00000", "magnitude 0.06250 to 16.00000, negative reverses"}}));
    // A key with no value is an AmbiguousLine, not KeyAbsent.
    EXPECT_EQ(read_value(file, MG204, "pmod").error(), (Refusal{refusal::AmbiguousLine{"pmod", 6}}));
    // ckop is in MG204 but not in the file, hence KeyAbsent; zzzz is not in the profile at all,
    // hence UnknownKey.
    EXPECT_EQ(read_value(file, MG204, "ckop").error(), (Refusal{refusal::KeyAbsent{"ckop"}}));
    EXPECT_EQ(read_value(file, MG204, "zzzz").error(), (Refusal{refusal::UnknownKey{"zzzz"}}));
    EXPECT_EQ(read_value("x\n", MG204, "vsop").error().kind(), Refusal::Kind::MissingHeader);
}

// The output is the input with exactly the edited value spans replaced, and
// re-reading it finds the same lines with the new values in place.
void check_patched(const std::string& before, const Patched& out,
                   const std::map<std::string, std::string>& wanted) {
    // Splices the input's untouched spans with each edit's after text. The ASSERT_GE also requires
    // edits in ascending, non-overlapping order, and the ASSERT_EQ requires each before to be
    // exactly the bytes at its span.
    std::string rebuilt;
    std::size_t from = 0;
    for (const Edit& e : out.edits) {
        ASSERT_GE(e.start, from);
        rebuilt += before.substr(from, e.start - from);
        ASSERT_EQ(before.substr(e.start, e.end - e.start), e.before);
        rebuilt += e.after;
        from = e.end;
    }
    rebuilt += before.substr(from);
    ASSERT_EQ(out.bytes, rebuilt);

    // Reparsing both files must give the same line count, kinds and endings, and for entries the
    // same key and rest bytes, so nothing but the value token differs.
    Document old_doc = Document::parse(before);
    Document new_doc = Document::parse(out.bytes);
    ASSERT_EQ(old_doc.lines.size(), new_doc.lines.size());
    for (std::size_t i = 0; i < old_doc.lines.size(); ++i) {
        const auto& o = old_doc.lines[i];
        const auto& n = new_doc.lines[i];
        ASSERT_EQ(o.kind, n.kind);
        ASSERT_EQ(o.ending, n.ending);
        if (o.kind == LineKind::Entry) {
            ASSERT_EQ(old_doc.bytes(o.key), new_doc.bytes(n.key));
            ASSERT_EQ(old_doc.bytes(o.rest), new_doc.bytes(n.rest));
        } else {
            ASSERT_EQ(old_doc.content(o), new_doc.content(n));
        }
    }
    // Each requested key must reread as its requested canonical text, and the edit count must
    // equal the keys asked for. A failed ASSERT here only leaves this helper, so callers must test
    // HasFatalFailure.
    for (const auto& [key, value] : wanted) {
        auto now = read_value(out.bytes, MG204, key);
        ASSERT_TRUE(now.has_value()) << key;
        ASSERT_EQ(now->to_text(), value);
    }
    ASSERT_EQ(out.edits.size(), wanted.size());
}

TEST(OptionsPatch, GeneratedFilesArePatchedByteExactly) {
    // Fixed seeds keep runs reproducible. Each generated file gets a random subset of its keys
    // changed to valid values, shuffled so that request order varies.
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        testing::FileGenerator gen(seed);
        auto file = gen.make(MG204);
        std::vector<Change> changes;
        std::map<std::string, std::string> wanted;
        for (const std::string& key : file.keys) {
            if (!gen.chance(60)) continue;
            std::string value = gen.valid_value(*MG204.key(key));
            changes.push_back({key, value});
            wanted[key] = value;
        }
        std::shuffle(changes.begin(), changes.end(), gen.rng());
        auto out = patch(file.bytes, changes);
        ASSERT_TRUE(out.has_value()) << "seed " << seed << ": " << out.error().text();
        check_patched(file.bytes, *out, wanted);
        // Stops at the first failing seed and names it, because check_patched's fatal failures do
        // not end the test by themselves.
        if (HasFatalFailure()) {
            ADD_FAILURE() << "seed " << seed;
            return;
        }
        // A key the file gives twice or on an unclear line is never guessed.
        for (const std::string& key : file.troubled) {
            // Every troubled key must be refused with one of the two kinds that blame the file,
            // even though the requested value is valid.
            auto refused = patch(file.bytes, {{key, gen.valid_value(*MG204.key(key))}});
            ASSERT_FALSE(refused.has_value()) << "seed " << seed << " " << key;
            auto kind = refused.error().kind();
            ASSERT_TRUE(kind == Refusal::Kind::DuplicateKeyInFile || kind == Refusal::Kind::AmbiguousLine)
                << "seed " << seed << " " << refused.error().text();
        }
    }
}

TEST(OptionsPatch, AnyBytesArePatchedOrRefusedNeverBroken) {
    // A fixed seed makes the 20000 rounds repeatable.
    std::mt19937 rng(4242);
    // Fragments mix valid entries, a wrong-case key, a lone CR, separators, invalid UTF-8 and
    // partial lines, so glued and split entries arise.
    const std::vector<std::string> fragments = {"1 2 0\n", "vsop 1\n", "mcr1 2.00000\r\n", "VSOP 0\n",
                                             "// c\n", "\r", "\n", " ", "\t", "vsop", "=", "\xFF",
                                             "\xC3\xA9", "pmod 2 // x\n", "00", "//", "mcr2 "};
    const std::vector<std::string> keys = {"vsop", "mcr1", "pmod", "mcr2", "header", "7", "VSOP", ""};
    const std::vector<std::string> values = {"0", "1", "2", "3", "01", "-0", "2.00000", "1.5", "", "\xFF"};
    for (int round = 0; round < 20000; ++round) {
        // Half the files start with a header so that patches get through.
        std::string file = rng() % 2 ? "1 2 0\n" : "";
        // Builds up to nine pieces per file; one piece in six is a random byte instead of a
        // fragment.
        std::size_t n = rng() % 10;
        for (std::size_t i = 0; i < n; ++i) {
            if (rng() % 6 == 0) {
                file.push_back(static_cast<char>(rng() % 256));
            } else {
                file += fragments[rng() % fragments.size()];
            }
        }
        std::vector<Change> changes;
        std::size_t m = rng() % 4;
        for (std::size_t i = 0; i < m; ++i) {
            // Mostly good changes, so that the file decides the outcome.
            std::string key = keys[rng() % (rng() % 8 ? 4 : keys.size())];
            std::string value = values[rng() % values.size()];
            // Three times in four the value becomes one valid for the key, `1.50000` for chord
            // keys and `1` otherwise.
            if (rng() % 4) value = key.starts_with("mcr") ? "1.50000" : "1";
            changes.push_back({key, value});
        }
        auto out = patch(file, changes);
        // A refusal is acceptable for any input, provided it carries a message.
        if (!out) {
            ASSERT_FALSE(out.error().text().empty());
            continue;
        }
        std::map<std::string, std::string> wanted;
        // A request that names a key twice is refused, so a successful one yields one map entry
        // per change, as check_patched's edit count expects.
        for (const auto& c : changes) wanted[c.key] = c.value;
        check_patched(file, *out, wanted);
        if (HasFatalFailure()) {
            ADD_FAILURE() << "round " << round;
            return;
        }
    }
}

}  // namespace
}  // namespace tessal_morphagene::options::patch::patch_test
