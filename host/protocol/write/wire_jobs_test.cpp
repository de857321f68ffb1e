// Write job states and pending writes: every state written byte for byte and
// checked against the published contract; pending writes made from
// reconciliations, and the eight the state `reconciled` lists.
#include "host/protocol/write/result.hpp"

#include "card/plan/testing/plans.hpp"
#include "host/contract.hpp"
#include "tests/contract_validation.hpp"

#include <gtest/gtest.h>

namespace wire_jobs_test {

using namespace tessal_host::protocol::write;
using namespace tessal_host;
using namespace tessal_host::protocol::write::wire_jobs;
namespace outcome = tessal_card::reconcile::outcome;
using tessal_card::plan::slot::Target;
using tessal_morphagene::slot::Slot;

namespace {

// Builds a digest from 64 copies of one hex character, so 'a' and 'b' give two distinct digests
// whose JSON text is easy to spell out below as a64 and b64.
text::Digest digest(char c) { return *text::Digest::make(std::string(64, c)); }
text::Detail detail(std::string_view s) { return text::Detail::lossy(s); }
text::Token token(const char* s) { return *text::Token::make(s); }
std::string job(const WriteState& state) { return encode(result::Job{state}); }
const std::string a64(64, 'a'), b64(64, 'b');

// Hashing a different text for each n gives distinct plan ids, so tests can check which plan lands
// where in a list.
Sha256 plan_id(int n) { return Sha256::of("plan " + std::to_string(n)); }

}  // namespace

TEST(WriteStates, EveryStateByteForByte) {
    namespace ws = write_state;
    // sidecars_removed is 4294967295, the largest std::uint32_t, to show the count is written in
    // full. The second label holds a two-byte non-ASCII sequence, which must appear unchanged in
    // the JSON.
    const Written written{digest('a'),
                          detail("MG"),
                          2,
                          {{token("mg1.wav"), digest('b')}, {token("options.txt"), digest('a')}},
                          4294967295u,
                          {*text::Label::make("._mg1.wav"), *text::Label::make("._caf\xc3\xa9")},
                          remount::Verified{},
                          snapshot::Taken{digest('b'), true}};
    // The expected text keeps the field order of Written exactly. Both variants carry their own
    // tag key ("remount", "snapshot") inside a nested object.
    const std::string written_json = R"({"plan":")" + a64 + R"(","card":"MG","run":2,"files":[{"file":"mg1.wav","sha256":")" +
                                     b64 + R"("},{"file":"options.txt","sha256":")" + a64 +
                                     R"("}],"sidecars_removed":4294967295,"sidecars_found":["._mg1.wav","._caf)"
                                     "\xc3\xa9" R"("],"remount":{"remount":"verified"},"snapshot":{"snapshot":"taken","id":")" +
                                     b64 + R"(","complete":true}})";
    // Copies of `written` reuse the full record and change only what each case checks, so each
    // expected JSON differs from written_json in just those fields.
    auto unchecked_written = written;
    unchecked_written.files.clear();
    unchecked_written.sidecars_found.clear();
    // Covers the other alternative of each variant: a not_done remount and a not_taken snapshot,
    // each carrying its "why" text.
    unchecked_written.remount = remount::NotDone{detail("the card was pulled")};
    unchecked_written.snapshot = snapshot::NotTaken{detail("no store")};
    auto mismatched = written;
    mismatched.remount = remount::Mismatch{{token("mg1.wav")}};
    mismatched.snapshot = snapshot::Taken{digest('b'), false};
    std::string mismatched_json = written_json;
    // 22 is the length of {"remount":"verified"}. The replacement splices in the mismatch object
    // and its file list.
    mismatched_json.replace(mismatched_json.find(R"({"remount":"verified"})"), 22,
                            R"({"remount":"mismatch","files":["mg1.wav"]})");
    // 16 is the length of ,"complete":true. Only the snapshot's flag changes.
    mismatched_json.replace(mismatched_json.find(R"(,"complete":true)"), 16, R"(,"complete":false)");
    // TargetState::new_bytes is written as "new" on the wire (see pending_json). temps is 1 and
    // foreign_lookalikes is 0, in that field order.
    const PendingWrite pending{digest('b'), true, ReconcileOutcome::partial, true,
                               {{token("mg1.wav"), TargetState::new_bytes}, {token("mg2.wav"), TargetState::recoverable},
                                {token("options.txt"), TargetState::old}},
                               1, 0, {detail("mg3.wav appeared; the plan did not know it")}};
    const std::string pending_json = R"({"plan":")" + b64 +
                                     R"(","unchecked":true,"outcome":"partial","can_continue":true,"targets":[)"
                                     R"({"file":"mg1.wav","state":"new"},{"file":"mg2.wav","state":"recoverable"},)"
                                     R"({"file":"options.txt","state":"old"}],"temps":1,"foreign_lookalikes":0,)"
                                     R"("findings":["mg3.wav appeared; the plan did not know it"]})";
    struct Case {
        WriteState state;
        std::string json;  // the `state` object
    };
    const Case cases[] = {
        {ws::Working{wire::WriteStep::rendering, 1, 3}, R"({"state":"working","step":"rendering","done":1,"total":3})"},
        {ws::Working{wire::WriteStep::writing, 1, 3}, R"({"state":"working","step":"writing","done":1,"total":3})"},
        {ws::Working{wire::WriteStep::ejecting, 0, 1}, R"({"state":"working","step":"ejecting","done":0,"total":1})"},
        {ws::Refused{wire::write_refusal::Busy{}}, R"({"state":"refused","reason":{"reason":"busy"}})"},
        {ws::Written{written}, R"({"state":"written","written":)" + written_json + "}"},
        {ws::Written{unchecked_written},
         R"({"state":"written","written":{"plan":")" + a64 +
             R"(","card":"MG","run":2,"files":[],"sidecars_removed":4294967295,"sidecars_found":[],)"
             R"("remount":{"remount":"not_done","why":"the card was pulled"},"snapshot":{"snapshot":"not_taken","why":"no store"}}})"},
        {ws::Written{mismatched}, R"({"state":"written","written":)" + mismatched_json + "}"},
        {ws::Stopped{digest('a'), detail("the card was pulled")},
         R"({"state":"stopped","plan":")" + a64 + R"(","why":"the card was pulled"})"},
        {ws::Ejected{detail("MG")}, R"({"state":"ejected","card":"MG"})"},
        {ws::EjectedUnconfirmed{detail("timed out")}, R"({"state":"ejected_unconfirmed","why":"timed out"})"},
        {ws::EjectRefused{detail("in use")}, R"({"state":"eject_refused","why":"in use"})"},
        {ws::Reconciled{{pending}, 1, 0}, R"({"state":"reconciled","writes":[)" + pending_json + R"(],"more":1,"unreadable":0})"},
        {ws::Reconciled{{}, 0, 4294967295u}, R"({"state":"reconciled","writes":[],"more":0,"unreadable":4294967295})"},
        {ws::Unknown{}, R"({"state":"unknown"})"},
    };
    std::vector<tessal_test::SchemaCheck> checks;
    // Each encoding must match byte for byte. It is also queued to be validated as an
    // OperationResult against the contract bundle.
    for (const auto& c : cases) {
        const std::string want = R"({"op":"write.job","state":)" + c.json + "}";
        EXPECT_EQ(job(c.state), want);
        checks.push_back({"OperationResult", "", want});
    }
    // A state `planned` carries a whole review.
    const auto plan = tessal_card::plan::testing::sample_plan();
    // A planned state embeds a whole review, too long to spell out. Only its 63-character prefix
    // is compared, and the full text still goes through the schema check.
    const auto planned = job(ws::Planned{wire::review(plan, Sha256{}, {detail("MG"), digest('d'), {1, 1, 1},
                                                                   *Slot::from_number(1), 0})});
    EXPECT_EQ(planned.substr(0, 63), R"({"op":"write.job","state":{"state":"planned","review":{"plan":")");
    checks.push_back({"OperationResult", "", planned});

    // One encoding for each of the three PendingStart alternatives. Each sits under op
    // write.pending with an "outcome" tag.
    const std::string starts[] = {
        encode(result::Pending{pending_start::None{0}}),
        encode(result::Pending{pending_start::Started{12}}),
        encode(result::Pending{pending_start::Refused{wire::write_refusal::NoCard{}}}),
    };
    EXPECT_EQ(starts[0], R"({"op":"write.pending","outcome":{"outcome":"none","unreadable":0}})");
    EXPECT_EQ(starts[1], R"({"op":"write.pending","outcome":{"outcome":"started","job":12}})");
    EXPECT_EQ(starts[2], R"({"op":"write.pending","outcome":{"outcome":"refused","reason":{"reason":"no_card"}}})");
    for (const auto& s : starts) checks.push_back({"OperationResult", "", s});
    // An empty string means no queued encoding failed validation against the canonical contract
    // bundle.
    EXPECT_EQ(tessal_test::contract_failures(tessal_platform::json::canonical(contract::bundle()), checks), "");
}

