// The step machine on a plain folder standing in for a card's root: the
// records, the stop points, the temporaries and the texts of every way a run
// ends. Real FAT32 cards are in engine_mounted_test.cpp.
#include "card/publish/engine.hpp"

#include "card/journal/testing/files.hpp"
#include "card/plan/compile.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include <sys/mount.h>

namespace tessal_card::publish::engine::engine_test {
namespace {

namespace fs = std::filesystem;
namespace event = journal::record::event;
namespace state = reconcile::outcome::state;
using plan::types::Expected;
using plan::types::TargetPlan;
using tessal_card::testing::read_file;
using tessal_card::testing::TempDir;
using tessal_card::testing::write_file;

// Dereferences the slot lookup without a check, so tests pass only slot numbers it accepts. The
// tests show that slot N's file on the card is named mgN.wav.
Target reel(std::uint8_t slot) { return Target::reel(*plan::slot::Slot::from_number(slot)); }
// The settings target. Its file on the card is options.txt, as add_settings and the checks on it
// show.
const Target settings = Target::settings();

// A card's root folder, renders beside it, a journals folder and a plan.
struct Scene {
    // This must be declared before card and renders, because their initializers read it and
    // members are initialized in declaration order.
    TempDir dir;
    fs::path card = dir / "card";
    fs::path renders = dir / "renders";
    WritePlan plan;
    // Held in an optional so that a test can put a store somewhere else with emplace before
    // calling make. The journal tmpfs test does this.
    std::optional<JournalStore> store;

    Scene() {
        fs::create_directories(card);
        fs::create_directories(renders);
        // The journals sit under the same temporary folder as the card folder, so they share its
        // device. The admission test relies on this to provoke the on-the-card refusal.
        store.emplace(*JournalStore::open(dir / "journals"));
        // Fixed card-set and volume values shared by every scene. The admission test alters the
        // digest's case to get a refusal.
        plan.card_set = {std::string(32, 'a'), 1, std::string(64, 'b')};
        plan.volume = {"0000-4D47-0001", 67108864};
    }

    void put(const std::string& name, const std::string& bytes) const { write_file(card / name, bytes); }
    std::string on_card(const std::string& name) const { return read_file(card / name); }
    // Uses symlink_status, so the name counts as present even when it is a directory or a link,
    // without following it.
    bool has(const std::string& name) const { return fs::exists(fs::symlink_status(card / name)); }

    // A reel rendered here for `slot`, replacing `old` on the card when given.
    TargetPlan& add_reel(std::uint8_t slot, const std::string& bytes, std::optional<std::string> old = std::nullopt) {
        // Renders live outside the card folder as r<slot>.wav. A test can overwrite one after
        // planning to change the source.
        const auto render = renders / ("r" + std::to_string(slot) + ".wav");
        write_file(render, bytes);
        TargetPlan t;
        t.target = reel(slot);
        // With old bytes, the card gets the old file and the plan records its size and hash as
        // consented Tessal output. Without them, expected stays at its default, which the
        // precondition records show as Expected::absent().
        if (old) {
            put(t.target.file_name(), *old);
            t.expected = Expected::of(old->size(), Sha256::of(*old));
            t.replaces = plan::types::Writer::Tessal;
        }
        // Reel content is a path to the render file. Settings content, by contrast, is inline hex
        // text.
        t.new_file = {bytes.size(), Sha256::of(bytes), plan::types::content::File{render.string()}};
        plan.targets.push_back(t);
        // The reference points into plan.targets, so the next add_reel or add_settings push_back
        // may invalidate it.
        return plan.targets.back();
    }

    TargetPlan& add_settings(const std::string& old, const std::string& bytes) {
        put("options.txt", old);
        TargetPlan t;
        t.target = settings;
        t.expected = Expected::of(old.size(), Sha256::of(old));
        t.replaces = plan::types::Writer::Tessal;
        // Stored as hex of the new bytes. One test replaces it with non-hex text to make the
        // temporary write fail.
        t.new_file = {bytes.size(), Sha256::of(bytes), plan::types::content::Bytes{plan::compile::to_hex(bytes)}};
        plan.targets.push_back(t);
        return plan.targets.back();
    }

    // Call this only after every add_* call, since the journal is created from the plan as it
    // stands. The hooks are held by the run, so they must outlive it. EXPECT is used instead of
    // ASSERT because a gtest ASSERT cannot sit in a function that returns a value.
    Run make(Hooks& hooks) const {
        auto journal = store->create(plan);
        EXPECT_TRUE(journal) << journal.error().text();
        // Run number 1. Every record the tests expect carries this 1.
        auto run = Run::make(*medium::CardRoot::open(card.string()), plan, std::move(*journal), 1, hooks, {});
        EXPECT_TRUE(run);
        return std::move(*run);
    }

