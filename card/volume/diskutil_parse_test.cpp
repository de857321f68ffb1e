/*
 * Exercises the disk tool's property-list parser, from whole answers down to its pieces. The tests
 * cover the usual answer, the rules for Size and VolumeUUID, the optional flags and texts, each
 * unreadable shape with its exact message, the tokenizer, unescaping and the error sentences. Most
 * cases wrap entries between a fixed head and tail, so they pass through the same declaration
 * skipping as a full answer. A last test mutates a valid answer at random and checks that only
 * facts or one of the parser's two refusal kinds come back.
 */
#include "card/volume/diskutil.hpp"
#include "card/testing/disk_info_print.hpp"

#include <gtest/gtest.h>

#include <random>

namespace diskutil_parse_test {

using namespace tessal_card::volume::diskutil;

namespace {

// The tokenizer drops the declaration and DOCTYPE, which leaves the plist start that
// read_dictionary skips and the dict start it expects.
const std::string head =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n";
const std::string tail = "</dict>\n</plist>\n";

// Entries go inside the dictionary. Cases add uuid_entry and size_entry whenever they must get
// past the two required keys.
std::string plist(const std::string& entries) { return head + entries + tail; }

const std::string uuid_entry = "<key>VolumeUUID</key><string>0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9</string>\n";
const std::string size_entry = "<key>Size</key><integer>67108864</integer>\n";

// These mirror the parser's own helpers, so expected errors are built the same way as the real
// ones.
DiskInfoError unreadable(const char* what) { return {DiskInfoError::Kind::Unreadable, what}; }
DiskInfoError missing(const char* key) { return {DiskInfoError::Kind::Missing, key}; }

}  // namespace

// Nested containers and real, date and data values are skipped without disturbing the keys after
// them. The key named "dict" inside Nested is character data, so it does not change the depth
// count.
TEST(DiskInfoParse, TheUsualAnswerWithContainersAndOtherTypesIgnored) {
    const auto info = parse(plist(
        "\t<key>AESHardware</key>\n\t<false/>\n"
        "\t<key>Partitions</key>\n\t<array>\n\t\t<dict><key>x</key><array><string>a</string></array></dict>\n"
        "\t</array>\n"
        "\t<key>Nested</key>\n\t<dict>\n\t\t<key>dict</key><dict></dict>\n\t</dict>\n"
        "\t<key>Ratio</key>\n\t<real>1.5</real>\n"
        "\t<key>When</key>\n\t<date>2024-01-01T00:00:00Z</date>\n"
        "\t<key>Blob</key>\n\t<data>AAAA</data>\n"
        "\t<key>DeviceNode</key>\n\t<string>/dev/disk4s1</string>\n"
        "\t<key>FilesystemName</key>\n\t<string>MS-DOS FAT32</string>\n"
        "\t<key>Internal</key>\n\t<false/>\n"
        "\t<key>Removable</key>\n\t<true/>\n"
        "\t<key>Size</key>\n\t<integer>67108864</integer>\n"
        "\t<key>VolumeName</key>\n\t<string>MGCARD</string>\n"
        "\t<key>VolumeUUID</key>\n\t<string>0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9</string>\n"));
    ASSERT_TRUE(info) << info.error().text();
    // The fields in DiskInfo order: UUID, size, removable, internal, name, device node and file
    // system name.
    EXPECT_EQ(*info, (DiskInfo{"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", 67108864, true, false, "MGCARD",
                               "/dev/disk4s1", "MS-DOS FAT32"}));
}

// Each case puts one element after the Size key. A failure comes either from read_integer as
// unreadable or from parse's sign and type check as missing.
TEST(DiskInfoParse, Sizes) {
    struct Case { std::string element; std::optional<std::uint64_t> size; std::optional<DiskInfoError> error; };
    // The largest int64 passes and one more overflows the digit loop; -1 and the smallest int64
    // parse as integers but are refused as negative sizes.
    const Case cases[] = {
        {"<integer> 42 </integer>", 42, {}},
        {"<integer>\n+7\t</integer>", 7, {}},
        {"<integer>0</integer>", 0, {}},
        {"<integer>9223372036854775807</integer>", 9223372036854775807ULL, {}},
        {"<integer>-1</integer>", {}, missing("Size")},
        {"<integer>-9223372036854775808</integer>", {}, missing("Size")},
        {"<integer>9223372036854775808</integer>", {}, unreadable("a bad integer")},
        {"<integer>12a4</integer>", {}, unreadable("a bad integer")},
        {"<integer></integer>", {}, unreadable("a bad integer")},
        {"<integer>+</integer>", {}, unreadable("a bad integer")},
        {"<integer>1 2</integer>", {}, unreadable("a bad integer")},
        {"<string>42</string>", {}, missing("Size")},
        {"<true/>", {}, missing("Size")},
    };
    for (const auto& c : cases) {
        const auto info = parse(plist(uuid_entry + "<key>Size</key>" + c.element));
        if (c.size) {
            ASSERT_TRUE(info) << c.element << ": " << info.error().text();
            EXPECT_EQ(info->size, *c.size);
        } else {
            ASSERT_FALSE(info) << c.element;
            EXPECT_EQ(info.error(), *c.error) << c.element;
        }
    }
    // With no Size key at all the refusal is the same missing Size.
    EXPECT_FALSE(parse(plist(uuid_entry)).has_value());
    EXPECT_EQ(parse(plist(uuid_entry)).error(), missing("Size"));
}

TEST(DiskInfoParse, VolumeUuids) {
    // Lower case is accepted and stored upper-case. Wrong group counts or lengths, a
    // non-hexadecimal digit, a leading space and the empty string all report missing, not
    // unreadable.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9", "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"},
        {"0A1B2C3D-4E5F-6071-8293", std::nullopt},                 // four groups
        {"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9-00", std::nullopt},
        {"0A1B2C3-D4E5F-6071-8293-A4B5C6D7E8F9", std::nullopt},    // wrong lengths
        {"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FG", std::nullopt},    // not hexadecimal
        {" 0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", std::nullopt},   // not trimmed
        {"", std::nullopt},
    };
    for (const auto& [given, want] : cases) {
        const auto info = parse(plist("<key>VolumeUUID</key><string>" + given + "</string>" + size_entry));
        if (want) {
            ASSERT_TRUE(info) << given;
            EXPECT_EQ(info->volume_uuid, *want);
        } else {
            ASSERT_FALSE(info) << given;
            EXPECT_EQ(info.error(), missing("VolumeUUID")) << given;
        }
    }
    // A VolumeUUID that is not a string counts as absent.
    EXPECT_EQ(parse(plist(size_entry + "<key>VolumeUUID</key><integer>1</integer>")).error(), missing("VolumeUUID"));
}

