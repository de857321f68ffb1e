// Every variant of every reel answer, written byte for byte and checked
// against the published contract by an independent validator.
#include "host/protocol/reel/result.hpp"

#include "host/contract.hpp"
#include "tests/contract_validation.hpp"

#include <gtest/gtest.h>

namespace reel_result_test {

using namespace tessal_host::protocol::reel;
using namespace tessal_host;

namespace {

// Builds a digest from 64 copies of one character and dereferences the result of make, so every
// character passed here must be one that make accepts.
text::Digest digest(char c) { return *text::Digest::make(std::string(64, c)); }
// Dereferences the result of make the same way, so each label used in the cases, including the
// empty one, must be accepted by make.
text::Label label(const std::string& s) { return *text::Label::make(s); }

// A fixed reel summary with a staged audition, reused by several cases. The first three numbers
// become "at" (session 7, reel 2, revision 3), and the staged pair becomes plan_digest 'a' and
// audio_digest 'b', as summary_json spells out.
wire::ReelSummary summary() {
    return {{7, 2, 3}, 4, 96000, wire::audition_state::Staged{digest('a'), digest('b')}, 1, 0, 300, 8388608, 2};
}

// The exact text summary() must encode to, with members in written order. Cases that embed a reel
// splice this string in, so the summary's layout is pinned in one place.
const std::string summary_json =
    R"({"at":{"session":7,"reel":2,"revision":3},"splices":4,"frames":96000,"audition":{"state":"staged","plan_digest":")" +
    std::string(64, 'a') + R"(","audio_digest":")" + std::string(64, 'b') +
    R"("},"undo":1,"redo":0,"max_splices":300,"max_frames":8388608,"sources":2})";

// One expected encoding: the result to write and the exact bytes it must produce, compared as
// strings, so member order, spacing and escaping all count.
struct Case {
    OperationResult result;
    std::string json;
};