    // Every target in state Old, in plan order. This is the input go() takes for a first run with
    // nothing on the card yet.
    TargetStates all_old() const {
        TargetStates states;
        for (const auto& t : plan.targets) states.emplace_back(t.target, state::Old{});
        return states;
    }

    std::vector<journal::record::Record> records() const {
        // Reads the journal back by the plan's id. On failure it returns no records, so tests fail
        // on their comparisons instead of dereferencing an error.
        auto read = journal::store::read_file(store->path_of(*plan.id()), *plan.id());
        EXPECT_TRUE(read) << read.error().text();
        return read ? read->records : std::vector<journal::record::Record>{};
    }
    std::vector<std::string> tags() const {
        std::vector<std::string> out;
        // One tag per record, in journal order, to compare with full_run or with literal lists.
        for (const auto& r : records()) out.emplace_back(journal::record::tag_of(r));
        return out;
    }

    std::vector<std::string> temporaries() const {
        std::vector<std::string> out;
        // Matches the marker anywhere in the name. Sidecars such as ._tessal-tmp-... therefore
        // count as temporaries too. Only the card's top level is listed.
        for (const auto& entry : fs::directory_iterator(card))
            if (entry.path().filename().string().find("tessal-tmp-") != std::string::npos)
                out.push_back(entry.path().filename().string());
        return out;
    }
};

// Remembers every stop point; answers true at the chosen one, and lets a
// test act on the card at any of them.
class Recorder final : public Hooks {
public:
    std::vector<StopPoint> seen;
    // With stop_at unset, the recorder never asks to stop.
    std::optional<std::size_t> stop_at;  // counted from 0
    // Runs before the stop decision, so a test can change the card even at the point where the run
    // is asked to stop.
    std::function<void(const StopPoint&)> meanwhile;