TEST(DiskInfoParse, RemovableInternalAndTexts) {
    auto with = [](const std::string& entries) { return parse(plist(uuid_entry + size_entry + entries)); };
    // Removable true wins, Removable false defers to RemovableMedia, and a Removable of another
    // type counts as absent, so RemovableMedia decides.
    EXPECT_TRUE(with("<key>Removable</key><false/><key>RemovableMedia</key><true/>")->removable);
    EXPECT_FALSE(with("")->removable);
    EXPECT_TRUE(with("<key>RemovableMedia</key><true/>")->removable);
    EXPECT_FALSE(with("<key>Removable</key><string>yes</string><key>RemovableMedia</key><false/>")->removable);
    EXPECT_TRUE(with("<key>Removable</key><true/><key>RemovableMedia</key><false/>")->removable);
    EXPECT_TRUE(with("<key>Internal</key><true/>")->internal);
    // An Internal given as an integer is ignored, so internal stays false.
    EXPECT_FALSE(with("<key>Internal</key><integer>1</integer>")->internal);

    // Only the five named entities are decoded, numeric references stay as written, and string
    // text keeps its spaces.
    EXPECT_EQ(with("<key>VolumeName</key><string>R&amp;D</string>")->volume_name, "R&D");
    EXPECT_EQ(with("<key>VolumeName</key><string>A&#38;B</string>")->volume_name, "A&#38;B");
    EXPECT_EQ(with("<key>VolumeName</key><string> padded </string>")->volume_name, " padded ");
    EXPECT_EQ(with("<key>VolumeName</key><string/>")->volume_name, "");  // a self-closed string is ignored
    EXPECT_EQ(with("<key>VolumeName</key><string></string>")->volume_name, "");
    EXPECT_EQ(with("<key>VolumeName</key><string>a</string><key>VolumeName</key><string>b</string>")->volume_name,
              "b");  // the later value
    // Keys are unescaped before lookup, so this key is "Device&Node" and does not match
    // DeviceNode.
    EXPECT_EQ(with("<key>Device&amp;Node</key><string>x</string>")->device_node, "");
    EXPECT_EQ(with("<key>DeviceNode</key><string>/dev/disk9</string>")->device_node, "/dev/disk9");
}

