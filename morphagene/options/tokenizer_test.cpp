/*
 * Checks the tokenizer first with tables of fixed cases for line splitting, classification, offset
 * clamping and key mentions, then with property checks over random and extreme inputs.
 * check_invariants parses a text and requires that contents plus endings rebuild it byte for byte,
 * that indices count up from 0, that only the last line may lack an ending, and that Entry and
 * Malformed spans lie inside their lines. Random rounds use a fixed seed, so a reported round
 * number reproduces the failing input.
 */
#include "morphagene/options/tokenizer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tessal_morphagene::options::tokenizer {
// Declared in the tokenizer namespace so gtest finds it by argument-dependent lookup and prints a
// mismatched mention as {line,exact}.
void PrintTo(const KeyMention& m, std::ostream* out) { *out << "{" << m.line << "," << m.exact << "}"; }

namespace tokenizer_test {
namespace {

using K = LineKind;
using E = LineEnding;

// Holds only kind and ending, so the splitting test compares line structure without spelling out
// offsets.
struct Shape {
    LineKind kind;
    LineEnding ending;
};

std::vector<Shape> shapes(const Document& doc) {
    std::vector<Shape> out;
    for (const Line& l : doc.lines) out.push_back({l.kind, l.ending});
    return out;
}

// These sit in the same namespace as Shape so EXPECT_EQ on vectors of Shape can find equality and
// printing.
bool operator==(const Shape& a, const Shape& b) { return a.kind == b.kind && a.ending == b.ending; }
void PrintTo(const Shape& s, std::ostream* out) {
    *out << "{" << int(s.kind) << "," << int(s.ending) << "}";
}
}  // namespace

namespace {

TEST(OptionsTokenizer, SplitsLinesAndKeepsEachEnding) {
    struct Case {
        std::string text;
        std::vector<Shape> lines;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"1 45875 0\nvsop 1\n", {{K::Header, E::Lf}, {K::Entry, E::Lf}}},
        {"vsop 1\r\n", {{K::Entry, E::Crlf}}},
        {"\r\n", {{K::Blank, E::Crlf}}},
        {"0", {{K::Header, E::None}}},
        {"1\n\nvsop 1", {{K::Header, E::Lf}, {K::Blank, E::Lf}, {K::Entry, E::None}}},
        {"1\r\nvsop 1\npmod 2\r\n", {{K::Header, E::Crlf}, {K::Entry, E::Lf}, {K::Entry, E::Crlf}}},
        // A lone carriage return stays inside the content.
        {"1\rx\n", {{K::Other, E::Lf}}},
        {"\n\n", {{K::Blank, E::Lf}, {K::Blank, E::Lf}}},
        // A second line of digits is no header.
        {"1\n2 3\n", {{K::Header, E::Lf}, {K::Other, E::Lf}}},
        {" 1\t2 \n", {{K::Header, E::Lf}}},
        {"1 x 0\n", {{K::Other, E::Lf}}},
        {"1 -2\n", {{K::Other, E::Lf}}},
    };
    for (const auto& c : cases) {
        Document doc = Document::parse(c.text);
        EXPECT_EQ(shapes(doc), c.lines) << c.text;
        // Each line's index must equal its position in the vector, in every case.
        for (std::size_t i = 0; i < doc.lines.size(); ++i) EXPECT_EQ(doc.lines[i].index, i);
    }
}

TEST(OptionsTokenizer, ClassifiesLines) {
    // Each text is the second line of a file, so the header rule stays out.
    struct Case {
        std::string line;
        LineKind kind;
        std::string key, value, rest;
    };
    // "vsop 1\rx" is Malformed: the carriage return stops the value at "1" and is not a blank, so
    // the line cannot end there; "vsop \xC3\xA9" is Malformed because the value run is empty.
    const std::vector<Case> cases = {
        {"vsop  1   // fast", K::Entry, "vsop", "1", "   // fast"},
        {"vsop\t2.00000\t", K::Entry, "vsop", "2.00000", "\t"},
        {"vsop 1 //", K::Entry, "vsop", "1", " //"},
        {"vsop 1 // caf\xC3\xA9 \xFF", K::Entry, "vsop", "1", " // caf\xC3\xA9 \xFF"},
        {"VSOP 1", K::Entry, "VSOP", "1", ""},
        {"a_9 x=y", K::Entry, "a_9", "x=y", ""},
        {"vsop 1//x", K::Malformed, "vsop", "", ""},
        {"vsop //x", K::Malformed, "vsop", "", ""},
        {"vsop 1 x", K::Malformed, "vsop", "", ""},
        {" vsop 1", K::Malformed, "vsop", "", ""},
        {"vsop", K::Malformed, "vsop", "", ""},
        {"vsop \t ", K::Malformed, "vsop", "", ""},
        {"vsop \x01", K::Malformed, "vsop", "", ""},
        {"vsop \xC3\xA9", K::Malformed, "vsop", "", ""},
        {"vsop 1\rx", K::Malformed, "vsop", "", ""},
        {"vsop 1\xC3", K::Malformed, "vsop", "", ""},
        {"vsop=1", K::Other, "", "", ""},
        {"9 1", K::Other, "", "", ""},
        {"-vsop 1", K::Other, "", "", ""},
        {"\xC3\xA9t\xC3\xA9 1", K::Other, "", "", ""},
        {"  // note", K::Comment, "", "", ""},
        {"//", K::Comment, "", "", ""},
        {" /", K::Other, "", "", ""},
        {"", K::Blank, "", "", ""},
        {" \t ", K::Blank, "", "", ""},
    };
    for (const auto& c : cases) {
        std::string text = "1\n" + c.line + "\n";
        Document doc = Document::parse(text);
        ASSERT_EQ(doc.lines.size(), 2u) << c.line;
        const Line& l = doc.lines[1];
        EXPECT_EQ(l.kind, c.kind) << c.line;
        EXPECT_EQ(doc.bytes(l.key), c.key) << c.line;
        EXPECT_EQ(doc.bytes(l.value), c.value) << c.line;
        EXPECT_EQ(doc.bytes(l.rest), c.rest) << c.line;
        EXPECT_EQ(doc.content(l), c.line);
    }
}

TEST(OptionsTokenizer, FirstLineThatIsNoHeaderIsClassifiedNormally) {
    Document doc = Document::parse("vsop 1\r\n");
    ASSERT_EQ(doc.lines.size(), 1u);
    EXPECT_EQ(doc.lines[0].kind, K::Entry);
    EXPECT_EQ(doc.bytes(doc.lines[0].value), "1");
}

TEST(OptionsTokenizer, LineWithOutOfRangeOffsetsCountsAsEmpty) {
    std::string text = "vsop 1";
    // line() is called directly with index 1, so the header rule stays out; the three bad ranges
    // (start after end, end past the text, both past it) give empty content, while the valid range
    // 0..6 still gives an Entry.
    EXPECT_EQ(line(text, 1, 4, 2, E::None).kind, K::Blank);
    EXPECT_EQ(line(text, 1, 0, 99, E::None).kind, K::Blank);
    EXPECT_EQ(line(text, 1, 50, 99, E::None).kind, K::Blank);
    EXPECT_EQ(line(text, 1, 0, 6, E::None).kind, K::Entry);
}

TEST(OptionsTokenizer, KeyMentions) {
    struct Case {
        std::string text;
        std::vector<KeyMention> mentions;
    };
    // In "vsop 1\r\r\n" only the last carriage return belongs to the CRLF ending; the one left in
    // the content makes the line Malformed, so the mention is inexact.
    const std::vector<Case> cases = {
        {"1\nvsop 1\n", {{1, true}}},
        {"1\nVSOP 1\n", {{1, false}}},
        {"1\nvsop 1\r\r\n", {{1, false}}},
        {"1\n// note\rvsop 1\n", {{1, false}}},
        {"1\nvsop=1\n", {{1, false}}},
        {"1\nvsopx 1\nvso 1\n// vsop\n", {}},
        {"1\n  vsop 1\n", {{1, false}}},
        {"1\nvsop 1\rvsop 2\n", {{1, false}, {1, false}}},
        {"1\nvsop 1\nx\nvsop 2", {{1, true}, {3, true}}},
        // The header and blank lines never mention a key.
        {"1\n\n", {}},
    };
    for (const auto& c : cases) {
        Document doc = Document::parse(c.text);
        EXPECT_EQ(doc.key_mentions("vsop"), c.mentions) << c.text;
    }
}

// Joins every line's content and ending back into the text: the lines cover
// every byte exactly once.
std::string rebuild(const Document& doc) {
    std::string out;
    for (const Line& l : doc.lines) {
        out += doc.content(l);
        // A None ending adds nothing, so an unterminated last line rebuilds as its content alone.
        if (l.ending == E::Crlf) out += "\r\n";
        if (l.ending == E::Lf) out += "\n";
    }
    return out;
}

// Its ASSERTs return only from this helper, which is why the random test checks HasFatalFailure
// after each call.
void check_invariants(const std::string& text) {
    Document doc = Document::parse(text);
    ASSERT_EQ(rebuild(doc), text);
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        const Line& l = doc.lines[i];
        ASSERT_EQ(l.index, i);
        ASSERT_LE(l.start, l.end);
        if (l.ending == E::None) {
            ASSERT_EQ(i + 1, doc.lines.size());
        }
        if (l.kind == K::Entry) {
            ASSERT_EQ(l.key.start, l.start);
            // Strictly less: at least one blank separates the key from the value.
            ASSERT_LT(l.key.end, l.value.start);
            ASSERT_EQ(l.value.end, l.rest.start);
            ASSERT_EQ(l.rest.end, l.end);
            for (char c : doc.bytes(l.value)) {
                ASSERT_GE(static_cast<unsigned char>(c), 0x21);
                ASSERT_LE(static_cast<unsigned char>(c), 0x7E);
            }
        }
        if (l.kind == K::Malformed) {
            ASSERT_GE(l.key.start, l.start);
            ASSERT_LE(l.key.end, l.end);
        }
    }
    // Every mention, including any for the empty key, must name an existing line.
    for (const char* key : {"vsop", "mcr1", ""}) {
        for (const KeyMention& m : doc.key_mentions(key)) ASSERT_LT(m.line, doc.lines.size());
    }
}