    bool at(const StopPoint& point) override {
        seen.push_back(point);
        if (meanwhile) meanwhile(point);
        // seen.size() - 1 is the index of the point just recorded, so stop_at = 3 makes the fourth
        // call, and only that call, return true.
        return stop_at && seen.size() - 1 == *stop_at;
    }
};

// The seven records each target in state Old adds to the journal, in this order.
const std::vector<std::string> seven = {"staging", "staged", "cleaned", "publishing", "published", "flushed", "read_back"};

// Tags of an uninterrupted run over `targets` Old targets. For example, full_run(2) is run,
// precondition, 14 per-target tags and written, 17 in all.
std::vector<std::string> full_run(std::size_t targets) {
    std::vector<std::string> out = {"run", "precondition"};
    for (std::size_t i = 0; i < targets; ++i) out.insert(out.end(), seven.begin(), seven.end());
    out.push_back("written");
    return out;
}

// Walks the Step enum by integer from StagingRecorded to ReadBackRecorded, so that range must stay
// contiguous. It holds 14 steps, matching the 14 offsets per target in the stop test, so two
// targets give 2 + 28 + 1 = 31 points.
std::vector<StopPoint> every_point(std::uint32_t run, const std::vector<Target>& targets) {
    std::vector<StopPoint> out = {{run, Step::RunRecorded, {}}, {run, Step::PreconditionRecorded, {}}};
    for (Target t : targets)
        for (int step = static_cast<int>(Step::StagingRecorded); step <= static_cast<int>(Step::ReadBackRecorded); ++step)
            out.push_back({run, static_cast<Step>(step), t});
    out.push_back({run, Step::WrittenRecorded, {}});
    return out;
}

TEST(PublishRun, ANewReelAndChangedSettingsAreJournalledStepByStep) {
    Scene s;
    // A length that is not a multiple of 1048576, so the copy ends partway into a unit of that
    // size.
    const std::string reel_bytes(3 * 1048576 + 11, 'r');
    s.add_reel(2, reel_bytes);
    s.add_settings("vsop 0\r\n", "vsop 1\r\n");
    s.put("mg1.wav", "an untouched reel");
    // Both the untouched line's hash and the file on the card must stay as planned, or the
    // precondition would stop the run.
    s.plan.lines = {plan::types::line::Untouched{"mg1.wav", Sha256::of(std::string_view("an untouched reel")), {}}};
    Recorder hooks;
    auto run = s.make(hooks);
    // Taken before go, because go consumes the run by rvalue.
    const Token token = run.token();
    auto receipt = std::move(run).go(s.all_old());
    ASSERT_TRUE(receipt) << receipt.error().text();

    EXPECT_EQ(receipt->plan, *s.plan.id());
    EXPECT_EQ(receipt->run, 1u);
    EXPECT_EQ(receipt->files, (std::vector<std::pair<Target, Sha256>>{{reel(2), Sha256::of(reel_bytes)},
                                                                       {settings, Sha256::of(std::string_view("vsop 1\r\n"))}}));
    EXPECT_TRUE(receipt->sidecars_removed.empty());
    EXPECT_TRUE(receipt->sidecars_found.empty());
    EXPECT_EQ(s.on_card("mg2.wav"), reel_bytes);
    EXPECT_EQ(s.on_card("options.txt"), "vsop 1\r\n");
    EXPECT_EQ(s.on_card("mg1.wav"), "an untouched reel");
    EXPECT_TRUE(s.temporaries().empty());
    EXPECT_EQ(hooks.seen, every_point(1, {reel(2), settings}));

    EXPECT_EQ(s.tags(), full_run(2));
    const auto records = s.records();
    EXPECT_EQ(records[0], journal::record::Record(event::Run{1, token}));
    EXPECT_EQ(records[1], journal::record::Record(event::Precondition{1, {}, {}}));
    // Reel temporaries are named tessal-tmp-<slot>-<token>.wav, and the settings one
    // tessal-tmp-options-<token>.txt.
    const std::string temp = "tessal-tmp-2-" + std::string(token.text()) + ".wav";
    EXPECT_EQ(temp_name(reel(2), token), temp);
    EXPECT_EQ(records[2], journal::record::Record(event::Staging{1, reel(2), temp}));
    EXPECT_EQ(records[3], journal::record::Record(event::Staged{1, reel(2), temp, reel_bytes.size(), Sha256::of(reel_bytes)}));
    EXPECT_EQ(records[4], journal::record::Record(event::Cleaned{1, reel(2), temp, false}));
    // The new reel, with no old file, is published Exclusive, while the settings, replacing
    // options.txt, use Replace at record 12. Records 2 to 8 belong to the reel and 9 to 15 to the
    // settings.
    EXPECT_EQ(records[5], journal::record::Record(event::Publishing{1, reel(2), temp, journal::record::Mode::Exclusive}));
    EXPECT_EQ(records[8], journal::record::Record(event::ReadBack{1, reel(2), Sha256::of(reel_bytes), true}));
    const std::string options_temp = "tessal-tmp-options-" + std::string(token.text()) + ".txt";
    EXPECT_EQ(records[12], journal::record::Record(event::Publishing{1, settings, options_temp, journal::record::Mode::Replace}));
    EXPECT_EQ(records.back(), journal::record::Record(event::Written{1}));
}

TEST(PublishRun, APlanWithNoTargets) {
    Scene s;
    Recorder hooks;
    // An empty plan and empty states still journal the run, the precondition and written.
    auto receipt = s.make(hooks).go({});
    ASSERT_TRUE(receipt) << receipt.error().text();
    EXPECT_TRUE(receipt->files.empty());
    EXPECT_EQ(s.tags(), (std::vector<std::string>{"run", "precondition", "written"}));
}

TEST(PublishRun, HooksThatAskToStopLeaveEverythingAsTheStepLeftIt) {
    // Each point of a two-target run, in turn.
    const auto points = every_point(1, {reel(1), settings});
    const auto all = full_run(2);
    // The records that each point follows.
    std::vector<std::size_t> records_at = {1, 2};
    for (int target = 0; target < 2; ++target) {
        // base counts the records before this target, and each offset says how many of its seven
        // records precede the point. For example, offsets 1,1,1 mean three points fire after
        // staging alone.
        const std::size_t base = 2 + 7 * target;
        for (std::size_t n : {1, 1, 1, 2, 2, 2, 3, 4, 4, 5, 5, 6, 6, 7}) records_at.push_back(base + n);
    }
    // WrittenRecorded fires after all 17 records.
    records_at.push_back(all.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(std::string(name(points[i].step)) + " " + (points[i].target ? points[i].target->file_name() : "-"));
        Scene s;
        s.add_reel(1, std::string(1000, 'a'));
        s.add_settings("old", "new");
        Recorder hooks;
        hooks.stop_at = i;
        auto receipt = s.make(hooks).go(s.all_old());
        ASSERT_FALSE(receipt);
        const auto* interrupted = receipt.error().as<error::Interrupted>();
        ASSERT_TRUE(interrupted);
        EXPECT_EQ(interrupted->at, points[i]);
        EXPECT_EQ(receipt.error().text(), "interrupted at " + std::string(name(points[i].step)));
        // An interrupted run adds no stopped record. The journal is exactly the prefix up to the
        // point.
        EXPECT_EQ(s.tags(), std::vector<std::string>(all.begin(), all.begin() + records_at[i]));
    }
}

TEST(PublishRun, ASourceThatChangedAfterPlanningLeavesNoTemporary) {
    // The render is one byte shorter, one byte longer, or the same length with other bytes. Each
    // case must be caught before publishing.
    for (const auto& changed : {std::string(999, 'a'), std::string(999, 'a') + "b", std::string(1000, 'b')}) {
        Scene s;
        s.add_reel(1, std::string(1000, 'a'));
        write_file(s.renders / "r1.wav", changed);
        // The NoHooks temporary lives until the end of the full expression, which includes go, so
        // it outlives the run.
        auto receipt = s.make(*std::make_unique<NoHooks>()).go(s.all_old());
        ASSERT_FALSE(receipt);
        EXPECT_EQ(receipt.error().text(), "the source of mg1.wav changed");
        // The temporary is removed under removing and removed records before stopped, so no
        // temporary is left and no final file appears.
        EXPECT_EQ(s.tags(), (std::vector<std::string>{"run", "precondition", "staging", "removing", "removed", "stopped"}));
        EXPECT_EQ(s.records().back(), journal::record::Record(event::Stopped{1, "the source of mg1.wav changed"}));
        EXPECT_TRUE(s.temporaries().empty());
        EXPECT_FALSE(s.has("mg1.wav"));
    }
}

TEST(PublishRun, AFileHoldingTheTemporarysNameIsLeftAlone) {
    Scene s;
    s.add_reel(1, "planned");
    NoHooks hooks;
    auto run = s.make(hooks);
    // The temporary's name depends only on the target and the run's token, so the test can take it
    // before go starts.
    const std::string temp = temp_name(reel(1), run.token());
    s.put(temp, "someone else's");
    auto receipt = std::move(run).go(s.all_old());
    ASSERT_FALSE(receipt);
    EXPECT_EQ(receipt.error().text(),
              "another file already has the name Tessal chose for mg1.wav's temp (" + temp + "); it is left alone");
    // name_taken follows staging directly. The other file is neither overwritten nor removed.
    EXPECT_EQ(s.tags(), (std::vector<std::string>{"run", "precondition", "staging", "name_taken", "stopped"}));
    EXPECT_EQ(s.on_card(temp), "someone else's");
    EXPECT_FALSE(s.has("mg1.wav"));
}

TEST(PublishRun, SidecarsOfTemporariesGoAndThoseOfFinalFilesStay) {
    Scene s;
    // Reel 1 replaces an old file, so its final name exists and its sidecar belongs to a final
    // file.
    s.add_reel(1, "one", "old one");
    s.add_reel(2, "two");
    s.put("._mg1.wav", "finder");
    NoHooks hooks;
    auto run = s.make(hooks);
    const std::string temp = temp_name(reel(2), run.token());
    s.put("._" + temp, "finder");
    auto receipt = std::move(run).go(s.all_old());
    ASSERT_TRUE(receipt) << receipt.error().text();
    EXPECT_EQ(receipt->sidecars_removed, std::vector<std::string>{"._" + temp});
    EXPECT_EQ(receipt->sidecars_found, std::vector<std::string>{"._mg1.wav"});
    EXPECT_FALSE(s.has("._" + temp));
    EXPECT_EQ(s.on_card("._mg1.wav"), "finder");
    // Reel 1 fills records 2 to 8, so record 11 is reel 2's cleaned, now marked true for the
    // sidecar it removed.
    EXPECT_EQ(s.records()[11], journal::record::Record(event::Cleaned{1, reel(2), temp, true}));
}

TEST(PublishRun, TheCardComparedWithThePlanBeforeAnythingIsWritten) {
    Scene s;
    s.add_reel(2, "new two", "old two");
    s.plan.lines = {plan::types::line::Untouched{"mg3.wav", Sha256::of(std::string_view("three")), {}},
                    plan::types::line::Untouched{"options.txt", Sha256::of(std::string_view("options")), {}}};
    s.put("mg2.wav", "two changed");
    s.put("mg3.wav", "three changed");
    // An upper-case slot name not in the plan is still reported. notes.txt, not a slot file, is
    // ignored.
    s.put("MG9.WAV", "nine appeared");
    s.put("notes.txt", "not a slot file");
    auto receipt = s.make(*std::make_unique<NoHooks>()).go(s.all_old());
    ASSERT_FALSE(receipt);
    // The message lists targets first, then planned lines, then unplanned slot files.
    EXPECT_EQ(receipt.error().text(), "the card changed since the plan was made: mg2.wav, mg3.wav, options.txt, MG9.WAV");
    EXPECT_EQ(s.tags(), (std::vector<std::string>{"run", "precondition", "stopped"}));
    const auto sha = [](std::string_view text) { return Sha256::of(text); };
    // Each mismatch keeps expected and actual. nullopt marks a planned file that is missing
    // (options.txt) or an unplanned one that appeared (MG9.WAV).
    EXPECT_EQ(s.records()[1],
              journal::record::Record(event::Precondition{
                  1,
                  {{reel(2), Expected::of(7, sha("old two")), Expected::of(11, sha("two changed"))}},
                  {{"mg3.wav", sha("three"), sha("three changed")},
                   {"options.txt", sha("options"), std::nullopt},
                   {"MG9.WAV", std::nullopt, sha("nine appeared")}}}));
    EXPECT_EQ(s.on_card("mg2.wav"), "two changed");
    EXPECT_TRUE(s.temporaries().empty());
}

TEST(PublishRun, AFinalNameThatChangesWhileTheTemporaryIsMade) {
    Scene s;
    s.add_reel(1, "planned");
    Recorder hooks;
    // Fills the final name after the temporary is made but before publishing, which the engine
    // checks again with a second precondition record.
    hooks.meanwhile = [&](const StopPoint& p) {
        if (p.step == Step::CleanedRecorded) s.put("mg1.wav", "another writer");
    };
    auto receipt = s.make(hooks).go(s.all_old());
    ASSERT_FALSE(receipt);
    EXPECT_EQ(receipt.error().text(), "the card changed since the plan was made: mg1.wav");
    // The second precondition is followed by removing the temporary. The other writer's file stays
    // untouched.
    EXPECT_EQ(s.tags(), (std::vector<std::string>{"run", "precondition", "staging", "staged", "cleaned", "precondition",
                                                  "removing", "removed", "stopped"}));
    EXPECT_EQ(s.records()[5],
              journal::record::Record(event::Precondition{
                  1, {{reel(1), Expected::absent(), Expected::of(14, Sha256::of(std::string_view("another writer")))}}, {}}));
    EXPECT_EQ(s.on_card("mg1.wav"), "another writer");
    EXPECT_TRUE(s.temporaries().empty());
}

TEST(PublishRun, AFinalNameThatAppearsJustBeforeTheExclusiveRename) {
    Scene s;
    s.add_reel(1, "planned");
    Recorder hooks;
    // Fills the name after the last precondition check, so only the exclusive rename itself can
    // notice.
    hooks.meanwhile = [&](const StopPoint& p) {
        if (p.step == Step::PublishingRecorded) s.put("mg1.wav", "another writer");
    };
    auto run = s.make(hooks);
    const std::string temp = temp_name(reel(1), run.token());
    auto receipt = std::move(run).go(s.all_old());
    ASSERT_FALSE(receipt);
    EXPECT_EQ(receipt.error().text(), "mg1.wav appeared on the card");
    EXPECT_EQ(s.tags().back(), "stopped");
    EXPECT_EQ(s.on_card("mg1.wav"), "another writer");
    // The temporary is not removed on this path and still holds the planned bytes.
    EXPECT_EQ(s.on_card(temp), "planned");
}

TEST(PublishRun, AFailedRenameAndAFileThatReadsBackOtherwise) {
    Scene s;
    s.add_reel(1, "planned", "old");
    Recorder hooks;
    hooks.meanwhile = [&](const StopPoint& p) {
        // Swapping the old file for a directory makes the rename at step Renamed fail. The error
        // text is the step name followed by the OS text.
        if (p.step == Step::PublishingRecorded) {
            fs::remove(s.card / "mg1.wav");
            fs::create_directories(s.card / "mg1.wav" / "inside");
        }
    };
    auto receipt = s.make(hooks).go(s.all_old());
    ASSERT_FALSE(receipt);
    EXPECT_EQ(receipt.error().text(), "Renamed: Is a directory (os error 21)");
    EXPECT_EQ(s.records().back(), journal::record::Record(event::Stopped{1, "Renamed: Is a directory (os error 21)"}));

    Scene t;
    t.add_reel(1, "planned");
    Recorder changing;
    changing.meanwhile = [&](const StopPoint& p) {
        // Replaces the published file after the flush, so the read-back hash differs from the
        // plan.
        if (p.step == Step::FlushedRecorded) {
            fs::remove(t.card / "mg1.wav");
            t.put("mg1.wav", "changed");
        }
    };
    auto back = t.make(changing).go(t.all_old());
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().text(), "mg1.wav read back with other bytes");
    const auto records = t.records();
    // The read_back record keeps the hash it read and false, and one more record follows it.
    EXPECT_EQ(records[records.size() - 2],
              journal::record::Record(event::ReadBack{1, reel(1), Sha256::of(std::string_view("changed")), false}));
}

TEST(PublishRun, SettingsBytesThatAreNotHexLeaveTheEmptyTemporary) {
    Scene s;
    s.add_settings("old", "new");
    // Non-hex content fails only when the temporary is written, after the empty temporary was
    // created at staging.
    s.plan.targets[0].new_file.content = plan::types::content::Bytes{"zz"};
    NoHooks hooks;
    auto run = s.make(hooks);
    const std::string temp = temp_name(settings, run.token());
    auto receipt = std::move(run).go(s.all_old());
    ASSERT_FALSE(receipt);
    EXPECT_EQ(receipt.error().text(), "TempWritten: the plan's settings bytes are not hex");
    // No removing record follows, so the empty temporary stays on the card.
    EXPECT_EQ(s.tags(), (std::vector<std::string>{"run", "precondition", "staging", "stopped"}));
    EXPECT_EQ(s.on_card(temp), "");
}

TEST(PublishRun, EachStateIsCarriedThroughTheStepsItLacks) {
    Scene s;
    s.add_reel(1, "one");
    s.add_reel(2, "two");
    s.add_reel(3, "three", "old three");
    s.put("mg1.wav", "one");                // new already
    // A complete temporary left by an earlier run, under another token.
    s.put("tessal-tmp-2-0123456789ab.wav", "two");  // a complete temporary of an earlier run
    Recorder hooks;
    auto receipt = s.make(hooks).go({{reel(1), state::New{}},
                                     {reel(2), state::Recoverable{"tessal-tmp-2-0123456789ab.wav"}},
                                     {reel(3), state::Old{}}});
    ASSERT_TRUE(receipt) << receipt.error().text();
    // A New target adds only read_back, a Recoverable one starts at publishing with its old
    // temporary, and an Old one takes all seven records.
    EXPECT_EQ(s.tags(), (std::vector<std::string>{"run", "precondition", "read_back", "publishing", "published", "flushed",
                                                  "read_back", "staging", "staged", "cleaned", "publishing", "published",
                                                  "flushed", "read_back", "written"}));
    EXPECT_EQ(s.on_card("mg2.wav"), "two");
    EXPECT_EQ(s.on_card("mg3.wav"), "three");
    EXPECT_TRUE(s.temporaries().empty());
    EXPECT_EQ(s.records()[3], journal::record::Record(event::Publishing{1, reel(2), "tessal-tmp-2-0123456789ab.wav",
                                                                        journal::record::Mode::Exclusive}));

    // These states are refused after the precondition, before any target step.
    for (const auto& grave : {State{state::CrossLinked{"t"}}, State{state::Emptied{}}, State{state::Changed{}}}) {
        Scene g;
        g.add_reel(1, "one");
        auto refused = g.make(*std::make_unique<NoHooks>()).go({{reel(1), grave}});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "the write cannot continue: attention needed");
        EXPECT_EQ(g.tags(), (std::vector<std::string>{"run", "precondition", "stopped"}));
    }
}