TEST(PendingWrites, AReconciliationOnTheWire) {
    const auto slot = [](std::uint8_t n) { return Target::reel(*Slot::from_number(n)); };
    outcome::Reconciliation r;
    // One target in each TargetState, so every mapping of reconcile::State is checked in order.
    r.targets = {{slot(1), outcome::state::New{}},
                 {slot(2), outcome::state::Recoverable{"tessal-tmp-2-000000000000.wav"}},
                 {slot(3), outcome::state::CrossLinked{"t"}},
                 {slot(10), outcome::state::Emptied{}},
                 {slot(32), outcome::state::Changed{std::nullopt, std::nullopt}},
                 {Target::settings(), outcome::state::Old{}}};
    r.temps.resize(3);
    // foreign_lookalikes counts only the ForeignLookalike findings: two here. The Appeared finding
    // is not counted.
    r.findings = {outcome::finding::ForeignLookalike{"tessal-tmp-x"}, outcome::finding::Appeared{"mg5.wav"},
                  outcome::finding::ForeignLookalike{"tessal-tmp-y"}};
    r.outcome = outcome::Outcome::AttentionNeeded;
    // Eleven sentences: the first eight stay, each made a `Detail`.
    std::vector<std::string> sentences;
    // Eleven sentences where only eight fit. The second gets a two-byte non-ASCII tail, to show
    // how Detail treats it.
    for (int i = 1; i <= 11; ++i) sentences.push_back("finding " + std::to_string(i) + (i == 2 ? " \xc3\xa9" : ""));
    const auto p = pending_write(plan_id(1), r, sentences);
    EXPECT_EQ(p.plan.str(), plan_id(1).to_hex());
    EXPECT_FALSE(p.unchecked);
    EXPECT_EQ(p.outcome, ReconcileOutcome::attention_needed);
    EXPECT_FALSE(p.can_continue);
    const std::vector<TargetNow> targets = {
        {token("mg1.wav"), TargetState::new_bytes}, {token("mg2.wav"), TargetState::recoverable},
        {token("mg3.wav"), TargetState::cross_linked}, {token("mga.wav"), TargetState::emptied},
        {token("mgw.wav"), TargetState::changed}, {token("options.txt"), TargetState::old}};
    EXPECT_EQ(p.targets, targets);
    EXPECT_EQ(p.temps, 3u);
    EXPECT_EQ(p.foreign_lookalikes, 2u);
    ASSERT_EQ(p.findings.size(), 8u);
    // The two non-ASCII bytes come out as a single '?' in the Detail.
    EXPECT_EQ(p.findings[1].str(), "finding 2 ?");
    // Index 7 is the eighth sentence; sentences 9 to 11 are dropped.
    EXPECT_EQ(p.findings[7].str(), "finding 8");

    struct Continue {
        outcome::Outcome from;
        ReconcileOutcome to;
        bool can;
    };
    // Each reconcile outcome maps to its wire name. can_continue is true only for verified,
    // safe_to_continue and partial.
    for (auto c : {Continue{outcome::Outcome::Verified, ReconcileOutcome::verified, true},
                   Continue{outcome::Outcome::SafeToContinue, ReconcileOutcome::safe_to_continue, true},
                   Continue{outcome::Outcome::Partial, ReconcileOutcome::partial, true},
                   Continue{outcome::Outcome::ChangedDestination, ReconcileOutcome::changed_destination, false},
                   Continue{outcome::Outcome::AttentionNeeded, ReconcileOutcome::attention_needed, false}}) {
        r.outcome = c.from;
        // An empty span of sentences gives an empty findings list.
        const auto q = pending_write(plan_id(1), r, {});
        EXPECT_EQ(q.outcome, c.to);
        EXPECT_EQ(q.can_continue, c.can);
        EXPECT_TRUE(q.findings.empty());
    }
    // The damaged reconciliation of a journal that could not be trusted.
    const auto damaged = pending_write(plan_id(2), outcome::Reconciliation::damaged("line 3: bad"), {});
    EXPECT_TRUE(damaged.targets.empty());
    EXPECT_EQ(damaged.outcome, ReconcileOutcome::attention_needed);
}

