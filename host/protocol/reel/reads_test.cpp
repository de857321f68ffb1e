// The paged reads: the page size asked for, pages past the end, the byte
// budget of a page, and what the rows of splices, spans and sources hold.
#include "host/protocol/reel/reads.hpp"
#include "host/protocol/reel/session.hpp"
#include "host/protocol/reel/testing/reels.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace tessal_host::protocol::reel::reads_test {
namespace {

using namespace testing;

TEST(PagedReads, ACountOutsideOneTo128IsRefusedByEveryRead) {
    auto s = new_session();
    load(s, 3);
    const Refusal expected = InvalidOperation{text::Detail::lossy("count must be 1 to 128")};
    // 0 and 129 are the values just outside 1 to 128, and each is tried against all three reads.
    for (std::uint32_t count : {0u, 129u}) {
        auto splices = s.splices(0, count);
        ASSERT_FALSE(splices);
        EXPECT_EQ(to_json(splices.error()), to_json(expected));
        EXPECT_FALSE(s.spans(1, 0, count));
        EXPECT_FALSE(s.source_rows(0, count));
    }
}

TEST(PagedReads, PagesAreCutAtTheEndAndPagesPastItAreEmpty) {
    auto s = new_session();
    load(s, 3);
    const auto all = *s.splices(0, 128);
    EXPECT_EQ(all.total, 3u);
    ASSERT_EQ(all.rows.size(), 3u);
    EXPECT_EQ(all.rows[2].id, 3u);
    // With three splices loaded, the third starts at frame 9,600 and runs 4,800 frames.
    EXPECT_EQ(all.rows[2].start, 9'600u);
    EXPECT_EQ(all.rows[2].frames, 4'800u);
    EXPECT_EQ(all.rows[2].source, 1u);
    // A start equal to the total gives an empty window, but `total` and `start` are still
    // reported.
    const auto past = *s.splices(3, 5);
    EXPECT_EQ(past.total, 3u);
    EXPECT_EQ(past.start, 3u);
    EXPECT_TRUE(past.rows.empty());
    EXPECT_EQ(s.splices(1, 1)->rows.at(0).id, 2u);
    // The session has one source, so a page starting at 1 holds no rows.
    const auto sources = *s.source_rows(1, 10);
    EXPECT_EQ(sources.total, 1u);
    EXPECT_TRUE(sources.rows.empty());
    const auto spans = std::get<wire::spans_outcome::Listed>(*s.spans(1, 1, 1));
    EXPECT_EQ(spans.total, 1u);
    EXPECT_TRUE(spans.rows.empty());
}

TEST(PagedReads, TheBudgetKeepsTheFirstRowAndEachRowThatStillFits) {
    struct Case {
        std::vector<std::size_t> lengths;
        std::size_t kept;
    };
    // {70,000, 1} keeps only the first row, because the running total is already over budget. 128
    // rows of 100 cost 103 + 127 × 101 = 12,930, well within the budget.
    const std::vector<Case> cases = {
        {{}, 0},
        {{70'000}, 1},
        {{70'000, 1}, 1},
        {{30'000, 31'436}, 2},
        {{30'000, 31'437}, 1},
        {{30'000, 31'437, 1}, 1},
        {std::vector<std::size_t>(128, 100), 128},
    };
    for (const auto& c : cases) EXPECT_EQ(reads::rows_within_budget(c.lengths), c.kept);
}

TEST(PagedReads, LongLabelsShortenThePageToWhatItsRowsAllow) {
    auto s = new_session();
    // 130 splices are more than one page can hold, so the cut must come from the budget, not from
    // `max_page`.
    load(s, 130);
    // A quotation mark doubles in JSON: 255 of them make rows of about 600 bytes.
    const auto label = *text::Label::make(std::string(255, '"'));
    for (std::uint32_t id = 1; id <= 130; ++id)
        ASSERT_TRUE(std::holds_alternative<wire::gesture_outcome::Applied>(
            s.unless_waiting(Gesture{reel::gesture::Rename{id, label}})));
    const auto page = *s.splices(0, 128);
    ASSERT_LT(page.rows.size(), 128u);
    // The cut recomputed from the rows as JSON.
    std::size_t running = 0;
    std::size_t fits = 0;
    // This mirrors `rows_within_budget` using nlohmann's compact dump. It matches only while the
    // frame's writer gives each row the same length as this object.
    for (std::uint32_t i = 0; i < 128; ++i) {
        const auto row = *s.splices(i, 1);
        const nlohmann::json j = {{"id", row.rows[0].id},         {"label", row.rows[0].label.str()},
                                  {"start", row.rows[0].start},   {"frames", row.rows[0].frames},
                                  {"spans", row.rows[0].spans},   {"source", row.rows[0].source}};
        const std::size_t length = j.dump().size();
        const std::size_t next = i == 0 ? length + 3 : running + 1 + length;
        if (i > 0 && next > reads::page_budget) break;
        running = next;
        ++fits;
    }
    EXPECT_EQ(page.rows.size(), fits);
    // Splice ids run from 1 in list order, so the last kept id equals the number kept.
    EXPECT_EQ(page.rows.back().id, fits);
}

TEST(PagedReads, RowsOfSplicesSpansAndSources) {
    auto s = new_session();
    load(s, 2);
    // Inserting 480 frames of silence at position 0 adds a splice whose row has no source and
    // whose successor starts at 480.
    ASSERT_TRUE(std::holds_alternative<wire::gesture_outcome::Applied>(
        s.unless_waiting(Gesture{reel::gesture::InsertSilence{0, 480}})));
    ASSERT_TRUE(std::holds_alternative<wire::gesture_outcome::Applied>(
        s.unless_waiting(Gesture{reel::gesture::Gain{{1}, -300}})));
    ASSERT_TRUE(std::holds_alternative<wire::gesture_outcome::Applied>(
        s.unless_waiting(Gesture{reel::gesture::Fade{{1}, Edge::end, 64}})));
    const auto page = *s.splices(0, 3);
    EXPECT_EQ(page.rows[0].source, 0u);  // its first span is silence
    EXPECT_EQ(page.rows[0].frames, 480u);
    EXPECT_EQ(page.rows[1].start, 480u);

    const auto spans = std::get<wire::spans_outcome::Listed>(*s.spans(1, 0, 5));
    ASSERT_EQ(spans.rows.size(), 1u);
    // Fields in order are: owner, version, start, end, version frames, rate, mapping, gain, fade
    // in and fade out. The fade at the end shows only as fade out.
    EXPECT_EQ(spans.rows[0], wire::SpanRow(wire::span_row::Source{1, 1, 0, 4'800, 9'600, 48'000,
                                                                    wire::mapping_row::Stereo{}, -300, 0, 64}));
    // The inserted silence is splice id 3, and its single span lists as 480 frames of silence.
    const auto silence = std::get<wire::spans_outcome::Listed>(*s.spans(3, 0, 5));
    EXPECT_EQ(silence.rows[0], wire::SpanRow(wire::span_row::Silence{480}));
    EXPECT_TRUE(std::holds_alternative<wire::spans_outcome::UnknownSplice>(*s.spans(99, 0, 5)));

    const auto sources = *s.source_rows(0, 5);
    ASSERT_EQ(sources.rows.size(), 1u);
    const auto& row = sources.rows[0];
    EXPECT_EQ(row.name.str(), "source-1.wav");
    EXPECT_EQ(row.sha256.str(), hash_of(1).text());
    EXPECT_EQ(row.shape, wire::SourceShape::not_assessed);  // restored, never assessed here
    EXPECT_FALSE(row.out_of_range);
    EXPECT_EQ(row.dc_offset_ppm, 0);
    EXPECT_FALSE(row.managed_audio);
}

TEST(PagedReads, NamesAreTheLastComponentAsText) {
    EXPECT_EQ(reads::last_component("/a/b/c.wav"), "c.wav");
    EXPECT_EQ(reads::last_component("/a/b/./"), "b");
    EXPECT_EQ(reads::last_component("/a/b/.."), "");
    EXPECT_EQ(reads::last_component("/"), "");
    EXPECT_EQ(reads::lossy_text("ok \xC3\xA9"), "ok \xC3\xA9");
    EXPECT_EQ(reads::lossy_text("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // A cut sequence is one replacement; a lone continuation byte is one each.
    EXPECT_EQ(reads::lossy_text("\xE2\x82" "x\x80\x80"), "\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tessal_host::protocol::reel::reads_test