// Builds the full list of cases: at least one for each result alternative and outcome shown, plus
// boundary values. Examples are 4294967295, the largest 32-bit unsigned value, in id, total, reel
// and byte fields, and empty row lists, which must still be written as [] rather than left out.
std::vector<Case> cases() {
    using namespace wire;
    namespace sample_peak = wire::sample_peak;
    using wire_slice::SliceCode;
    namespace ws = wire_slice;
    namespace sg = wire_suggest;
    namespace ew = export_wire;
    // Hex text of digest('a'), spliced into the sources case's expected sha256.
    const std::string d64a(64, 'a');
    // Fields are written as given and not checked against one another. The over_limit state
    // carries 301 splices against a maximum of 300. The splices and spans listings have a total
    // smaller than their rows. The sources rows show that a false managed_audio is left out while
    // true is written. The dc_offset_ppm values -2.5e-6 and 2.4e-6 are expected as -3 and 2. The
    // sample peak 0.5 is expected as -602 hundredths of a dB (20·log10 0.5 ≈ -6.02 dB), 0.0 as
    // silent and infinity as unavailable. In the finished job, copied_from_card appears only when
    // true.
    std::vector<Case> c = {
        {result::State{summary()}, R"({"op":"reel.state","reel":)" + summary_json + "}"},
        {result::State{{{1, 4294967295u, 4294967295u}, 0, 0, audition_state::Empty{}, 0, 0, 300, 8388608, 0}},
         R"({"op":"reel.state","reel":{"at":{"session":1,"reel":4294967295,"revision":4294967295},"splices":0,"frames":0,"audition":{"state":"empty"},"undo":0,"redo":0,"max_splices":300,"max_frames":8388608,"sources":0}})"},
        {result::State{{{1, 1, 1}, 301, 10, audition_state::OverLimit{}, 0, 0, 300, 8388608, 1}},
         R"({"op":"reel.state","reel":{"at":{"session":1,"reel":1,"revision":1},"splices":301,"frames":10,"audition":{"state":"over_limit"},"undo":0,"redo":0,"max_splices":300,"max_frames":8388608,"sources":1}})"},
        {result::Splices{4294967295u, 5, {}}, R"({"op":"reel.splices","total":4294967295,"start":5,"rows":[]})"},
        {result::Splices{2, 0, {{9, label("kick \"1\""), 0, 48000, 1, 3}, {10, label(""), 48000, 10, 2, 0}}},
         R"({"op":"reel.splices","total":2,"start":0,"rows":[{"id":9,"label":"kick \"1\"","start":0,"frames":48000,"spans":1,"source":3},{"id":10,"label":"","start":48000,"frames":10,"spans":2,"source":0}]})"},
        {result::Spans{spans_outcome::UnknownSplice{}}, R"({"op":"reel.spans","outcome":{"outcome":"unknown_splice"}})"},
        {result::Spans{spans_outcome::Listed{
             3, 0,
             {span_row::Source{1, 2, 0, 100, 1000, 44100, mapping_row::MonoDuplicate{}, -600, 0, 2},
              span_row::Source{1, 2, 5, 6, 1000, 96000, mapping_row::Stereo{}, 0, 0, 0},
              span_row::Source{4, 5, 0, 1, 1, 48000, mapping_row::ChannelPair{2, 3}, 2400, 3, 4},
              span_row::Silence{480}}}},
         R"({"op":"reel.spans","outcome":{"outcome":"listed","total":3,"start":0,"rows":[)"
         R"({"kind":"source","source":1,"version":2,"start":0,"end":100,"source_frames":1000,"rate":44100,"mapping":{"mapping":"mono_duplicate"},"gain_hundredths_db":-600,"fade_in":0,"fade_out":2},)"
         R"({"kind":"source","source":1,"version":2,"start":5,"end":6,"source_frames":1000,"rate":96000,"mapping":{"mapping":"stereo"},"gain_hundredths_db":0,"fade_in":0,"fade_out":0},)"
         R"({"kind":"source","source":4,"version":5,"start":0,"end":1,"source_frames":1,"rate":48000,"mapping":{"mapping":"channel_pair","left":2,"right":3},"gain_hundredths_db":2400,"fade_in":3,"fade_out":4},)"
         R"({"kind":"silence","frames":480}]}})"},
        {result::Sources{2, 0,
                         {{1, 2, digest('a'), label("a.wav"), true, 100, 48000, 2, SourceShape::hardware_compatible,
                           false, dc_offset_ppm(-2.5e-6)},
                          {3, 4, digest('c'), label("b.aif"), false, 5, 44100, 1, SourceShape::editable, true,
                           dc_offset_ppm(2.4e-6)},
                          {5, 6, digest('d'), label(""), false, 0, 8000, 6, SourceShape::not_assessed, false, 0}}},
         R"({"op":"reel.sources","total":2,"start":0,"rows":[{"id":1,"version":2,"sha256":")" + d64a +
             R"(","name":"a.wav","managed_audio":true,"frames":100,"rate":48000,"channels":2,"shape":"hardware_compatible","out_of_range":false,"dc_offset_ppm":-3},)"
             R"({"id":3,"version":4,"sha256":")" +
             std::string(64, 'c') +
             R"(","name":"b.aif","frames":5,"rate":44100,"channels":1,"shape":"editable","out_of_range":true,"dc_offset_ppm":2},)"
             R"({"id":5,"version":6,"sha256":")" +
             std::string(64, 'd') +
             R"(","name":"","frames":0,"rate":8000,"channels":6,"shape":"not_assessed","out_of_range":false,"dc_offset_ppm":0}]})"},
        {result::Peaks{peaks_outcome::InvalidRange{}}, R"({"op":"reel.peaks","outcome":{"outcome":"invalid_range"}})"},
        {result::Peaks{peaks_outcome::Building{}}, R"({"op":"reel.peaks","outcome":{"outcome":"building"}})"},
        {result::SourcePeaks{peaks_outcome::SourceUnreadable{3, SourceProblem::unavailable}},
         R"({"op":"reel.source_peaks","outcome":{"outcome":"source_unreadable","source":3,"reason":"unavailable"}})"},
        {result::Peaks{peaks_outcome::SourceUnreadable{4, SourceProblem::changed}},
         R"({"op":"reel.peaks","outcome":{"outcome":"source_unreadable","source":4,"reason":"changed"}})"},
        {result::Peaks{peaks_outcome::SourceUnreadable{5, SourceProblem::undecodable}},
         R"({"op":"reel.peaks","outcome":{"outcome":"source_unreadable","source":5,"reason":"undecodable"}})"},
        {result::SamplePeak{sample_peak::Building{}}, R"({"op":"reel.sample_peak","outcome":{"outcome":"building"}})"},
        {result::SamplePeak{measured_peak(0.0)}, R"({"op":"reel.sample_peak","outcome":{"outcome":"silent"}})"},
        {result::SamplePeak{measured_peak(0.5)},
         R"({"op":"reel.sample_peak","outcome":{"outcome":"measured","hundredths_db":-602}})"},
        {result::SamplePeak{measured_peak(std::numeric_limits<double>::infinity())},
         R"({"op":"reel.sample_peak","outcome":{"outcome":"unavailable"}})"},
        {result::Gesture{gesture_outcome::Applied{summary(), {4294967295u, 12}}},
         R"({"op":"reel.gesture","outcome":{"outcome":"applied","reel":)" + summary_json + R"(,"created":[4294967295,12]}})"},
        {result::Undo{gesture_outcome::Applied{summary(), {}}},
         R"({"op":"reel.undo","outcome":{"outcome":"applied","reel":)" + summary_json + R"(,"created":[]}})"},
        {result::Redo{gesture_outcome::Refused{{GestureCode::nothing_to_redo}}},
         R"({"op":"reel.redo","outcome":{"outcome":"refused","reason":{"code":"nothing_to_redo"}}})"},
        {result::SliceApply{gesture_outcome::Refused{{GestureCode::stale_preview}}},
         R"({"op":"reel.slice_apply","outcome":{"outcome":"refused","reason":{"code":"stale_preview"}}})"},
        {result::SlicePreview{ws::preview_outcome::Previewed{
             1,
             {{100, 98, -2, true, ws::source_frame_row::Source{3, 4410}}, {200, 200, 0, false, ws::source_frame_row::None{}}},
             {2, 3, 300, 96000, 8388608, false}}},
         R"({"op":"reel.slice_preview","outcome":{"outcome":"previewed","preview":1,"boundaries":[)"
         R"({"requested":100,"placed":98,"moved_by":-2,"new":true,"source":{"on":"source","version":3,"frame":4410}},)"
         R"({"requested":200,"placed":200,"moved_by":0,"new":false,"source":{"on":"none"}}],)"
         R"("capacity":{"splices_before":2,"splices_after":3,"max_splices":300,"frames":96000,"max_frames":8388608,"over_frame_limit":false}}})"},
        {result::SlicePreview{ws::preview_outcome::Refused{{SliceCode::too_many_splices, {301, 300}}}},
         R"({"op":"reel.slice_preview","outcome":{"outcome":"refused","reason":{"code":"too_many_splices","count":301,"max":300}}})"},
        {result::SuggestedCuts{sg::suggested_cuts_outcome::Placed{
             ws::slice_request::Manual{{ws::position_wire::SourceFrame{1, 0, 600}}},
             {{200, sg::SetAsideReason::first_sound}, {1000, sg::SetAsideReason::not_in_splice}}}},
         R"({"op":"reel.suggested_cuts","outcome":{"outcome":"placed","request":{"method":"manual","positions":[{"at":"source_frame","splice":1,"span":0,"frame":600}]},"skipped":[{"frame":200,"reason":"first_sound"},{"frame":1000,"reason":"not_in_splice"}]}})"},
        {result::SuggestedCuts{sg::suggested_cuts_outcome::NothingToCut{{}}},
         R"({"op":"reel.suggested_cuts","outcome":{"outcome":"nothing_to_cut","skipped":[]}})"},
        {result::SuggestedCuts{sg::suggested_cuts_outcome::Refused{sg::suggested_cuts_refusal::UnknownSource{}}},
         R"({"op":"reel.suggested_cuts","outcome":{"outcome":"refused","reason":{"code":"unknown_source"}}})"},
        {result::SuggestedCuts{sg::suggested_cuts_outcome::Refused{
             sg::suggested_cuts_refusal::Slicing{{SliceCode::unknown_splice, {0}}}}},
         R"({"op":"reel.suggested_cuts","outcome":{"outcome":"refused","reason":{"code":"slicing","reason":{"code":"unknown_splice","splice":0}}}})"},
        {result::Import{import::import_start::Started{1, 3}},
         R"({"op":"reel.import","outcome":{"outcome":"started","job":1,"files":3}})"},
        {result::Sample{import::import_start::Busy{9}}, R"({"op":"reel.sample","outcome":{"outcome":"busy","job":9}})"},
        {result::Import{import::import_start::CardBusy{}}, R"({"op":"reel.import","outcome":{"outcome":"card_busy"}})"},
        {result::Sample{import::import_start::RecoveryPending{}},
         R"({"op":"reel.sample","outcome":{"outcome":"recovery_pending"}})"},
        {result::Job{import::job_state::Running{1, 3}}, R"({"op":"reel.job","state":{"state":"running","done":1,"total":3}})"},
        {result::Job{import::job_state::Finished{
             summary(),
             {{false, label("a.wav"), import::import_outcome::Added{1, 2, false}},
              {true, label("mg1.wav"), import::import_outcome::NewReel{2, 5, true, 4294967295u}},
              {false, label("c.mp3"), import::import_outcome::Refused{import::ImportProblem::compressed}},
              {false, label("d"), import::import_outcome::Refused{import::ImportProblem::needs_channel_pair}}}}},
         R"({"op":"reel.job","state":{"state":"finished","reel":)" + summary_json +
             R"(,"files":[{"name":"a.wav","outcome":{"outcome":"added","source":1,"splices":2,"already_known":false}},)"
             R"({"copied_from_card":true,"name":"mg1.wav","outcome":{"outcome":"new_reel","source":2,"splices":5,"already_known":true,"reel":4294967295}},)"
             R"({"name":"c.mp3","outcome":{"outcome":"refused","reason":"compressed"}},)"
             R"({"name":"d","outcome":{"outcome":"refused","reason":"needs_channel_pair"}}]}})"},
        {result::Job{import::job_state::Finished{summary(), {}}},
         R"({"op":"reel.job","state":{"state":"finished","reel":)" + summary_json + R"(,"files":[]}})"},
        {result::Job{import::job_state::Cancelled{}}, R"({"op":"reel.job","state":{"state":"cancelled"}})"},
        {result::Job{import::job_state::Unknown{}}, R"({"op":"reel.job","state":{"state":"unknown"}})"},
        {result::Cancel{false}, R"({"op":"reel.cancel","cancelled":false})"},
        {result::ExportCancel{true}, R"({"op":"reel.export_cancel","cancelled":true})"},
        {result::Export{ew::export_start::Started{5, 0}},
         R"({"op":"reel.export","outcome":{"outcome":"started","job":5,"total":0}})"},
        {result::ExportJob{ew::export_state::Working{10, 20}},
         R"({"op":"reel.export_job","state":{"state":"working","done":10,"total":20}})"},
        {result::ExportJob{ew::export_state::Exported{
             {label("take.wav"), label("take 2.wav"), 4294967295u, digest('1'), digest('2'), digest('3'), {7, 2, 3},
              false, true}}},
         R"({"op":"reel.export_job","state":{"state":"exported","file":{"asked":"take.wav","name":"take 2.wav","bytes":4294967295,"sha256":")" +
             std::string(64, '1') + R"(","plan_digest":")" + std::string(64, '2') + R"(","audio_digest":")" +
             std::string(64, '3') +
             R"(","revision":{"session":7,"reel":2,"revision":3},"already_exported":false,"parent_synced":true}}})"},
        {result::ExportJob{ew::export_state::Cancelled{}}, R"({"op":"reel.export_job","state":{"state":"cancelled"}})"},
        {result::ExportJob{ew::export_state::Unknown{}}, R"({"op":"reel.export_job","state":{"state":"unknown"}})"},
    };
    // Every refusal of an export start, and every failure of an export job.
    const char* refusals[] = {"empty", "over_limit", "busy", "card_busy", "card", "not_a_wav_name", "unavailable"};
    // Casts 0 to 6 straight to ExportRefusal, so the names in refusals must follow the
    // enumeration's numeric order, and the count 7 must match both the array and the enumeration.
    for (int i = 0; i < 7; ++i)
        c.push_back({result::Export{ew::export_start::Refused{static_cast<ew::ExportRefusal>(i)}},
                     R"({"op":"reel.export","outcome":{"outcome":"refused","reason":{"reason":")" +
                         std::string(refusals[i]) + R"("}}})"});
    using namespace ew::export_failure;
    // One pair per export failure alternative with its expected reason object. NewOver appears
    // twice so that both OverCause values, gain and conversion, are written at least once.
    const std::pair<ew::ExportFailure, std::string> failures[] = {
        {SourceUnavailable{}, R"({"reason":"source_unavailable"})"},
        {SourceChanged{}, R"({"reason":"source_changed"})"},
        {SampleOverflow{12}, R"({"reason":"sample_overflow","frame":12})"},
        {NewOver{7, 1, tessal_host::protocol::audition::wire::OverCause::gain, 3, 61},
         R"({"reason":"new_over","frame":7,"channel":1,"cause":"gain","splice":3,"over_hundredths_db":61})"},
        {NewOver{8, 0, tessal_host::protocol::audition::wire::OverCause::conversion, 0, 0},
         R"({"reason":"new_over","frame":8,"channel":0,"cause":"conversion","splice":0,"over_hundredths_db":0})"},
        {TooLarge{}, R"({"reason":"too_large"})"},
        {InvalidPlan{}, R"({"reason":"invalid_plan"})"},
        {Card{}, R"({"reason":"card"})"},
        {NoFolder{}, R"({"reason":"no_folder"})"},
        {NameTaken{}, R"({"reason":"name_taken"})"},
        {NotVerified{label("take.wav")}, R"({"reason":"not_verified","name":"take.wav"})"},
        {Disk{}, R"({"reason":"disk"})"},
    };
    // Wraps each failure in a refused export job state. The expected text is the fixed prefix, the
    // reason object, and the closing braces for state and result.
    for (const auto& [failure, json] : failures)
        c.push_back({result::ExportJob{ew::export_state::Refused{failure}},
                     R"({"op":"reel.export_job","state":{"state":"refused","reason":)" + json + "}}"});
    // The list is rebuilt on each call, so the tests share no state through it.
    return c;
}