TEST(PublishRun, ARecoverableTargetWhoseNameFilledMeanwhileKeepsItsTemporary) {
    Scene s;
    s.add_reel(2, "two");
    s.put("tessal-tmp-2-0123456789ab.wav", "two");
    Recorder hooks;
    hooks.meanwhile = [&](const StopPoint& p) {
        // Fills the name right after the first precondition. The Recoverable target's own check
        // before publishing then records a second precondition and stops.
        if (p.step == Step::PreconditionRecorded) s.put("mg2.wav", "someone's");
    };
    auto receipt = s.make(hooks).go({{reel(2), state::Recoverable{"tessal-tmp-2-0123456789ab.wav"}}});
    ASSERT_FALSE(receipt);
    EXPECT_EQ(receipt.error().text(), "the card changed since the plan was made: mg2.wav");
    EXPECT_EQ(s.tags(), (std::vector<std::string>{"run", "precondition", "precondition", "stopped"}));
    // The recoverable temporary is kept, since it is still the only copy of the new bytes.
    EXPECT_EQ(s.on_card("tessal-tmp-2-0123456789ab.wav"), "two");
}

TEST(PublishResume, ATemporarySharingItsFileSerialWithAnotherFileIsNotRemoved) {
    // FAT cards served in user space show no shared cluster chains; hard
    // links on this computer's disk stand in for them.
    Scene s;
    s.put("tessal-tmp-5-0123456789ab.wav", "bytes");
    fs::create_hard_link(s.card / "tessal-tmp-5-0123456789ab.wav", s.card / "mg5.wav");
    s.put("tessal-tmp-6-0123456789ab.wav", "");
    fs::create_hard_link(s.card / "tessal-tmp-6-0123456789ab.wav", s.card / "mg6.wav");
    s.put("tessal-tmp-7-0123456789ab.wav", "alone");
    auto root = medium::CardRoot::open(s.card.string());
    ASSERT_TRUE(root);
    // Queried in upper case and still found, so the root's name lookup ignores case. A hard-linked
    // file with content counts as sharing.
    EXPECT_EQ(detail::shares_clusters(*root, "TESSAL-TMP-5-0123456789AB.WAV").value(), true);
    EXPECT_EQ(detail::shares_clusters(*root, "tessal-tmp-6-0123456789ab.wav").value(), false);  // empty files share nothing
    EXPECT_EQ(detail::shares_clusters(*root, "tessal-tmp-7-0123456789ab.wav").value(), false);
    // A name that does not exist yields false, not an error.
    EXPECT_EQ(detail::shares_clusters(*root, "tessal-tmp-8-0123456789ab.wav").value(), false);
}