TEST(OptionsTokenizer, AnyBytesGiveADocumentThatCoversThem) {
    // A fixed seed makes every round repeatable from its round number.
    std::mt19937 rng(20261216);
    // Bytes drawn mostly from the ones that matter to the grammar, so lines
    // of every kind turn up, with the rest of the byte range mixed in.
    const std::string grammar = "vsopVSOP19_ \t\r\n//=.-\x80\xC3\xFF";
    for (int round = 0; round < 3000; ++round) {
        std::size_t n = std::uniform_int_distribution<std::size_t>(0, 200)(rng);
        std::string text;
        for (std::size_t i = 0; i < n; ++i) {
            // About one byte in four comes from the full 0..255 range, the rest from bytes the
            // grammar reacts to.
            if (rng() % 4 == 0) {
                text.push_back(static_cast<char>(rng() % 256));
            } else {
                text.push_back(grammar[rng() % grammar.size()]);
            }
        }
        check_invariants(text);
        // Stops at the first failing round so one broken invariant does not repeat over thousands
        // of rounds.
        if (HasFatalFailure()) {
            ADD_FAILURE() << "round " << round;
            return;
        }
    }
}

TEST(OptionsTokenizer, LongLinesBinaryAndNoNewline) {
    check_invariants(std::string(70'000, 'a'));
    check_invariants("1\nvsop " + std::string(65'000, '7'));
    std::string binary;
    // Multiplying by 37, which is odd, walks through all 256 byte values in each run of 256.
    for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>(i * 37 % 256));
    check_invariants(binary);
    check_invariants(std::string(10'000, '\n'));
    // Ten thousand carriage returns with no newline make one line with no ending; its first byte
    // is neither digit, blank nor letter, so it is Other.
    check_invariants(std::string(10'000, '\r'));
    Document doc = Document::parse("1\nvsop " + std::string(65'000, '7'));
    EXPECT_EQ(doc.lines[1].kind, K::Entry);
    // The whole 65,000-byte run is kept as the value; nothing in the tokenizer caps its length.
    EXPECT_EQ(doc.lines[1].value.size(), 65'000u);
}

}  // namespace
}  // namespace tokenizer_test
}  // namespace tessal_morphagene::options::tokenizer