// The published contract as canonical JSON, rebuilt from contract::bundle() on every call. The
// validator receives the same text the host publishes.
std::string contract_text() { return tessal_platform::json::canonical(contract::bundle()); }

}  // namespace

// Each case is checked twice. Its bytes must equal the expected text exactly, and the written text
// is also gathered for a single validator run against the contract.
TEST(ReelResults, EveryVariantIsWrittenByteForByteAndValidatesAgainstTheContract) {
    // Collects every written result so the contract is parsed and checked once for the whole list.
    std::vector<tessal_test::SchemaCheck> checks;
    for (const auto& c : cases()) {
        auto written = encode(c.result);
        // A byte mismatch is reported per case, and the loop goes on, so one failure does not hide
        // the rest.
        EXPECT_EQ(written, c.json);
        // Each written text is checked as an OperationResult, the same definition for every
        // variant, so the variant is picked out by its own "op" member.
        checks.push_back({"OperationResult", "", written});
    }
    // The validator returns an empty string when every check passes; otherwise the text names the
    // failing ones.
    EXPECT_EQ(tessal_test::contract_failures(contract_text(), checks), "");
}

// Walks every code of both refusal enumerations, giving each the same detail values, and validates
// what is written. A code added later is covered without a new case.
TEST(ReelResults, EveryCodeOfBothRefusalEnumerationsValidates) {
    std::vector<tessal_test::SchemaCheck> checks;
    // Counts from 0 up to GestureCode::other inclusive, so this relies on other being the last
    // enumerator and on the values having no gaps.
    for (int i = 0; i <= static_cast<int>(wire::GestureCode::other); ++i) {
        // The three detail numbers are the same for every code; how many of them are written
        // depends on the code, as the span_out_of_range check below shows.
        wire::GestureRefusal r{static_cast<wire::GestureCode>(i), {1, 2, 3}};
        checks.push_back({"OperationResult", "",
                          encode(result::Gesture{wire::gesture_outcome::Refused{r}})});
    }
    // Relies the same way on SliceCode::other being the last enumerator, with no gaps below it.
    for (int i = 0; i <= static_cast<int>(wire_slice::SliceCode::other); ++i) {
        wire_slice::SliceRefusalWire r{static_cast<wire_slice::SliceCode>(i), {1, 2, 3}};
        checks.push_back({"OperationResult", "", encode(result::SlicePreview{wire_slice::preview_outcome::Refused{r}})});
    }
    // One validator run for both enumerations; the empty string means every code's encoding fits
    // the contract.
    EXPECT_EQ(tessal_test::contract_failures(contract_text(), checks), "");

    // Members in the order of their tables.
    EXPECT_EQ(encode(result::Gesture{wire::gesture_outcome::Refused{{wire::GestureCode::span_out_of_range, {4, 2, 1}}}}),
              R"({"op":"reel.gesture","outcome":{"outcome":"refused","reason":{"code":"span_out_of_range","splice":4,"span":2,"len":1}}})");
    // The detail {10, 10, 96000} is written for region_outside_reel as start, end and total, in
    // that order. Start equal to end is still written as given.
    EXPECT_EQ(encode(result::SlicePreview{wire_slice::preview_outcome::Refused{
                  {wire_slice::SliceCode::region_outside_reel, {10, 10, 96000}}}}),
              R"({"op":"reel.slice_preview","outcome":{"outcome":"refused","reason":{"code":"region_outside_reel","start":10,"end":10,"total":96000}}})");
}

// Checks that the validator rejects bad input. The same listing is validated once as written and
// once with a member pushed out of range, and only the second may fail.
TEST(ReelResults, AWrittenResultThatBreaksItsSchemaIsCaught) {
    // The validator is not a rubber stamp: a member out of its published range fails.
    auto written = encode(result::Spans{wire::spans_outcome::Listed{1, 0, {wire::span_row::Silence{1}}}});
    // A copy, so written stays intact as the control case.
    auto broken = written;
    // The 10 characters of "frames":1 become "frames":-1. With a single silence row of one frame,
    // this is the only frames member in the text, so find lands on it.
    broken.replace(broken.find("\"frames\":1"), 10, "\"frames\":-1");
    // The validator numbers its checks from 1, in the order given: 1 is the untouched text and 2
    // the broken one.
    auto failures = tessal_test::contract_failures(contract_text(), {{"OperationResult", "", written},
                                                                    {"OperationResult", "", broken}});
    // No report for check 1: the written text itself must validate.
    EXPECT_EQ(failures.find("1: "), std::string::npos) << failures;
    // A report for check 2: the negative frame count must be caught.
    EXPECT_NE(failures.find("2: "), std::string::npos) << failures;
}

}  // namespace reel_result_test