TEST(PublishAdmission, ChecksThatNeedNoCard) {
    Scene s;
    s.add_reel(1, "one");
    s.add_settings("old", "new");
    auto refused = [&](const WritePlan& plan, const JournalStore& store) {
        auto admitted = admit(s.card.string(), plan, store);
        EXPECT_FALSE(admitted);
        return admitted ? std::string() : admitted.error().text();
    };

    // Reordered targets, a repeated target, a changed digest and an unknown schema are each
    // refused with the same text.
    auto reversed = s.plan;
    std::swap(reversed.targets[0], reversed.targets[1]);
    auto twice = s.plan;
    twice.targets[1] = twice.targets[0];
    auto digest = s.plan;
    digest.card_set.digest = std::string(64, 'B');
    auto schema = s.plan;
    schema.schema = 2;
    for (const auto* plan : {&reversed, &twice, &digest, &schema})
        EXPECT_EQ(refused(*plan, *s.store), "the plan is not one this build writes");

    auto unconsented = s.plan;
    // Inserts a copy of the first target renamed to reel 2, giving reel 1, reel 2 and settings.
    // The last two are then marked as replacing files not written by Tessal.
    unconsented.targets.insert(unconsented.targets.begin() + 1, s.plan.targets[0]);
    unconsented.targets[1].target = reel(2);
    for (auto* t : {&unconsented.targets[1], &unconsented.targets[2]}) {
        t->expected = Expected::of(1, Sha256::of(std::string_view("x")));
        t->replaces = plan::types::Writer::NotTessal;
    }
    EXPECT_EQ(refused(unconsented, *s.store),
              "the plan replaces files Tessal did not write, without agreement: mg2.wav, options.txt");

    // The journals must lie on another device than the card: the folder that
    // stands in for the card here shares one with them.
    EXPECT_NE(refused(s.plan, *s.store).find("is on the card being written; it must be on the Mac"), std::string::npos);
    // With them elsewhere, a folder that is no volume's root is refused as such.
    std::string elsewhere = "/dev/shm/tessal-journals-XXXXXX";
    // /dev/shm gives a journals folder on another device, so the next refusal comes from the card
    // folder itself.
    ASSERT_NE(::mkdtemp(elsewhere.data()), nullptr);
    auto off_card = JournalStore::open(elsewhere);
    ASSERT_TRUE(off_card);
    EXPECT_NE(refused(s.plan, *off_card).find("not the root of a volume"), std::string::npos) << refused(s.plan, *off_card);
    fs::remove_all(elsewhere);
    // None of the refusals created a journal file for the plan.
    EXPECT_FALSE(fs::exists(s.store->path_of(*s.plan.id())));
}

