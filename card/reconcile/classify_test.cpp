/*
 * Checks classify against hand-built plans, journals and views held in a table of rows, each
 * naming a case, a change to a shared base plan, the card's view, the journal records, and the
 * expected states, temporary summaries, findings, outcome and owned sidecars. The table test
 * builds facts from each row's records and compares every part of the reconciliation. Smaller
 * tests check a temporary report's target and size, the damaged reconciliation and outcome words,
 * and state equality.
 */
#include "card/reconcile/classify.hpp"

#include "card/plan/testing/plans.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tessal_card::reconcile::classify::reconcile_classify_test {
namespace {

namespace event = journal::record::event;
namespace state = outcome::state;
namespace finding = outcome::finding;
using journal::record::Record;
using outcome::Finding;
using outcome::Outcome;
using outcome::State;
using plan::slot::Target;
using plan::types::Expected;
using plan::types::Sha256;
using plan::types::TargetPlan;
using plan::types::WritePlan;
using view::Seen;
using view::View;

Target reel(std::uint8_t n) { return Target::reel(*plan::slot::Slot::from_number(n)); }
Sha256 d(std::string_view text) { return Sha256::of(text); }

// Slot 1 is added (new "N1", 2 bytes), slot 2 replaced ("O2", 2 bytes, by
// "N2x", 3 bytes), options.txt replaced ("OS" by "NSx"); mg3.wav ("U3") is
// left alone.
WritePlan base_plan() {
    WritePlan plan;
    plan.volume = {"UUID-1", 1000};
    auto target = [](Target t, std::optional<std::string_view> old, std::string_view now) {
        TargetPlan p;
        p.target = t;
        p.expected = old ? Expected::of(old->size(), d(*old)) : Expected::absent();
        p.new_file = {now.size(), d(now), plan::types::content::File{"/r.wav"}};
        return p;
    };
    plan.targets = {target(reel(1), std::nullopt, "N1"), target(reel(2), "O2", "N2x"),
                    target(Target::settings(), "OS", "NSx")};
    plan.lines = {plan::types::line::Untouched{"MG3.WAV", d("U3"), std::nullopt},
                  plan::types::line::Untouched{"notes.txt", d("notes"), std::nullopt}};
    return plan;
}

// Each call without a serial takes the next from 1001 upward, so files never share a serial by
// accident; passing a serial lets a row build cross-linked files.
Seen file(std::string name, std::string_view content, std::uint64_t serial = 0) {
    static std::uint64_t next_serial = 1000;
    return {std::move(name), content.size(), serial ? serial : ++next_serial, d(content)};
}
// An unhashed file with size and serial only, as observe records names that need no digest.
Seen plain(std::string name, std::uint64_t size, std::uint64_t serial) { return {std::move(name), size, serial, std::nullopt}; }

View view_of(std::vector<Seen> seen, std::vector<std::string> sidecars = {}) {
    // Sorting by bytes fixes the view order, which decides both which of a case-folded pair stands
    // and which file is the first entangled partner.
    std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.name < b.name; });
    // The card identity equals base_plan's volume, so only the "another card" row meets OtherCard.
    return {std::move(seen), std::move(sidecars), {"UUID-1", 1000}};
}

const std::string t2a = "tessal-tmp-2-aaaaaaaaaaaa.wav";
const std::string t2b = "tessal-tmp-2-bbbbbbbbbbbb.wav";
const std::string t1a = "tessal-tmp-1-aaaaaaaaaaaa.wav";

// Each temporary becomes a Staging event for its target; these are the records the rows' Facts are
// built from.
std::vector<Record> staged(std::vector<std::pair<Target, std::string>> temps) {
    std::vector<Record> records;
    for (auto& [target, name] : temps) records.push_back(event::Staging{1, target, name});
    return records;
}

// The parts of a temporary report compared in the table; target and size are checked in their own
// test.
struct TempSummary {
    std::string name;
    bool complete;
    std::optional<std::string> entangled;
    bool removable;
    bool operator==(const TempSummary&) const = default;
};