TEST(PendingWrites, EightAreListedAndMoreCountsOnlyUnfinishedOnes) {
    const auto ids = [](int from, int n) {
        std::vector<Sha256> out;
        for (int i = 0; i < n; ++i) out.push_back(plan_id(from + i));
        return out;
    };
    std::vector<std::pair<Sha256, bool>> asked;
    // Records every call in order, so the test can check that each selected plan was reconciled
    // once, in list order, with its unchecked flag.
    const auto reconcile = [&](const Sha256& plan, bool unchecked) {
        asked.emplace_back(plan, unchecked);
        outcome::Reconciliation r;
        r.outcome = outcome::Outcome::Partial;
        return pending_write(plan, r, {});
    };
    struct Case {
        int unfinished, unchecked;
        std::size_t listed_unfinished, listed_unchecked;
        std::uint32_t more;
    };
    // Each case is {unfinished, unchecked, listed unfinished, listed unchecked, more}. For
    // example, 2 unfinished and 10 unchecked list 2 plus 6 to fill eight, and more stays 0, since
    // extra unchecked writes are not counted. With 20 unfinished, 8 are listed and more is 12.
    const Case cases[] = {
        {9, 3, 8, 0, 1}, {2, 10, 2, 6, 0}, {0, 0, 0, 0, 0}, {8, 1, 8, 0, 0}, {0, 11, 0, 8, 0}, {20, 0, 8, 0, 12},
    };
    for (const auto& c : cases) {
        asked.clear();
        const auto unfinished = ids(0, c.unfinished), unchecked = ids(100, c.unchecked);
        // The unreadable count 5 passes through select_pending and reconciled unchanged.
        const auto selection = select_pending(unfinished, unchecked, 5);
        const auto state = reconciled(selection, reconcile);
        ASSERT_EQ(state.writes.size(), c.listed_unfinished + c.listed_unchecked) << c.unfinished << "+" << c.unchecked;
        EXPECT_EQ(asked.size(), state.writes.size());
        EXPECT_EQ(state.more, c.more);
        EXPECT_EQ(state.unreadable, 5u);
        for (std::size_t i = 0; i < state.writes.size(); ++i) {
            // Unfinished writes fill the list first; unchecked ones follow in their own order.
            const bool is_unchecked = i >= c.listed_unfinished;
            const auto& want = is_unchecked ? unchecked[i - c.listed_unfinished] : unfinished[i];
            EXPECT_EQ(state.writes[i].plan.str(), want.to_hex());
            EXPECT_EQ(state.writes[i].unchecked, is_unchecked);
            EXPECT_EQ(asked[i], std::make_pair(want, is_unchecked));
        }
    }
    // An unchecked write the card no longer holds as written is left out; an
    // unfinished one is listed whatever its outcome.
    const auto selection = select_pending(ids(0, 2), ids(100, 3), 0);
    // Plan 0 is unfinished and plan 101 is unchecked; both report changed_destination. Only 101 is
    // dropped, so the list is plans 0, 1, 100 and 102.
    const auto state = reconciled(selection, [](const Sha256& plan, bool) {
        outcome::Reconciliation r;
        r.outcome = plan == plan_id(0) || plan == plan_id(101) ? outcome::Outcome::ChangedDestination
                                                               : outcome::Outcome::Verified;
        return pending_write(plan, r, {});
    });
    ASSERT_EQ(state.writes.size(), 4u);
    EXPECT_EQ(state.writes[0].plan.str(), plan_id(0).to_hex());
    EXPECT_EQ(state.writes[2].plan.str(), plan_id(100).to_hex());
    EXPECT_EQ(state.writes[3].plan.str(), plan_id(102).to_hex());
    // An unreadable count above the std::uint32_t range is clamped to 4294967295 rather than
    // wrapped.
    EXPECT_EQ(select_pending({}, {}, std::uint64_t{1} << 40).unreadable, 4294967295u);
}

}  // namespace wire_jobs_test