TEST(PublishRun, AJournalThatCannotTakeARecordEndsTheRunThere) {
    // A small folder of its own for the journals, filled up mid-run. The
    // journal's last page may still take a few records; the first that needs
    // more ends the run, with nothing done to the card after the step before.
    Scene s;
    const fs::path small = s.dir / "small";
    fs::create_directories(small);
    // Needs the right to mount. Otherwise the test is skipped.
    if (::mount("tessal-journals", small.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
    // Declared after the scene, so it is destroyed first and unmounts before the scene's folder is
    // removed.
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    // Replaced before the targets are added and make is called, so the run's journal lives on the
    // small tmpfs.
    s.store.emplace(*JournalStore::open(small / "journals"));
    s.add_reel(1, "one");
    s.add_reel(2, "two");
    s.add_reel(3, "three");
    Recorder hooks;
    std::map<std::string, std::string> card_then;
    bool full = false;
    hooks.meanwhile = [&](const StopPoint& p) {
        // Fills the tmpfs once, at the first staging point, by writing blocks until a write fails.
        if (!full && p.step == Step::StagingRecorded) {
            std::ofstream filler(small / "filler", std::ios::binary);
            const std::string block(4096, 'f');
            while (filler.write(block.data(), block.size())) {
            }
            full = true;
        }
        card_then.clear();
        // The card is snapshotted at every point, so card_then holds its state at the last point
        // the run reached.
        for (const auto& e : fs::directory_iterator(s.card)) card_then[e.path().filename().string()] = read_file(e.path());
    };
    auto receipt = s.make(hooks).go(s.all_old());
    ASSERT_FALSE(receipt);
    ASSERT_TRUE(receipt.error().as<error::JournalFailed>()) << receipt.error().text();
    EXPECT_NE(receipt.error().text().find("No space left on device (os error 28)"), std::string::npos);
    std::map<std::string, std::string> card_now;
    for (const auto& e : fs::directory_iterator(s.card)) card_now[e.path().filename().string()] = read_file(e.path());
    // Nothing on the card changed after the last point reached before the journal failed.
    EXPECT_EQ(card_now, card_then);
    fs::remove(small / "filler");
    const auto tags = s.tags();
    // The stopped record cannot be written either, so the journal just ends.
    EXPECT_NE(tags.back(), "stopped");
    EXPECT_LT(tags.size(), full_run(3).size());
}

TEST(PublishRun, AFullCardStopsTheCopy) {
    Scene s;
    // Mounts the card folder itself as a 64k tmpfs, too small for the 200000-byte reel.
    if (::mount("tessal-card", s.card.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{s.card};
    s.put("notes.txt", "left alone");
    s.add_reel(1, std::string(200000, 'r'));
    NoHooks hooks;
    auto run = s.make(hooks);
    const std::string temp = temp_name(reel(1), run.token());
    auto receipt = std::move(run).go(s.all_old());
    ASSERT_FALSE(receipt);
    EXPECT_EQ(receipt.error().text(), "TempWritten: No space left on device (os error 28)");
    EXPECT_EQ(s.records().back(), journal::record::Record(event::Stopped{1, receipt.error().text()}));
    // The temporary stays after the failed copy. Its name is in the journal's staging record.
    EXPECT_TRUE(s.has(temp));  // the journal owns it
    EXPECT_EQ(s.on_card("notes.txt"), "left alone");
    EXPECT_FALSE(s.has("mg1.wav"));
}

TEST(PublishError, TextsOfTheFailuresWithoutASentenceOfTheirOwn) {
    EXPECT_EQ((PublishError{error::OtherCard{"0000-4D47-0002", 1048576}}).text(),
              "the mounted card (0000-4D47-0002, 1048576 bytes) is not the plan's");
    EXPECT_EQ((PublishError{error::StartedBefore{}}).text(), "this plan was started before; reconcile the card, then continue");
    EXPECT_EQ((PublishError{error::NeverStarted{}}).text(), "this plan was never started; there is nothing to continue");
    EXPECT_EQ((PublishError{error::NotDirect{"the volume is mounted read-only"}}).text(),
              "Tessal does not write this volume directly: the volume is mounted read-only");
    EXPECT_EQ((PublishError{error::Io{tessal_platform::IoError::from_errno(5), {3, Step::Renamed, reel(1)}}}).text(),
              "Renamed: Input/output error (os error 5)");
    std::vector<std::string> names;
    // Step names come by enum index from 0 to step_count. Index 10 is Renamed.
    for (std::size_t i = 0; i < step_count; ++i) names.emplace_back(name(static_cast<Step>(i)));
    EXPECT_EQ(names.front(), "RunRecorded");
    EXPECT_EQ(names[10], "Renamed");
    EXPECT_EQ(names.back(), "WrittenRecorded");
}

}  // namespace
}  // namespace tessal_card::publish::engine::engine_test