// change_plan edits the base plan before classification; states follow the plan's target order.
struct Row {
    std::string what;
    std::function<void(WritePlan&)> change_plan;
    View view;
    std::vector<Record> records;
    std::vector<State> states;
    std::vector<TempSummary> temps;
    std::vector<Finding> findings;
    Outcome outcome;
    std::vector<std::string> sidecars = {};
};

void no_change(WritePlan&) {}

// In the row of another target's bytes, mg1.wav holds reel 2's old bytes, mg2.wav holds untouched
// mg3.wav's bytes and options.txt matches nothing, so each is Changed with reel 2, reel 3 and no
// likeness. In the case row, "MG2.WAV" sorts before "mg2.wav", so the lower-case file holding N2x
// stands and reel 2 is New.
std::vector<Row> rows() {
    // The untouched mg3.wav with its planned bytes, present in most rows so no UntouchedChanged
    // arises.
    const Seen old1 = file("mg3.wav", "U3");
    // In the two-temporary row the view order is t2a, t2b, then the c temporary; t2a and t2b both
    // hold N2x but the last, t2b, backs the Recoverable state and is kept, while t2a and the
    // incomplete c temporary (N2, 2 bytes) are removable. In the cluster-chain row, aaa.bin sorts
    // first, so t2a is entangled with it and not with mg2.wav, leaving mg2.wav Old; the empty t1a
    // and zzz are never entangled.
    return {
        {"nothing reached the card", no_change, view_of({file("mg2.wav", "O2"), file("options.txt", "OS"), old1}), {},
         {state::Old{}, state::Old{}, state::Old{}}, {}, {}, Outcome::SafeToContinue},
        {"every planned file is new", no_change,
         view_of({file("mg1.wav", "N1"), file("MG2.WAV", "N2x"), file("OPTIONS.TXT", "NSx"), old1}), {},
         {state::New{}, state::New{}, state::New{}}, {}, {}, Outcome::Verified},
        {"a plan without targets", [](WritePlan& p) { p.targets.clear(); }, view_of({old1}), {}, {}, {}, {},
         Outcome::Verified},
        {"another card", no_change,
         View{{file("mg1.wav", "N1")}, {}, {"UUID-1", 1001}}, {}, {}, {},
         {finding::OtherCard{"UUID-1", 1001}}, Outcome::ChangedDestination},
        {"some new, the rest old", no_change,
         view_of({file("mg1.wav", "N1"), file("mg2.wav", "O2"), file("options.txt", "OS"), old1}), {},
         {state::New{}, state::Old{}, state::Old{}}, {}, {}, Outcome::Partial},
        {"a missing file completed by this host's temporary", no_change,
         view_of({file("options.txt", "OS"), old1, file(t2a, "N2x"), file(t1a, "N1")}),
         staged({{reel(2), t2a}, {reel(1), t1a}}),
         {state::Old{}, state::Recoverable{t2a}, state::Old{}},
         {{t1a, true, std::nullopt, true}, {t2a, true, std::nullopt, false}}, {}, Outcome::Partial},
        {"an empty file completed by the last of two complete temporaries", no_change,
         view_of({file("mg2.wav", ""), file("options.txt", "OS"), old1, file(t2a, "N2x"), file(t2b, "N2x"),
                  file("tessal-tmp-2-cccccccccccc.wav", "N2")}),
         staged({{reel(2), t2b}, {reel(2), t2a}, {reel(2), "tessal-tmp-2-cccccccccccc.wav"}}),
         {state::Old{}, state::Recoverable{t2b}, state::Old{}},
         {{t2a, true, std::nullopt, true}, {t2b, true, std::nullopt, false},
          {"tessal-tmp-2-cccccccccccc.wav", false, std::nullopt, true}},
         {}, Outcome::Partial},
        {"an empty file and no complete temporary", no_change,
         view_of({file("mg2.wav", ""), file("options.txt", "OS"), old1, file(t2a, "N2")}), staged({{reel(2), t2a}}),
         {state::Old{}, state::Emptied{}, state::Old{}}, {{t2a, false, std::nullopt, false}}, {},
         Outcome::AttentionNeeded},
        {"a missing file that was there", no_change, view_of({file("options.txt", "OS"), old1}), {},
         {state::Old{}, state::Changed{}, state::Old{}}, {}, {}, Outcome::ChangedDestination},
        {"bytes of another target or of an untouched slot file", no_change,
         view_of({file("mg1.wav", "O2"), file("mg2.wav", "U3"), file("options.txt", "zz"), old1}), {},
         {state::Changed{std::make_pair(2, d("O2")), reel(2)}, state::Changed{std::make_pair(2, d("U3")), reel(3)},
          state::Changed{std::make_pair(2, d("zz")), std::nullopt}},
         {}, {}, Outcome::ChangedDestination},
        {"a temporary sharing its cluster chain with the first such file", no_change,
         view_of({file("mg2.wav", "O2", 7), file("options.txt", "OS"), old1, file(t2a, "N2x", 7), plain("zzz", 0, 7),
                  file(t1a, "", 7), plain("aaa.bin", 5, 7)}),
         staged({{reel(2), t2a}, {reel(1), t1a}}),
         {state::Old{}, state::Old{}, state::Old{}},
         {{t1a, false, std::nullopt, false}, {t2a, true, "aaa.bin", false}}, {}, Outcome::AttentionNeeded},
        {"the entangled planned file", no_change,
         view_of({file("mg2.wav", "O2", 7), file("options.txt", "OS"), old1, file(t2a, "N2x", 7)}),
         staged({{reel(2), t2a}}), {state::Old{}, state::CrossLinked{t2a}, state::Old{}},
         {{t2a, true, "mg2.wav", false}}, {}, Outcome::AttentionNeeded},
        {"files nobody planned, look-alikes and sidecars", no_change,
         view_of({file("mg2.wav", "O2"), file("options.txt", "OS"), file("mg7.wav", "7"),
                  file("tessal-tmp-9-ffffffffffff.wav", "x"), file(t2a, "N2x")},
                 {"._mg3.wav", "._OPTIONS.TXT", "._" + t2a, "._notes.txt"}),
         staged({{reel(2), t2a}}), {state::Old{}, state::Old{}, state::Old{}}, {{t2a, true, std::nullopt, true}},
         {finding::ForeignLookalike{"tessal-tmp-9-ffffffffffff.wav"}, finding::UntouchedChanged{"mg3.wav", std::nullopt},
          finding::Appeared{"mg7.wav"}, finding::TargetSidecar{"._mg3.wav"}, finding::TargetSidecar{"._OPTIONS.TXT"}},
         Outcome::ChangedDestination, {"._" + t2a}},
        {"a look-alike alone leaves the outcome", no_change,
         view_of({file("mg2.wav", "O2"), file("options.txt", "OS"), old1, file("TESSAL-TMP-x", "x")}), {},
         {state::Old{}, state::Old{}, state::Old{}}, {}, {finding::ForeignLookalike{"TESSAL-TMP-x"}},
         Outcome::SafeToContinue},
        {"an untouched file with other bytes; options.txt appearing is no finding",
         [](WritePlan& p) { p.targets.pop_back(); }, view_of({file("mg2.wav", "O2"), file("mg3.wav", "U4"), file("options.txt", "new")}),
         {}, {state::Old{}, state::Old{}}, {}, {finding::UntouchedChanged{"mg3.wav", d("U4")}},
         Outcome::ChangedDestination},
        {"of names alike but for case, the last in byte order stands", no_change,
         view_of({file("MG2.WAV", "zz"), file("mg2.wav", "N2x"), file("options.txt", "NSx"), file("mg1.wav", "N1"), old1}),
         {}, {state::New{}, state::New{}, state::New{}}, {}, {}, Outcome::Verified},
    };
}