TEST(DiskInfoParse, UnreadableAnswers) {
    // Each text fails at the first rule it breaks. An empty member marks a text that parses
    // without a structural error and so stops at the missing VolumeUUID; here that is an end tag
    // with a trailing space, which trimming accepts.
    const std::pair<std::string, DiskInfoError> cases[] = {
        {"", unreadable("expected a plist holding a dictionary")},
        {"  \n", unreadable("expected a plist holding a dictionary")},
        {"<plist><array></array></plist>", unreadable("expected a plist holding a dictionary")},
        {"text<dict></dict>", unreadable("expected a plist holding a dictionary")},
        {"<plist><dict", unreadable("unterminated tag")},
        {"<dict><key></key><true/></dict>", unreadable("a key with no name")},
        {"<dict><key><b/></key><true/></dict>", unreadable("a key with no name")},
        {"<dict><key>a</key ><true/></dict>", {}},
        {"<dict><key>a<true/></dict>", unreadable("an unclosed key")},
        {"<dict><key>a</key></dict>", unreadable("a key with no value")},
        {"<dict><key>a</key>text</dict>", unreadable("a key with no value")},
        {"<dict><key>a</key>", unreadable("a key with no value")},
        {"<dict><key>a</key><array><array></array>", unreadable("an unclosed container")},
        {"<dict><key>a</key><string><b/></string></dict>", unreadable("a value with no text")},
        {"<dict><key>a</key><string>", unreadable("a value with no text")},
        {"<dict><key>a</key><string>x</integer></dict>", unreadable("an unclosed value")},
        {"<dict><key>a</key><string></integer></dict>", unreadable("an unclosed value")},
        {"<dict><key>a</key><real>1", unreadable("expected a key or the end of the dictionary")},
        {"<dict><true/></dict>", unreadable("expected a key or the end of the dictionary")},
        {"<dict>", unreadable("expected a key or the end of the dictionary")},
    };
    for (const auto& [text, error] : cases) {
        const auto info = parse(text);
        ASSERT_FALSE(info) << text;
        if (error.member.empty()) {
            EXPECT_EQ(info.error(), missing("VolumeUUID")) << text;  // read to its end
        } else {
            EXPECT_EQ(info.error(), error) << text;
        }
    }
    EXPECT_EQ(unreadable("a bad integer").text(), "diskutil's output was not readable: a bad integer");
    // Whatever follows the dictionary is not read, but it is cut into tokens.
    EXPECT_TRUE(parse(head + uuid_entry + size_entry + "</dict><junk>text</dict></key>"));
    // An unterminated tag after the dictionary still fails, because the whole text is tokenized
    // before the dictionary is read.
    EXPECT_EQ(parse(head + uuid_entry + size_entry + "</dict><junk").error(), unreadable("unterminated tag"));
}

TEST(DiskInfoParse, Tokens) {
    using K = Token::Kind;
    // One string shows the rules at once: leading text kept raw, attributes dropped, comments and
    // processing instructions removed, end names trimmed, leading space skipped in "< e/>",
    // doubled slashes stripped, and the bytes around g taken as white space so that the name is g.
    const auto tokens = tokenize(" <a b=\"c\">x<!-- c --><?pi?></ a >< e/><f//><\xC2\xA0g\xE2\x80\x83h><i/ >");
    ASSERT_TRUE(tokens);
    const std::vector<Token> want = {{K::CharData, " "},      {K::Start, "a"},        {K::CharData, "x"},
                                     {K::End, "a"},           {K::EmptyElement, "e"}, {K::EmptyElement, "f"},
                                     {K::Start, "g"},         {K::Start, "i/"}};
    EXPECT_EQ(*tokens, want);
    // Empty tag contents give tokens with empty names, not errors.
    EXPECT_EQ(tokenize("<>")->front(), (Token{K::Start, ""}));
    EXPECT_EQ(tokenize("</>")->front(), (Token{K::End, ""}));
}

