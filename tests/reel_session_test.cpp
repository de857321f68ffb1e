// The reel session through the real binary: a fresh host's state and its
// `stale_revision` rule, gestures on imported audio, undo and redo, paged
// reads, slicing and suggested cuts. Every answer is validated against the
// published contract.
#include "reel_client.hpp"

#include <gtest/gtest.h>

namespace reel_session_test {

namespace {

using tessal_test::Json;
using tessal_test::ReelClient;
using tessal_test::TempFolder;

// Each test gets its own temporary folder and client, so each one starts from a fresh host whose
// reel is at revision 1 with no splices.
class ReelThroughHost : public ::testing::Test {
protected:
    // The client collects answers that break the published contract, and an empty string means
    // every answer in the test matched it.
    void TearDown() override { EXPECT_EQ(client.contract_failures(), ""); }

    // Imports the files and gives the finished job's state.
    Json imported(const std::vector<std::string>& files) {
        auto state = client.import(files);
        // Import runs as a job. Any state other than "finished" is logged in full, but the state
        // is still returned to the caller.
        EXPECT_EQ(state.value("state", ""), "finished") << state.dump();
        return state;
    }
    // A reel of one 48 kHz stereo float file of `frames` frames, sliced into `parts` equal splices.
    void reel_of(std::uint32_t frames, std::uint32_t parts, const std::string& name = "tone.wav") {
        // In sox the "s" suffix counts samples, so the tone is exactly `frames` frames long. For
        // example, 96,000 frames is two seconds at 48 kHz.
        const auto file = tessal_test::sox_file(folder, name, "-r 48000 -c 2 -b 32 -e float",
                                                "synth " + std::to_string(frames) + "s sine 440 vol 0.5");
        imported({file});
        // An equal preview with one part is refused as too_few_parts (see SlicingWorkedExamples),
        // so zero or one part keeps the single imported splice.
        if (parts < 2) return;
        // Slicing takes two steps: a preview over the whole file yields a preview number, and
        // applying that number commits it. client.at() is read fresh for each step.
        auto preview = client.result({{"op", "reel.slice_preview"},
                                      {"at", client.at()},
                                      {"request",
                                       {{"method", "equal"},
                                        {"region", {{"region", "frames"}, {"start", 0}, {"end", frames}}},
                                        {"parts", parts}}}})["outcome"];
        ASSERT_EQ(preview.value("outcome", ""), "previewed") << preview.dump();
        auto applied = client.result(
            {{"op", "reel.slice_apply"}, {"at", client.at()}, {"preview", preview["preview"]}})["outcome"];
        ASSERT_EQ(applied.value("outcome", ""), "applied") << applied.dump();
    }
    // Returns the refusal's reason object, or an empty object when there is none, so a comparison
    // against the expected code fails visibly.
    Json refused_code(const Json& outcome) {
        EXPECT_EQ(outcome.value("outcome", ""), "refused") << outcome.dump();
        return outcome.value("reason", Json::object());
    }
    // Lists ids in the order the first page of client.splices() gives them; later pages are not
    // read.
    std::vector<std::uint32_t> splice_ids() {
        std::vector<std::uint32_t> out;
        const auto page = client.splices();
        for (const auto& row : page["rows"]) out.push_back(row["id"]);
        return out;
    }

