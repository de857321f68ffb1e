// How the inspector reads the fmt, fact, cue and LIST chunks.
#include <gtest/gtest.h>

#include "morphagene/testing/inspect_fixture.hpp"

namespace interpret_test {

using namespace tessal_morphagene::testing;
using report::FormatLayout;
using report::LabelEncoding;
using report::SampleKind;

namespace {

// Puts the given fmt body before a one-frame data chunk, so that each case differs only in its
// format.
Bytes with_fmt(const Bytes& fmt) { return Riff().chunk("fmt ", fmt).chunk("data", zero_samples(1)).bytes(); }

// Builds an extensible fmt body: the 16 base bytes with tag 0xFFFE, then the given size field, 32
// valid bits, channel mask 3 and the GUID bytes. With a 16-byte GUID that is 40 bytes, and a size
// field of 22 covers the 2 + 4 + 16 bytes after it.
Bytes extensible(std::uint16_t size_field, const Bytes& guid) {
    Bytes b = fmt_body(0xFFFE, 2, 48000, 384000, 8, 32);
    put_u16(b, size_field);
    put_u16(b, 32);          // valid bits
    put_u32(b, 3);           // channel mask
    b.insert(b.end(), guid.begin(), guid.end());
    return b;
}

// A 16-byte GUID whose first two bytes hold code, followed by a fixed 14-byte tail. The cases
// below expect subformat_code only when this exact tail is present.
Bytes guid(std::uint16_t code) {
    Bytes g;
    put_u16(g, code);
    for (std::uint8_t x : {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
        g.push_back(x);
    return g;
}

// A cue chunk placed after fmt and after a data chunk of the given frames (100 by default), which
// are the frames its points are placed against.
Bytes with_cue(const Bytes& cue, std::uint32_t frames = 100) {
    return Riff().chunk("fmt ", float_stereo_fmt()).chunk("data", zero_samples(frames)).chunk("cue ", cue).bytes();
}

// Carries a cue chunk with ids 0 and 1, so labels naming either id raise no LabelWithoutCue
// finding. The LIST is the last chunk, so tests reach it as chunks.back().
Bytes with_list(const Bytes& list) {
    return Riff()
        .chunk("fmt ", float_stereo_fmt())
        .chunk("data", zero_samples(100))
        .chunk("cue ", cue_body({at(0, 50), at(1, 100)}))
        .chunk("LIST", list)
        .bytes();
}

}  // namespace

// Each case reads one fmt body and checks its layout, its sample kind and the exact list of
// findings.
TEST(InspectFormat, LayoutsKindsAndMismatches) {
    struct Case {
        const char* what;
        Bytes fmt;
        FormatLayout layout;
        SampleKind kind;
        std::vector<Finding> findings;
    };
    // float_stereo_fmt is the 16-byte layout; a zero size field appended makes 18 bytes, read as
    // Plain18 with extra_size 0.
    Bytes plain18 = float_stereo_fmt();
    put_u16(plain18, 0);
    const Bytes ext_full = extensible(22, guid(3));
    // The first 24 bytes of an extensible body end after the channel mask, so the GUID is absent.
    // The layout falls back to OtherSize, the kind to Other, and ExtensibleTooShort{24} is raised.
    const Bytes ext24(ext_full.begin(), ext_full.begin() + 24);
    Bytes other_guid = guid(3);
    // Changing the last GUID byte leaves the layout Extensible, but the sample kind becomes Other
    // and no subformat_code is given.
    other_guid[15] = 0x72;
    // Worked mismatches: 48000 Hz times a block of 8 gives an expected byte_rate of 384000, so
    // 384001 is flagged. Two channels of 24 bits expect block_align 6; the byte_rate of 8 * 44100
    // agrees with the stated 8, so only block_align is flagged. Tag 85 keeps the 16-byte layout,
    // has kind Other and raises nothing.
    const Case cases[] = {
        {"W1", float_stereo_fmt(), FormatLayout::Plain16, SampleKind::Float, {}},
        {"byte rate one above", fmt_body(3, 2, 48000, 384001, 8, 32), FormatLayout::Plain16, SampleKind::Float,
         {finding::FormatMismatch{"byte_rate", 384000, 384001}}},
        {"24-bit integer in 8-byte blocks", fmt_body(1, 2, 44100, 8 * 44100, 8, 24), FormatLayout::Plain16,
         SampleKind::Integer, {finding::FormatMismatch{"block_align", 6, 8}}},
        {"18 bytes", plain18, FormatLayout::Plain18, SampleKind::Float, {}},
        {"extensible float", extensible(22, guid(3)), FormatLayout::Extensible, SampleKind::Float, {}},
        {"extensible, foreign GUID", extensible(22, other_guid), FormatLayout::Extensible, SampleKind::Other, {}},
        {"extensible, 24 bytes", ext24,
         FormatLayout::OtherSize, SampleKind::Other, {finding::ExtensibleTooShort{24}}},
        {"tag 85", fmt_body(85, 2, 48000, 384000, 8, 32), FormatLayout::Plain16, SampleKind::Other, {}},
    };
    for (const auto& c : cases) {
        const auto i = inspect_ok(with_fmt(c.fmt));
        ASSERT_TRUE(i.fmt) << c.what;
        EXPECT_EQ(i.fmt->layout, c.layout) << c.what;
        EXPECT_EQ(i.fmt->sample_kind, c.kind) << c.what;
        // Findings are compared as a whole list in order; their kinds are printed on failure to
        // show what was actually raised.
        EXPECT_EQ(i.findings, c.findings) << c.what << ": " << ::testing::PrintToString(kinds(i.findings));
    }
    const auto w1 = inspect_ok(with_fmt(float_stereo_fmt()));
    // A 16-byte body has no size field at all, so extra_size stays empty rather than holding 0.
    EXPECT_FALSE(w1.fmt->extra_size);
    EXPECT_EQ(inspect_ok(with_fmt(plain18)).fmt->extra_size, 0);

    const auto ext = inspect_ok(with_fmt(extensible(22, guid(3)))).fmt;
    ASSERT_TRUE(ext->extension);
    // subformat is the whole GUID as text, while subformat_code carries the leading code, 3 here.
    EXPECT_EQ(ext->extension->subformat, "00000003-0000-0010-8000-00aa00389b71");
    EXPECT_EQ(ext->extension->subformat_code, 3);
    EXPECT_EQ(ext->extension->valid_bits, 32);
    EXPECT_EQ(ext->extension->channel_mask, 3u);
    const auto foreign = inspect_ok(with_fmt(extensible(22, other_guid))).fmt;
    EXPECT_EQ(foreign->extension->subformat, "00000003-0000-0010-8000-00aa00389b72");
    // The foreign GUID is still rendered as text, but it yields no code.
    EXPECT_FALSE(foreign->extension->subformat_code);
}

// A 14-byte fmt body is met but not read: with no format there is no block alignment, so the data
// frames stay unknown.
TEST(InspectFormat, ShortFmtIsMetButUnread) {
    const auto i = inspect_ok(with_fmt(Bytes(14, 0)));
    EXPECT_FALSE(i.fmt);
    EXPECT_EQ(i.findings, (std::vector<Finding>{finding::FormatTooShort{14}}));
    EXPECT_FALSE(i.data->frames);
}

TEST(InspectFact, CountAndShortBody) {
    auto file = [](const Bytes& fact) {
        return Riff().chunk("fmt ", float_stereo_fmt()).chunk("fact", fact).chunk("data", zero_samples(100)).bytes();
    };
    Bytes count;
    // A count of 99 against 100 data frames gives FactMismatch{99, 100}.
    put_u32(count, 99);
    const auto i = inspect_ok(file(count));
    EXPECT_EQ(i.fact->frames, 99u);
    EXPECT_EQ(i.findings, (std::vector<Finding>{finding::FactMismatch{99, 100}}));
    // A three-byte body still yields a FactChunk, but with its frames empty, and it raises
    // FactTooShort{3}.
    const auto s = inspect_ok(file(Bytes(3, 0)));
    ASSERT_TRUE(s.fact);
    EXPECT_FALSE(s.fact->frames);
    EXPECT_EQ(s.findings, (std::vector<Finding>{finding::FactTooShort{3}}));
}

TEST(InspectCue, SizesCountsAndPoints) {
    struct Case {
        const char* what;
        Bytes cue;
        std::size_t points;
        bool complete;
        std::vector<Finding> findings;
    };
    // Two stray bytes after a single 24-byte point make a 30-byte body: the one point is still
    // read, and CueSizeUneven reports size 30 and the 2 extra bytes.
    Bytes uneven = cue_body({at(0, 100)});
    uneven.push_back(0);
    uneven.push_back(0);
    // Point 0's position 40 differs from its sample offset 50. Point 1 names a LIST chunk and
    // point 2 has a nonzero block start; each is reported as not in data. Points 1 and 2 share
    // frame 100.
    Bytes odd_place = cue_body({Point{0, 40, "data", 0, 0, 50}, Point{1, 100, "LIST", 0, 0, 100},
                                Point{2, 100, "data", 0, 4, 100}});
    // A declared count of 2 in a 28-byte body reads the one point that fits and leaves complete
    // false. Duplicate ids 9, 2, 9, 2 are each reported once in ascending order, and all four
    // points are kept.
    const Case cases[] = {
        {"size 28, count 1", cue_body({at(0, 100)}), 1, true, {}},
        {"size 30", uneven, 1, true, {finding::CueSizeUneven{30, 2}}},
        {"count 2 in size 28", cue_body({at(0, 100)}, 2), 1, false, {finding::CueCountMismatch{2, 1}}},
        {"placement", odd_place, 3, true,
         {finding::CuePositionMismatch{0, 40, 50}, finding::CueNotInData{1}, finding::CueNotInData{2},
          finding::SharedMarkerFrame{100, {1, 2}}}},
        {"duplicate identifiers", cue_body({at(9, 10), at(2, 20), at(9, 30), at(2, 100)}), 4, true,
         {finding::DuplicateCueId{2}, finding::DuplicateCueId{9}}},
    };
    for (const auto& c : cases) {
        const auto i = inspect_ok(with_cue(c.cue));
        ASSERT_TRUE(i.cue) << c.what;
        EXPECT_EQ(i.cue->points.size(), c.points) << c.what;
        EXPECT_EQ(i.cue->complete, c.complete) << c.what;
        EXPECT_EQ(i.findings, c.findings) << c.what << ": " << ::testing::PrintToString(kinds(i.findings));
    }
}

// 5,000 points against the limit of 4,096: reading stops at the limit, TooManyCuePoints is the
// first finding, and both cue and markers are incomplete. Positions up to 5,000 stay inside the
// 10,000 frames.
TEST(InspectCue, MoreThanTheLimitOfPoints) {
    std::vector<Point> points;
    for (std::uint32_t k = 0; k < 5000; ++k) points.push_back(at(k, k + 1));
    const auto i = inspect_ok(with_cue(cue_body(points), 10000));
    EXPECT_EQ(i.findings.front(), Finding(finding::TooManyCuePoints{5000, 4096}));
    EXPECT_EQ(i.cue->points.size(), 4096u);
    EXPECT_FALSE(i.cue->complete);
    EXPECT_FALSE(i.markers->complete);
}

TEST(InspectCue, ShortOrLyingCueChunks) {
    {
        // Three bytes cannot hold the point count, so no cue is reported and no markers are
        // derived.
        const auto i = inspect_ok(with_cue(Bytes(3, 0)));
        EXPECT_FALSE(i.cue);
        EXPECT_FALSE(i.markers);  // met but unread: nothing is placed
        EXPECT_EQ(i.findings, (std::vector<Finding>{finding::CueTooShort{3}}));
    }
    {  // a count of four billion in a chunk of one point reads one point
        // The count is capped by what the chunk size holds, so one point is read. The declared
        // count also exceeds the point limit, which raises a second finding.
        const auto i = inspect_ok(with_cue(cue_body({at(0, 100)}, 0xFFFFFFFF)));
        EXPECT_EQ(i.cue->points.size(), 1u);
        EXPECT_EQ(kinds(i.findings), (std::vector<std::string>{"CueCountMismatch", "TooManyCuePoints"}));
    }
}

TEST(InspectLabels, TextsEncodingsAndTruncation) {
    struct Case {
        const char* what;
        Bytes text;
        std::string expected;
        LabelEncoding encoding;
        bool truncated;
    };
    // 1,023 one-byte characters put the 1,024-byte cut inside the two-byte character that follows.
    const std::string a1023(1023, 'a');
    std::string cafe_utf8 = "Caf\xc3\xa9";
    Bytes ascii1500(1500, 'k');
    Bytes split_ascii = text_bytes(a1023 + "\xc3\xa9" + "more");
    // A two-byte character and 1,021 further bytes make a valid 1,023-byte head, so the next
    // two-byte character straddles the cut.
    std::string head = "\xc3\xa9" + std::string(1021, 'b');  // 1,023 bytes holding one two-byte character
    Bytes split_utf8 = text_bytes(head + "\xc3\xa9" + "tail");
    // Latin-1 bytes come back as UTF-8, and controls and blanks are kept as they stand. When the
    // cut leaves a lone lead byte after ASCII, the text no longer reads as UTF-8 and falls back to
    // Latin-1, and that byte becomes two UTF-8 bytes. After valid UTF-8 the partial character is
    // dropped instead, leaving exactly head.
    const Case cases[] = {
        {"ascii", text_bytes("Kick"), "Kick", LabelEncoding::Ascii, false},
        {"utf-8", text_bytes(cafe_utf8), cafe_utf8, LabelEncoding::Utf8, false},
        {"latin-1", text_bytes("Caf\xe9!"), "Caf\xc3\xa9!", LabelEncoding::Latin1, false},
        {"controls and blanks stay", text_bytes(" a\tb "), " a\tb ", LabelEncoding::Ascii, false},
        {"1,500 ascii bytes", ascii1500, std::string(1024, 'k'), LabelEncoding::Ascii, true},
        {"cut inside a character after ascii", split_ascii, a1023 + "\xc3\x83", LabelEncoding::Latin1, true},
        {"cut inside a character after utf-8", split_utf8, head, LabelEncoding::Utf8, true},
    };
    for (const auto& c : cases) {
        // Cue id 1 exists in with_list's cue chunk, so only truncation can raise a finding.
        const auto i = inspect_ok(with_list(list_body("adtl", {label_entry(1, c.text)})));
        ASSERT_EQ(i.labels.size(), 1u) << c.what;
        EXPECT_EQ(i.labels[0].text, c.expected) << c.what;
        EXPECT_EQ(i.labels[0].encoding, c.encoding) << c.what;
        EXPECT_EQ(i.labels[0].truncated, c.truncated) << c.what;
        EXPECT_EQ(i.labels[0].cue_id, 1u);
        if (c.truncated)
            EXPECT_EQ(only<finding::LabelTruncated>(i),
                      (finding::LabelTruncated{1, 1024, i.labels[0].offset, c.text.size()}))
                << c.what;
        else
            EXPECT_TRUE(i.findings.empty()) << c.what << ": " << ::testing::PrintToString(kinds(i.findings));
    }
}

TEST(InspectLabels, ListEntriesCutsAndOtherLists) {
    // A labl entry of stated size 3 is too short for its four-byte cue id. It is still listed as
    // an entry, but it gives no label and raises ListEntryCut with the offsets of the LIST and of
    // the entry.
    Bytes short_labl;
    put_id(short_labl, "labl");
    put_u32(short_labl, 3);
    short_labl.insert(short_labl.end(), {1, 0, 0, 0});  // three bytes and a pad
    const Bytes reel = with_list(list_body("adtl", {label_entry(0, text_bytes("A")), short_labl}));
    const auto i = inspect_ok(reel);
    const auto& list = i.chunks.back().list;
    ASSERT_TRUE(list);
    EXPECT_EQ(list->list_type, FourCc::of("adtl"));
    ASSERT_EQ(list->entries.size(), 2u);
    EXPECT_EQ(list->entries[1].size, 3u);
    EXPECT_EQ(i.labels.size(), 1u);
    const std::uint64_t list_offset = i.chunks.back().offset;
    EXPECT_EQ(i.findings, (std::vector<Finding>{finding::ListEntryCut{list_offset, list->entries[1].offset}}));

    // An INFO list records its entries but yields no labels and no findings.
    const auto info = inspect_ok(with_list(list_body("INFO", {label_entry(0, text_bytes("Name"), "INAM")})));
    EXPECT_TRUE(info.labels.empty());
    EXPECT_EQ(info.chunks.back().list->entries.size(), 1u);
    EXPECT_TRUE(info.findings.empty());

    Bytes cut = list_body("adtl", {label_entry(0, text_bytes("Long name"))});
    // Dropping the last four bytes cuts the label entry short of its stated size.
    cut.resize(cut.size() - 4);
    const auto c = inspect_ok(with_list(cut));
    EXPECT_EQ(kinds(c.findings), (std::vector<std::string>{"ListEntryCut"}));
    // Two bytes cannot hold the list type, so no ListChunk is recorded for this LIST.
    const auto tiny = inspect_ok(with_list(Bytes{'a', 'd'}));
    EXPECT_FALSE(tiny.chunks.back().list);
    EXPECT_EQ(kinds(tiny.findings), (std::vector<std::string>{"ListEntryCut"}));
}

TEST(InspectLabels, EntryAndLabelLimitsCountAcrossTheFile) {
    // 4,100 labels over two LIST chunks: entries stop at 4,096 for the file.
    Bytes first = list_body("adtl", {});
    // Empty label entries for cue 0, which exists, so each entry read also becomes a label.
    for (std::uint32_t k = 0; k < 3000; ++k) {
        const auto e = label_entry(0, {});
        first.insert(first.end(), e.begin(), e.end());
    }
    Bytes second = list_body("adtl", {});
    for (std::uint32_t k = 0; k < 1100; ++k) {
        const auto e = label_entry(0, {});
        second.insert(second.end(), e.begin(), e.end());
    }
    const Bytes b = Riff()
                        .chunk("fmt ", float_stereo_fmt())
                        .chunk("data", zero_samples(10))
                        .chunk("cue ", cue_body({at(0, 10)}))
                        .chunk("LIST", first)
                        .chunk("LIST", second)
                        .bytes();
    // fmt, data and cue are chunks 0 to 2, so the two lists are chunks 3 and 4.
    const auto i = inspect_ok(b);
    EXPECT_EQ(i.labels.size(), 4096u);
    EXPECT_EQ(i.chunks[3].list->entries.size(), 3000u);
    // The second list stops after 1,096 entries, at 3,000 + 1,096 = 4,096; the finding points at
    // that list's offset.
    EXPECT_EQ(i.chunks[4].list->entries.size(), 1096u);
    EXPECT_EQ(i.findings, (std::vector<Finding>{finding::TooManyListEntries{4096, i.chunks[4].offset}}));
}

}  // namespace interpret_test