TEST(DiskInfoParse, UnescapeInItsOrder) {
    // &amp; is replaced last, so "&amp;lt;" yields "&lt;", while numeric and unknown references
    // pass through unchanged.
    EXPECT_EQ(unescape("&lt;&gt;&quot;&apos;&amp;"), "<>\"'&");
    EXPECT_EQ(unescape("&amp;lt;"), "&lt;");
    EXPECT_EQ(unescape("&#60;&unknown;"), "&#60;&unknown;");
}

TEST(DiskInfoErrorText, Sentences) {
    // Run, Failed and Missing append member to their sentence; Timeout and TooLarge do not use it.
    EXPECT_EQ((DiskInfoError{DiskInfoError::Kind::Run, "No such file or directory (os error 2)"}).text(),
              "could not run diskutil: No such file or directory (os error 2)");
    EXPECT_EQ((DiskInfoError{DiskInfoError::Kind::Timeout, {}}).text(), "diskutil did not answer in time");
    EXPECT_EQ((DiskInfoError{DiskInfoError::Kind::Failed, "x"}).text(), "diskutil failed: x");
    EXPECT_EQ((DiskInfoError{DiskInfoError::Kind::TooLarge, {}}).text(), "diskutil printed more than expected");
    EXPECT_EQ(missing("Size").text(), "diskutil did not report Size");
}

// Mutated answers, seeded and bounded: each one parses to facts or to a
// refusal, never anything else, and a refusal is one of the parser's own.
TEST(DiskInfoParse, FuzzedAnswersGiveFactsOrARefusal) {
    // The base answer holds a nested container, an escaped name and both required keys, so
    // mutations can reach each part of the parser.
    const std::string base = plist(
        "<key>DeviceNode</key><string>/dev/disk4s1</string><key>Removable</key><true/>"
        "<key>Parts</key><array><dict><key>k</key><integer>1</integer></dict></array>" +
        uuid_entry + size_entry + "<key>VolumeName</key><string>A &amp; B</string>");
    // Markup characters, tag-name letters, digits, signs and high bytes, so edits can make tags,
    // entities, numbers and undecodable text.
    const std::string alphabet = "<>/!?&;\"' \n\tabcdefkeystringintegerdictarraytrue0123456789-+\xC2\xA0\xFF";
    // A fixed seed makes every run try the same mutations, so a failure can be repeated.
    std::mt19937 random(20240601);
    int facts = 0, refusals = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = base;
        // One to six edits per round: deleting up to eight bytes, inserting or replacing one
        // alphabet byte, or inserting a copied slice of up to 39 bytes from elsewhere in the text.
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = random() % text.size();
            switch (random() % 4) {
            case 0: text.erase(at, 1 + random() % 8); break;
            case 1: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
            case 2: text[at] = alphabet[random() % alphabet.size()]; break;
            default: text.insert(at, text.substr(random() % text.size(), random() % 40)); break;
            }
        }
        const auto info = parse(text);
        if (info) {
            ++facts;
            // A success has passed the UUID check, which fixes its length at 36.
            EXPECT_EQ(info->volume_uuid.size(), 36u);
        } else {
            ++refusals;
            EXPECT_TRUE(info.error().kind == DiskInfoError::Kind::Unreadable ||
                        info.error().kind == DiskInfoError::Kind::Missing);
            // Both refusal kinds carry text, either the problem or the key.
            EXPECT_FALSE(info.error().member.empty());
        }
    }
    // Both outcomes must occur, showing that the mutations neither always break the answer nor
    // leave it untouched.
    EXPECT_GT(facts, 0);
    EXPECT_GT(refusals, 0);
}

}  // namespace diskutil_parse_test