TEST(Reconcile, TheRulesOnHandBuiltViews) {
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.what);
        WritePlan plan = base_plan();
        // Each row gets a fresh base plan, so one row's change never reaches the next.
        row.change_plan(plan);
        // Facts come from the row's records alone; rows with no records own no temporaries, so any
        // tessal-tmp name there is a look-alike.
        const auto facts = journal::facts::Facts::of(row.records);
        const auto r = classify(plan, facts, row.view);
        std::vector<State> states;
        // States are collected in the reconciliation's order and each is checked to sit at its
        // plan target's index.
        for (std::size_t i = 0; i < r.targets.size(); ++i) {
            EXPECT_EQ(r.targets[i].target, plan.targets[i].target);
            states.push_back(r.targets[i].state);
        }
        EXPECT_EQ(states, row.states);
        std::vector<TempSummary> temps;
        for (const auto& t : r.temps) temps.push_back({t.name, t.complete, t.entangled, t.removable});
        EXPECT_EQ(temps, row.temps);
        EXPECT_EQ(r.findings, row.findings);
        EXPECT_EQ(r.outcome, row.outcome) << outcome::words(r.outcome);
        EXPECT_EQ(r.sidecars, row.sidecars);
    }
}

TEST(Reconcile, TemporaryReportsCarryTheirTargetAndSize) {
    // The temporary's upper-case name still matches its lower-case staging record, and its 2 bytes
    // "N2" differ from reel 2's planned "N2x", so it is incomplete.
    const auto r = classify(base_plan(), journal::facts::Facts::of(staged({{reel(2), t2a}})),
                            view_of({file("mg2.wav", "O2"), file("options.txt", "OS"), file("mg3.wav", "U3"),
                                     file("TESSAL-TMP-2-AAAAAAAAAAAA.WAV", "N2")}));
    ASSERT_EQ(r.temps.size(), 1u);
    EXPECT_EQ(r.temps[0].name, "TESSAL-TMP-2-AAAAAAAAAAAA.WAV");
    EXPECT_EQ(r.temps[0].target, reel(2));
    EXPECT_EQ(r.temps[0].size, 2u);
    EXPECT_FALSE(r.temps[0].complete);
}