    TempFolder folder;
    ReelClient client;
};

TEST_F(ReelThroughHost, AFreshHostHasAnEmptyReelAndRefusesEveryOtherRevision) {
    // A fresh host already has a non-zero session number, while reel and revision both start at 1,
    // and its empty reel cannot be auditioned.
    const auto state = client.state();
    EXPECT_NE(state["at"]["session"], 0);
    EXPECT_EQ(state["at"]["reel"], 1);
    EXPECT_EQ(state["at"]["revision"], 1);
    EXPECT_EQ(state["splices"], 0);
    EXPECT_EQ(state["frames"], 0);
    EXPECT_EQ(state["audition"], Json({{"state", "empty"}}));
    EXPECT_EQ(state["undo"], 0);
    EXPECT_EQ(state["redo"], 0);
    // These are the limits the host reports. Later tests go past 300 splices and past 8,388,608
    // frames.
    EXPECT_EQ(state["max_splices"], 300);
    EXPECT_EQ(state["max_frames"], 8'388'608);
    EXPECT_EQ(state["sources"], 0);
    const Json at = state["at"];
    // Undo with the current `at` is refused because the history is empty, not because the revision
    // is stale; this sets the baseline for the loop below.
    EXPECT_EQ(client.result({{"op", "reel.undo"}, {"at", at}})["outcome"]["reason"],
              Json({{"code", "nothing_to_undo"}}));

    // Every operation names a splice, source, preview or range that an empty reel lacks. So
    // stale_revision can only come back if the revision is checked before the operands.
    const std::vector<Json> operations = {
        {{"op", "reel.splices"}, {"start", 0}, {"count", 1}},
        {{"op", "reel.spans"}, {"splice", 1}, {"start", 0}, {"count", 1}},
        {{"op", "reel.sources"}, {"start", 0}, {"count", 1}},
        {{"op", "reel.peaks"}, {"start", 0}, {"end", 10}, {"bins", 1}},
        {{"op", "reel.sample_peak"}, {"splice", 1}},
        {{"op", "reel.source_peaks"}, {"source", 1}, {"start", 0}, {"end", 10}, {"bins", 1}},
        {{"op", "reel.gesture"}, {"gesture", {{"gesture", "insert_silence"}, {"index", 0}, {"frames", 10}}}},
        {{"op", "reel.undo"}},
        {{"op", "reel.redo"}},
        {{"op", "reel.slice_preview"},
         {"request", {{"method", "manual"}, {"positions", {{{"at", "output_frame"}, {"frame", 5}}}}}}},
        {{"op", "reel.slice_apply"}, {"preview", 1}},
        {{"op", "reel.suggested_cuts"}, {"splice", 1}, {"source", std::string(64, 'a')}, {"frames", {1}}},
    };
    // Twelve operations times three members gives 36 requests, each with exactly one member of
    // `at` set one higher than the current value.
    for (const auto& operation : operations)
        for (const char* member : {"session", "reel", "revision"}) {
            Json stale = at;
            stale[member] = stale[member].get<std::uint32_t>() + 1;
            Json request = operation;
            request["at"] = stale;
            EXPECT_EQ(client.refusal(request), Json({{"code", "stale_revision"}})) << request.dump();
        }
    EXPECT_EQ(client.at(), at);
}

TEST_F(ReelThroughHost, GesturesOnImportedAudio) {
    // Splitting 96,000 frames into 10 equal parts gives ten splices of 9,600 frames, with ids 1 to
    // 10.
    reel_of(96'000, 10);
    ASSERT_EQ(splice_ids(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // One unknown id refuses the whole gesture, so splice 5 is still there afterwards.
    EXPECT_EQ(refused_code(client.gesture({{"gesture", "remove_audio"}, {"splices", {5, 0}}})),
              Json({{"code", "unknown_splice"}, {"splice", 0}}));
    EXPECT_EQ(refused_code(client.gesture({{"gesture", "remove_audio"}, {"splices", Json::array()}})),
              Json({{"code", "no_change"}}));
    const auto undo_before = client.state()["undo"].get<int>();
    // The repeated 5 counts once: splices 5 and 9 are removed, eight remain, and the whole gesture
    // takes a single undo step.
    const auto removed = client.gesture({{"gesture", "remove_audio"}, {"splices", {5, 5, 9}}});
    EXPECT_EQ(removed["reel"]["undo"], undo_before + 1);
    EXPECT_EQ(splice_ids(), (std::vector<std::uint32_t>{1, 2, 3, 4, 6, 7, 8, 10}));

    EXPECT_EQ(client.gesture({{"gesture", "gain"}, {"splices", {1}}, {"hundredths_db", 2400}})["outcome"], "applied");
    // 2,400 hundredths is +24.00 dB. The refused values lie one hundredth above that and one
    // hundredth below -144.00 dB.
    for (int db : {2401, -14401})
        EXPECT_EQ(refused_code(client.gesture({{"gesture", "gain"}, {"splices", {1}}, {"hundredths_db", db}})),
                  Json({{"code", "gain_out_of_range"}}));
    EXPECT_EQ(refused_code(client.gesture({{"gesture", "fade"}, {"splices", {2}}, {"edge", "start"}, {"frames", 1}})),
              Json({{"code", "fade_too_short"}}));
    // With eight splices, index 8 appends at the end and index 9 is past it. The refusal reports
    // both the index and the length.
    EXPECT_EQ(refused_code(client.gesture({{"gesture", "insert_silence"}, {"index", 9}, {"frames", 480}})),
              Json({{"code", "index_out_of_range"}, {"index", 9}, {"len", 8}}));
    // The new splice is numbered 11, after the highest id issued so far, rather than reusing the
    // freed 5 or 9.
    EXPECT_EQ(client.gesture({{"gesture", "insert_silence"}, {"index", 8}, {"frames", 480}})["created"], Json({11}));

    // Splices 1 and 2 are 9,600 frames each: the boundary between them moves to 12,000.
    EXPECT_EQ(refused_code(client.gesture({{"gesture", "move_boundary"}, {"first", 1}, {"to", 9'600}})),
              Json({{"code", "no_change"}}));
    // 19,200 is where splice 2 ends, so the boundary cannot move there. The refusal carries that
    // frame.
    EXPECT_EQ(refused_code(client.gesture({{"gesture", "move_boundary"}, {"first", 1}, {"to", 19'200}})),
              Json({{"code", "position_outside_reel"}, {"frame", 19'200}}));
    const auto moved = client.gesture({{"gesture", "move_boundary"}, {"first", 1}, {"to", 12'000}});
    // Only the later splice gets a fresh id, 12, and row 1 shows it starting at the new boundary.
    EXPECT_EQ(moved["created"], Json({12}));
    const auto rows = client.splices(0, 2)["rows"];
    EXPECT_EQ(rows[1]["id"], 12);
    EXPECT_EQ(rows[1]["start"], 12'000);
    EXPECT_EQ(refused_code(client.gesture({{"gesture", "split"}, {"at", 12'000}})),
              Json({{"code", "already_a_boundary"}}));
}

TEST_F(ReelThroughHost, SilenceAsLongAsTheWireCarriesCannotBeDuplicated) {
    // 4,294,967,295 is the largest uint32, the longest silence one request can carry. That is far
    // beyond max_frames, so audition reports over_limit while the reel still holds the silence.
    const auto inserted = client.gesture({{"gesture", "insert_silence"}, {"index", 0}, {"frames", 4'294'967'295u}});
    EXPECT_EQ(inserted["reel"]["frames"], 4'294'967'295u);
    EXPECT_EQ(inserted["reel"]["audition"], Json({{"state", "over_limit"}}));
    // Duplicating would double a length that is already at the wire's limit, so it is refused as
    // too_long.
    EXPECT_EQ(refused_code(client.gesture({{"gesture", "duplicate"}, {"splice", 1}})), Json({{"code", "too_long"}}));
}

TEST_F(ReelThroughHost, NormaliseBringsASineAtMinusThreeDecibelsToMinusOne) {
    // 1,000 Hz at 48 kHz reaches its peak on a sample: 10^(-3/20) of full scale.
    const auto file = tessal_test::sox_file(folder, "sine.wav", "-r 48000 -c 2 -b 32 -e float",
                                            "synth 1 sine 1000 vol 0.7079457843841379");
    imported({file});
    // Bringing a -3 dB peak to -1 dB needs +2.00 dB, which is stored as 200 hundredths on the
    // splice's first span.
    const auto normalised = client.gesture({{"gesture", "normalise"}, {"splices", {1}}, {"peak_hundredths_db", -100}});
    EXPECT_EQ(normalised["outcome"], "applied") << normalised.dump();
    EXPECT_EQ(client.spans(1)["rows"][0]["gain_hundredths_db"], 200);
    EXPECT_EQ(refused_code(client.gesture({{"gesture", "normalise"}, {"splices", {1}}, {"peak_hundredths_db", -100}})),
              Json({{"code", "no_change"}}));

    // The inserted silence becomes splice 2, which has no source audio to measure a peak from.
    client.gesture({{"gesture", "insert_silence"}, {"index", 1}, {"frames", 480}});
    EXPECT_EQ(refused_code(client.gesture({{"gesture", "normalise"}, {"splices", {2}}, {"peak_hundredths_db", -100}})),
              Json({{"code", "no_source_audio"}, {"splice", 2}}));
}

TEST_F(ReelThroughHost, UndoMakesTheEarlierRevisionCurrentUnderItsOwnNumbers) {
    // 96,000 frames in 300 parts gives 300 splices of 320 frames each. That is exactly
    // max_splices, and the reel can still be staged for audition.
    reel_of(96'000, 300);
    const auto state = client.state();
    ASSERT_EQ(state["splices"], 300);
    const Json before = state["at"];
    const Json staged = state["audition"];
    ASSERT_EQ(staged["state"], "staged");

    // A 48-frame silence at the end makes 301 splices and 96,048 frames. The frame count stays far
    // under its limit, so over_limit comes from the splice count.
    const auto grown = client.gesture({{"gesture", "insert_silence"}, {"index", 300}, {"frames", 48}});
    EXPECT_EQ(grown["reel"]["splices"], 301);
    EXPECT_EQ(grown["reel"]["frames"], 96'048);
    EXPECT_EQ(grown["reel"]["audition"], Json({{"state", "over_limit"}}));
    const Json edited = grown["reel"]["at"];

    // Undo is sent with the edited `at`, and the answer's `at` equals the one from before the edit
    // rather than a new revision.
    const auto undone = client.result({{"op", "reel.undo"}, {"at", edited}})["outcome"];
    EXPECT_EQ(undone["reel"]["at"], before);
    EXPECT_EQ(undone["reel"]["audition"], staged);
    EXPECT_EQ(undone["created"], Json::array());
    // Reads are accepted under the restored numbers, and the edited numbers are now stale.
    EXPECT_EQ(client.result({{"op", "reel.splices"}, {"at", before}, {"start", 0}, {"count", 1}})["total"], 300);
    EXPECT_EQ(client.refusal({{"op", "reel.splices"}, {"at", edited}, {"start", 0}, {"count", 1}}),
              Json({{"code", "stale_revision"}}));
    // Redo is sent with the restored `at` and brings back the edited numbers exactly.
    const auto redone = client.result({{"op", "reel.redo"}, {"at", before}})["outcome"];
    EXPECT_EQ(redone["reel"]["at"], edited);
    EXPECT_EQ(client.result({{"op", "reel.redo"}, {"at", edited}})["outcome"]["reason"],
              Json({{"code", "nothing_to_redo"}}));
}

TEST_F(ReelThroughHost, PagesHoldOneTo128RowsWithinTheirByteBudget) {
    reel_of(96'000, 130);
    const Json at = client.at();
    // Both bounds, a count of 0 and a count of 129, are refused for either listing with the same
    // detail.
    for (const char* op : {"reel.splices", "reel.sources"})
        for (int count : {0, 129})
            EXPECT_EQ(client.refusal({{"op", op}, {"at", at}, {"start", 0}, {"count", count}}),
                      Json({{"code", "invalid_operation"}, {"detail", "count must be 1 to 128"}}));
    EXPECT_EQ(client.refusal({{"op", "reel.spans"}, {"at", at}, {"splice", 1}, {"start", 0}, {"count", 0}}),
              Json({{"code", "invalid_operation"}, {"detail", "count must be 1 to 128"}}));
    // Starting at the total (130) is not refused; it returns an empty page together with the
    // total.
    const auto end = client.result({{"op", "reel.splices"}, {"at", at}, {"start", 130}, {"count", 5}});
    EXPECT_EQ(end, Json({{"op", "reel.splices"}, {"total", 130}, {"start", 130}, {"rows", Json::array()}}));

    // Each quotation mark of a label is two bytes of JSON.
    const std::string label(255, '"');
    // Every one of the 130 splices gets the 255-quote label, so each row's JSON carries at least
    // 510 bytes of label.
    for (int id = 1; id <= 130; ++id)
        ASSERT_EQ(client.gesture({{"gesture", "rename"}, {"splice", id}, {"label", label}})["outcome"], "applied");
    const auto rows = client.splices(0, 128)["rows"];
    // With rows that long, the byte budget ends the page before it reaches 128 rows.
    ASSERT_LT(rows.size(), 128u);
    std::size_t running = 0, fits = 0;
    // Rebuilds the budget row by row. Each row is fetched alone to measure its JSON; the first row
    // is charged three extra bytes and each later row one byte for its separator, stopping at the
    // first row that passes 61,440.
    for (std::uint32_t i = 0; i < 128; ++i) {
        const std::size_t length = client.splices(i, 1)["rows"][0].dump().size();
        const std::size_t next = i == 0 ? length + 3 : running + 1 + length;
        // The model always keeps row 0 whatever its size, so the page it predicts is never empty
        // while rows remain.
        if (i > 0 && next > 61'440) break;
        running = next;
        ++fits;
    }
    EXPECT_EQ(rows.size(), fits);
    EXPECT_EQ(rows[0]["label"], label);
}

TEST_F(ReelThroughHost, SlicingWorkedExamples) {
    // One splice of 96,000 frames; the previews below are never applied.
    reel_of(96'000, 1);
    const auto preview = [&](const Json& request) {
        return client.result({{"op", "reel.slice_preview"}, {"at", client.at()}, {"request", request}})["outcome"];
    };
    // Keeps the requested frame of each boundary marked new and leaves out boundaries the reel
    // already has.
    const auto requested_new = [](const Json& outcome) {
        std::vector<std::uint32_t> out;
        for (const auto& b : outcome["boundaries"])
            if (b["new"]) out.push_back(b["requested"]);
        return out;
    };
    const Json frames10 = {{"region", "frames"}, {"start", 0}, {"end", 10}};
    // Ten frames in three parts puts cuts at 3.33 and 6.67, requested as 3 and 7. The region's end
    // at 10 is new as well, because the splice runs on to 96,000.
    const auto equal = preview({{"method", "equal"}, {"region", frames10}, {"parts", 3}});
    EXPECT_EQ(equal["preview"], 1);
    EXPECT_EQ(requested_new(equal), (std::vector<std::uint32_t>{3, 7, 10}));
    EXPECT_EQ(preview({{"method", "equal"}, {"region", frames10}, {"parts", 1}})["reason"],
              Json({{"code", "too_few_parts"}, {"parts", 1}}));

    const Json quarter_second = {{"numerator", 1}, {"denominator", 4}};
    // At 120 bpm one beat is half a second, or 24,000 frames. The quarter-second offset puts the
    // first cut at 12,000, then one every 24,000 frames until 108,000 passes the end.
    const auto tempo = preview({{"method", "tempo"},
                                {"region", {{"region", "frames"}, {"start", 0}, {"end", 96'000}}},
                                {"bpm", {{"numerator", 120}, {"denominator", 1}}},
                                {"beats_per_slice", {{"numerator", 1}, {"denominator", 1}}},
                                {"offset", {{"direction", "after"}, {"seconds", quarter_second}}}});
    // The too_few_parts refusal used no preview number, so this preview is the second.
    EXPECT_EQ(tempo["preview"], 2);
    EXPECT_EQ(requested_new(tempo), (std::vector<std::uint32_t>{12'000, 36'000, 60'000, 84'000}));

    const auto seconds = [](std::uint32_t n, std::uint32_t d) {
        return Json({{"method", "manual"},
                     {"positions", {{{"at", "seconds"}, {"seconds", {{"numerator", n}, {"denominator", d}}}}}}});
    };
    // 3/96,000 s at 48 kHz is 1.5 frames, which is requested as frame 1.
    const auto one_frame = preview(seconds(3, 96'000));
    EXPECT_EQ(one_frame["preview"], 3);
    EXPECT_EQ(requested_new(one_frame), (std::vector<std::uint32_t>{1}));
    // 1/96,000 s is half a frame, requested as frame 0 (the reel's start). It is refused with its
    // position index and frame.
    EXPECT_EQ(preview(seconds(1, 96'000))["reason"],
              Json({{"code", "position_outside_reel"}, {"index", 0}, {"frame", 0}}));
    EXPECT_EQ(preview(seconds(3, 0))["reason"], Json({{"code", "invalid_number"}}));
    // One second (frame 48,000) is the fourth preview, because the two refusals before it used no
    // number.
    EXPECT_EQ(preview(seconds(1, 1))["preview"], 4);
}

TEST_F(ReelThroughHost, ATwoHundredNinetyNineSpliceReelTakesOneMoreSplitNotTwo) {
    // 29,900 frames in 299 parts gives 299 splices of 100 frames, one below max_splices.
    reel_of(29'900, 299);
    const Json positions = {{{"at", "output_frame"}, {"frame", 50}}, {{"at", "output_frame"}, {"frame", 150}}};
    const auto two = client.result({{"op", "reel.slice_preview"},
                                    {"at", client.at()},
                                    {"request", {{"method", "manual"}, {"positions", positions}}}})["outcome"];
    // Two cuts would make 301 splices, so the whole preview is refused with the count and the
    // maximum.
    EXPECT_EQ(two["reason"], Json({{"code", "too_many_splices"}, {"count", 301}, {"max", 300}}));
    // One cut fits and reaches exactly 300 splices; a further split is then refused under the same
    // rule as the preview.
    EXPECT_EQ(client.gesture({{"gesture", "split"}, {"at", 50}})["reel"]["splices"], 300);
    EXPECT_EQ(refused_code(client.gesture({{"gesture", "split"}, {"at", 150}})),
              Json({{"code", "too_many_splices"}, {"count", 301}, {"max", 300}}));
}

TEST_F(ReelThroughHost, SuggestedCutsPlaceSourceFramesAsARequestThatPreviews) {
    // A single 1,000-frame splice whose only source is then looked up by its sha256.
    reel_of(1'000, 1, "short.wav");
    const std::string source = client.sources()["rows"][0]["sha256"];
    const auto cuts = [&](const Json& frames, std::uint32_t splice = 1) {
        return client.result({{"op", "reel.suggested_cuts"},
                              {"at", client.at()},
                              {"splice", splice},
                              {"source", source},
                              {"frames", frames}})["outcome"];
    };
    // Frame 0 is skipped as the splice's start and frame 1,000 as lying outside frames 0 to 999.
    // The two frames between them become source-frame positions in a manual request.
    const auto placed = cuts({0, 200, 600, 1'000});
    ASSERT_EQ(placed["outcome"], "placed") << placed.dump();
    EXPECT_EQ(placed["request"], Json({{"method", "manual"},
                                       {"positions",
                                        {{{"at", "source_frame"}, {"splice", 1}, {"span", 0}, {"frame", 200}},
                                         {{"at", "source_frame"}, {"splice", 1}, {"span", 0}, {"frame", 600}}}}}));
    EXPECT_EQ(placed["skipped"], Json({{{"frame", 0}, {"reason", "at_splice_start"}},
                                       {{"frame", 1'000}, {"reason", "not_in_splice"}}}));
    // When the list starts at 200, that first frame is skipped as first_sound, leaving 600 on its
    // own.
    EXPECT_EQ(cuts({200, 600})["skipped"], Json({{{"frame", 200}, {"reason", "first_sound"}}}));
    EXPECT_EQ(cuts({5'000})["outcome"], "nothing_to_cut");
    // An unknown splice is refused, with the slicing refusal nested under reason.
    EXPECT_EQ(cuts({200}, 0)["reason"],
              Json({{"code", "slicing"}, {"reason", {{"code", "unknown_splice"}, {"splice", 0}}}}));

    // The placed request previews unchanged: two cuts turn one splice into three, and applying the
    // preview creates ids 2 and 3.
    const auto previewed = client.result(
        {{"op", "reel.slice_preview"}, {"at", client.at()}, {"request", placed["request"]}})["outcome"];
    ASSERT_EQ(previewed["outcome"], "previewed") << previewed.dump();
    EXPECT_EQ(previewed["capacity"]["splices_after"], 3);
    const auto applied =
        client.result({{"op", "reel.slice_apply"}, {"at", client.at()}, {"preview", previewed["preview"]}})["outcome"];
    EXPECT_EQ(applied["created"], Json({2, 3}));
}

}  // namespace

}  // namespace reel_session_test