TEST(Reconcile, DamagedAndWords) {
    // A damaged journal yields no targets, a single Damaged finding and AttentionNeeded.
    const auto r = outcome::Reconciliation::damaged("line 3: no checksum");
    EXPECT_TRUE(r.targets.empty());
    EXPECT_EQ(r.findings, std::vector<Finding>{finding::Damaged{"line 3: no checksum"}});
    EXPECT_EQ(r.outcome, Outcome::AttentionNeeded);
    const std::vector<std::string_view> words = {"verified", "safe to continue", "partial", "changed destination",
                                                 "attention needed"};
    // Outcome values are cast from 0 to 4 in the order of the words; only the first three allow
    // continuing.
    for (std::size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(outcome::words(static_cast<Outcome>(i)), words[i]);
        EXPECT_EQ(outcome::allows_continuing(static_cast<Outcome>(i)), i < 3);
    }
}

TEST(Reconcile, StatesCompareByTheirMembers) {
    EXPECT_EQ(State{state::Recoverable{"a"}}, State{state::Recoverable{"a"}});
    EXPECT_NE(State{state::Recoverable{"a"}}, State{state::Recoverable{"A"}});
    // Changed states with equal bytes but different likeness compare unequal.
    const State like_one = state::Changed{std::make_pair(1, d("x")), reel(1)};
    const State like_two = state::Changed{std::make_pair(1, d("x")), reel(2)};
    const State like_settings = state::Changed{std::nullopt, Target::settings()};
    EXPECT_NE(like_one, like_two);
    EXPECT_EQ(like_settings, (State{state::Changed{std::nullopt, Target::settings()}}));
}

}  // namespace
}  // namespace tessal_card::reconcile::classify::reconcile_classify_test
