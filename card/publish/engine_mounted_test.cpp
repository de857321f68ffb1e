// The engine on real FAT32 cards served through FUSE: a whole plan checked
// with sha256sum and fsck.vfat, admission against the mounted volume, and
// resumption after runs stopped at chosen steps.
#include "card/publish/engine.hpp"

#include "card/publish/testing/cards.hpp"

#include <gtest/gtest.h>

namespace tessal_card::publish::engine::engine_mounted_test {
namespace {

namespace fs = std::filesystem;
namespace event = journal::record::event;
using namespace publish::testing;
using journal::record::Record;

// Dereferences the result of Slot::from_number without a check, so callers must pass a number it
// accepts; these tests pass only 2.
Target reel(std::uint8_t slot) { return Target::reel(*plan::slot::Slot::from_number(slot)); }

// Keeps the order of the records, so a whole journal can be compared with one list of tags such as
// {"run", "precondition", ...}.
std::vector<std::string> tags_of(const std::vector<Record>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.emplace_back(journal::record::tag_of(r));
    return out;
}

// Stops the run at the first point of this step (for this target, when given).
class StopAt final : public Hooks {
public:
    // An empty target matches a point of the step for any target, or for none.
    StopAt(Step step, std::optional<Target> target) : step_(step), target_(target) {}
    // Every point offered is kept in `seen`. The hook answers true at each point that matches, and
    // the engine turns the first true answer into an Interrupted error at that point.
    bool at(const StopPoint& point) override {
        seen.push_back(point);
        return point.step == step_ && (!target_ || point.target == target_);
    }
    // Holds every point the run reached, including the one that stopped it.
    std::vector<StopPoint> seen;

private:
    Step step_;
    std::optional<Target> target_;
};

// A card in a folder of the test's own, an old reel in slot 1, settings, and
// a note; a plan that adds slot 2 and changes one setting.
struct Scene {
    // Declared first, so it is destroyed last: the card, plan and journal store, which all live
    // under this folder, go before it does.
    TempDir dir;
    // mg1.wav is the old reel with 200000 bytes from seed 1; options.txt holds the settings the
    // plan changes; notes.txt is outside the plan and must keep its bytes.
    Files files = {{"mg1.wav", random_bytes(200000, 1)},
                   {"options.txt", tessal_card::testing::options_file},
                   {"notes.txt", "left alone"}};
    // Stays empty when the card cannot be made, which is why every test asserts it before it uses
    // the scene.
    std::optional<TestCard> card;
    WritePlan plan;
    std::optional<JournalStore> store;

    // The process id appended to the name keeps the volumes of test processes running side by side
    // apart.
    explicit Scene(std::string name) {
        auto made = TestCard::make(dir.path(), files, unique_serial(), name + std::to_string(::getpid()));
        // A constructor cannot end the test, so a failure is only recorded here and the test's own
        // ASSERT_TRUE(s.card) stops it.
        EXPECT_TRUE(made) << made.error();
        if (!made) return;
        card.emplace(std::move(*made));
        // The plan adds a reel in slot 2 with 300000 bytes from seed 2 and sets "vsop" to "1",
        // which gives it two targets: reel 2, which is absent now, and the settings file.
        plan = plan_for(card->mount(), files, dir / "renders", {{{2, random_bytes(300000, 2)}}, {{"vsop", "1"}}, {}});
        store.emplace(*JournalStore::open(dir / "journals"));
    }
    const std::string& mount() const { return card->mount(); }
    std::vector<Record> records() const {
        // The journal is found through the plan's id. A read failure is reported and yields no
        // records, so comparisons with it then fail instead of crashing.
        auto read = journal::store::read_file(store->path_of(*plan.id()), *plan.id());
        EXPECT_TRUE(read) << read.error().text();
        return read ? read->records : std::vector<Record>{};
    }
    // A finished run must leave no name containing "tessal-tmp-" on the card.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> out;
        for (const auto& [name, bytes] : files_at(mount()))
            if (name.find("tessal-tmp-") != std::string::npos)
                out.push_back(name);
        return out;
    }
    // The card holds the plan: every target's new bytes, and the rest as made.
    void holds_the_plan() const {
        const auto now = files_at(mount());
        // Each target must hash to its planned new bytes; the reel and the note outside the plan
        // must be byte-for-byte as made, and no temporary may remain.
        for (const auto& target : plan.targets)
            EXPECT_EQ(Sha256::of(read_file(fs::path(mount()) / target.target.file_name())), target.new_file.sha256)
                << target.target.file_name();
        EXPECT_EQ(read_file(fs::path(mount()) / "mg1.wav"), files.at("mg1.wav"));
        EXPECT_EQ(read_file(fs::path(mount()) / "notes.txt"), files.at("notes.txt"));
        EXPECT_TRUE(temporaries().empty());
    }
};

// These are the journal tags one target gets when it passes through every step, in the order
// Run::stage, Run::publish_from and Run::read_back append them.
const std::vector<std::string> seven = {"staging", "staged", "cleaned", "publishing", "published", "flushed", "read_back"};

TEST(PublishOnACard, ANewReelAndChangedSettingsOnAGibibyteCardInTheVolumesFolder) {
    TempDir dir;
    const std::string image = (dir / "card.img").string();
    // The card image is 1024 MiB, a gibibyte.
    ASSERT_TRUE(tessal_testing::make_card_image(image, {.serial = unique_serial(), .mib = 1024}));
    const Files files = {{"mg1.wav", random_bytes(400000, 3)}, {"options.txt", tessal_card::testing::options_file},
                         {"notes.txt", "left alone"}};
    for (const auto& [name, bytes] : files) ASSERT_TRUE(tessal_testing::put_file(image, name, bytes));
    auto card = tessal_testing::AttachedCard::attach(image, {.name = "PUBLISH" + std::to_string(::getpid())});
    ASSERT_TRUE(card) << card.error();
    // The card must be mounted in the volumes folder, as the test's name requires.
    ASSERT_TRUE(card->mount_path().starts_with("/Volumes/"));
    // The new reel has 1048576 + 5 bytes, one more than a full 1 MiB copy chunk plus five. The
    // copy therefore reads one whole chunk, then a 5-byte rest, then the end.
    const auto plan = plan_for(card->mount_path(), files, dir / "renders", {{{2, random_bytes(1048576 + 5, 4)}}, {{"vsop", "1"}}, {}});
    ASSERT_EQ(plan.targets.size(), 2u);
    // The first target is the new reel, which has no file yet; the second is the settings file,
    // which is present.
    ASSERT_FALSE(plan.targets[0].expected.present);
    ASSERT_TRUE(plan.targets[1].expected.present);
    auto store = JournalStore::open(dir / "journals");
    ASSERT_TRUE(store);

    NoHooks hooks;
    auto receipt = publish(card->mount_path(), plan, *store, hooks);
    ASSERT_TRUE(receipt) << receipt.error().text();
    EXPECT_EQ(receipt->files.size(), 2u);

    auto read = journal::store::read_file(store->path_of(*plan.id()), *plan.id());
    ASSERT_TRUE(read);
    // There are 2 + 7 + 7 + 1 = 17 tags: the run and its precondition, seven for each of the two
    // targets, and the closing "written".
    std::vector<std::string> expected = {"run", "precondition"};
    for (int i = 0; i < 2; ++i) expected.insert(expected.end(), seven.begin(), seven.end());
    expected.push_back("written");
    EXPECT_EQ(tags_of(read->records), expected);
    // Index 5 is the first target's "publishing" (0 run, 1 precondition, 2–4 staged and cleaned),
    // which is exclusive because no reel was there. Index 12 is the second target's (9 + 3), which
    // replaces the settings file.
    EXPECT_EQ(std::get<event::Publishing>(read->records[5]).mode, journal::record::Mode::Exclusive);
    EXPECT_EQ(std::get<event::Publishing>(read->records[12]).mode, journal::record::Mode::Replace);

    for (const auto& target : plan.targets)
        EXPECT_EQ(sha256sum(card->mount_path() + "/" + target.target.file_name()), target.new_file.sha256.to_hex());
    const auto now = files_at(card->mount_path());
    for (const auto& [name, bytes] : now) EXPECT_EQ(name.find("tessal-tmp-"), std::string::npos) << name;
    EXPECT_EQ(read_file(card->mount_path() + "/mg1.wav"), files.at("mg1.wav"));
    EXPECT_EQ(read_file(card->mount_path() + "/notes.txt"), files.at("notes.txt"));

    // The image is detached before fsck, so the checker sees the volume as the engine left it and
    // no mount is writing to it; status 0 means no faults were found.
    card->detach();
    const auto checked = fsck(image);
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

TEST(PublishOnACard, AdmissionLooksAtTheMountedVolume) {
    Scene s("ADMIT");
    ASSERT_TRUE(s.card);
    NoHooks hooks;
    auto other = s.plan;
    // The plan now names a volume that the mounted card is not, so admission must refuse it before
    // anything is journalled.
    other.volume.uuid = "0000-0000";
    auto refused = publish(s.mount(), other, *s.store, hooks);
    ASSERT_FALSE(refused);
    auto volume = volume::probe::inspect(s.mount(), std::chrono::seconds(15));
    ASSERT_TRUE(volume);
    // The refusal text names the mounted card's UUID and size. These equal s.plan's values, as the
    // next check against the probed volume shows.
    EXPECT_EQ(refused.error().text(), "the mounted card (" + s.plan.volume.uuid + ", " +
                                          std::to_string(s.plan.volume.media_bytes) + " bytes) is not the plan's");
    EXPECT_EQ(s.plan.volume.uuid, volume->uuid);

    // After one complete run, the same plan is refused, and the card listing stays as that run
    // left it.
    ASSERT_TRUE(publish(s.mount(), s.plan, *s.store, hooks));
    const auto written = files_at(s.mount());
    auto twice = publish(s.mount(), s.plan, *s.store, hooks);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().text(), "this plan was started before; reconcile the card, then continue");
    EXPECT_EQ(files_at(s.mount()), written);

    // Mounted read-only: nothing is journalled.
    auto fresh = s.plan;
    // A new revision gives the plan a new id. That makes the check that no journal file exists
    // mean something, since the first plan's journal already exists.
    fresh.card_set.revision = 2;
    // The same device is remounted read-only at the same mount point, so the plan's mount path
    // still reaches it.
    ASSERT_TRUE(tessal_testing::diskutil({"unmount", s.card->device()}).status == 0);
    ASSERT_TRUE(tessal_testing::diskutil({"mount", "readOnly", "-mountPoint", s.mount(), s.card->device()}).status == 0);
    auto read_only = publish(s.mount(), fresh, *s.store, hooks);
    ASSERT_FALSE(read_only);
    EXPECT_EQ(read_only.error().text(), "Tessal does not write this volume directly: the volume is mounted read-only");
    EXPECT_FALSE(fs::exists(s.store->path_of(*fresh.id())));
}

TEST(PublishOnACard, AFat16CardIsNotWrittenDirectly) {
    TempDir dir;
    const std::string image = (dir / "fat16.img").string();
    ASSERT_TRUE(tessal_testing::make_card_image(image, {.serial = unique_serial(), .fat = 16}));
    auto card = tessal_testing::AttachedCard::attach(image, {.name = "FAT16" + std::to_string(::getpid())});
    ASSERT_TRUE(card) << card.error();
    fs::create_directories(dir / "volume");
    // The volume is moved out of the volumes folder into the test's own folder before admission
    // looks at it.
    ASSERT_TRUE(card->move_to((dir / "volume").string()));
    auto store = JournalStore::open(dir / "journals");
    WritePlan plan;
    // Only the card set is filled in; the FAT16 volume must be refused as NotDirect whatever the
    // targets are.
    plan.card_set = {std::string(32, 'a'), 1, std::string(64, 'b')};
    NoHooks hooks;
    auto refused = publish(card->mount_path(), plan, *store, hooks);
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.error().as<error::NotDirect>());
    EXPECT_TRUE(refused.error().text().starts_with("Tessal does not write this volume directly: ")) << refused.error().text();
}

TEST(PublishOnACard, ResumingAPlanThatWasNeverStarted) {
    Scene s("NEVER");
    ASSERT_TRUE(s.card);
    NoHooks hooks;
    // There is no journal for this plan, so resume must refuse, and the card must keep exactly its
    // three files.
    auto resumed = resume(s.mount(), s.plan, *s.store, hooks);
    ASSERT_FALSE(resumed);
    EXPECT_EQ(resumed.error().text(), "this plan was never started; there is nothing to continue");
    EXPECT_EQ(files_at(s.mount()).size(), s.files.size());
}

TEST(PublishOnACard, ARunStoppedBeforeAnyTemporaryStartsAfreshWithANewToken) {
    Scene s("AFRESH");
    ASSERT_TRUE(s.card);
    // The stop comes once the precondition is recorded, before any temporary exists.
    StopAt first(Step::PreconditionRecorded, std::nullopt);
    ASSERT_TRUE(publish(s.mount(), s.plan, *s.store, first).error().as<error::Interrupted>());
    NoHooks hooks;
    auto receipt = resume(s.mount(), s.plan, *s.store, hooks);
    ASSERT_TRUE(receipt) << receipt.error().text();
    // Run 1 was interrupted, so the resumed run is number 2.
    EXPECT_EQ(receipt->run, 2u);
    const auto records = s.records();
    // Run 1 left only "run" and "precondition"; the hook's stop adds no record. Resume adds
    // "reconciled", then a full run 2.
    std::vector<std::string> expected = {"run", "precondition", "reconciled", "run", "precondition"};
    for (int i = 0; i < 2; ++i) expected.insert(expected.end(), seven.begin(), seven.end());
    expected.push_back("written");
    EXPECT_EQ(tags_of(records), expected);
    EXPECT_EQ(std::get<event::Reconciled>(records[2]).outcome, "safe to continue");
    // Run 2 gets a new token, so its temporary names cannot collide with run 1's.
    EXPECT_NE(std::get<event::Run>(records[0]).token, std::get<event::Run>(records[3]).token);
    s.holds_the_plan();
}

TEST(PublishOnACard, ACompleteTemporaryBecomesTheFileItsNameLost) {
    // Stopped once the settings' temporary is complete; then the settings
    // file goes. The temporary can complete it: renamed, not copied again.
    Scene s("RECOVER");
    // Targets run in order, reel 2 first. Stopped at the settings' Staged, run 1 leaves records
    // 0–10: run, precondition, seven for reel 2, then staging and staged for the settings. Run 2
    // therefore starts at index 11.
    ASSERT_TRUE(s.card);
    StopAt staged(Step::StagedRecorded, Target::settings());
    ASSERT_TRUE(publish(s.mount(), s.plan, *s.store, staged).error().as<error::Interrupted>());
    // The last record of run 1 is the settings' Staged, which names its temporary.
    const std::string temp = std::get<event::Staged>(s.records().back()).temp;
    // With options.txt gone, the complete temporary is the only copy of the new settings, so
    // reconciliation finds it recoverable.
    fs::remove(fs::path(s.mount()) / "options.txt");
    NoHooks hooks;
    auto receipt = resume(s.mount(), s.plan, *s.store, hooks);
    ASSERT_TRUE(receipt) << receipt.error().text();
    const auto records = s.records();
    const auto tags = tags_of(records);
    // In run 2, reel 2 is already new and is only read back (index 14); the settings go straight
    // to publishing (index 15) without staging again.
    const std::vector<std::string> run2(tags.begin() + 11, tags.end());
    EXPECT_EQ(run2, (std::vector<std::string>{"reconciled", "run", "precondition", "read_back", "publishing", "published",
                                              "flushed", "read_back", "written"}));
    EXPECT_EQ(records[11], Record(event::Reconciled{"partial"}));
    // The rename is exclusive because no settings file is there, and it uses the temporary run 1
    // staged.
    EXPECT_EQ(records[15], Record(event::Publishing{2, Target::settings(), temp, journal::record::Mode::Exclusive}));
    s.holds_the_plan();
}

TEST(PublishOnACard, AFileAlreadyRenamedIsOnlyReadBack) {
    Scene s("READBACK");
    ASSERT_TRUE(s.card);
    // The stop comes once reel 2 is fully renamed and flushed: run 1 holds records 0–7, so run 2
    // starts at index 8.
    StopAt flushed(Step::FlushedRecorded, reel(2));
    ASSERT_TRUE(publish(s.mount(), s.plan, *s.store, flushed).error().as<error::Interrupted>());
    NoHooks hooks;
    auto receipt = resume(s.mount(), s.plan, *s.store, hooks);
    ASSERT_TRUE(receipt) << receipt.error().text();
    auto tags = tags_of(s.records());
    const std::vector<std::string> run2(tags.begin() + 8, tags.end());
    // Reel 2 gets only "read_back"; the settings, untouched in run 1, take all seven steps.
    std::vector<std::string> expected = {"reconciled", "run", "precondition", "read_back"};
    expected.insert(expected.end(), seven.begin(), seven.end());
    expected.push_back("written");
    EXPECT_EQ(run2, expected);
    s.holds_the_plan();
}

TEST(PublishOnACard, SpareTemporariesAndTheirSidecarsGoBeforeTheNewRun) {
    Scene s("SPARE");
    ASSERT_TRUE(s.card);
    // Stopped once the settings' temporary is complete: the settings file
    // still holds its old bytes, so the temporary is spare.
    StopAt staged(Step::StagedRecorded, Target::settings());
    // Run 1 stops after the settings' temporary is staged, but before its sidecar is cleaned.
    ASSERT_TRUE(publish(s.mount(), s.plan, *s.store, staged).error().as<error::Interrupted>());
    const std::string temp = std::get<event::Staged>(s.records().back()).temp;
    // A sidecar is made for the owned temporary, and another one whose name the journal never
    // owned.
    write_file(fs::path(s.mount()) / ("._" + temp), "finder");
    const std::string foreign = "._tessal-tmp-9-000000000000.wav";
    write_file(fs::path(s.mount()) / foreign, "not ours");
    NoHooks hooks;
    auto receipt = resume(s.mount(), s.plan, *s.store, hooks);
    ASSERT_TRUE(receipt) << receipt.error().text();
    // The sweep lists the temporary, then its sidecar, and these open the receipt's list.
    EXPECT_EQ(receipt->sidecars_removed, (std::vector<std::string>{temp, "._" + temp}));
    const auto records = s.records();
    const auto reconciled = std::find_if(records.begin(), records.end(),
                                         [](const Record& r) { return std::holds_alternative<event::Reconciled>(r); });
    ASSERT_NE(reconciled, records.end());
    // The sweep's records come right after "reconciled" and before run 2's "run". Removed is true
    // because the sidecar was there.
    EXPECT_EQ(*(reconciled + 1), Record(event::Removing{temp}));
    EXPECT_EQ(*(reconciled + 2), Record(event::Removed{temp, true}));
    EXPECT_TRUE(std::holds_alternative<event::Run>(*(reconciled + 3)));
    // The sidecar the journal does not own is left. It is then deleted by hand, because
    // holds_the_plan rejects any name containing "tessal-tmp-".
    EXPECT_EQ(read_file(fs::path(s.mount()) / foreign), "not ours");
    fs::remove(fs::path(s.mount()) / foreign);
    s.holds_the_plan();
}

TEST(PublishOnACard, AnOrphanedSidecarOfAnOwnedTemporaryGoesToo) {
    Scene s("ORPHAN");
    ASSERT_TRUE(s.card);
    // Stopped before the temporary existed; a sidecar of its name appeared.
    StopAt staging(Step::StagingRecorded, reel(2));
    // The stop comes once reel 2's Staging is recorded, before its temporary is created, so the
    // journal owns a name that names no file.
    ASSERT_TRUE(publish(s.mount(), s.plan, *s.store, staging).error().as<error::Interrupted>());
    const std::string temp = std::get<event::Staging>(s.records().back()).temp;
    write_file(fs::path(s.mount()) / ("._" + temp), "finder");
    NoHooks hooks;
    auto receipt = resume(s.mount(), s.plan, *s.store, hooks);
    ASSERT_TRUE(receipt) << receipt.error().text();
    // Only the orphaned sidecar is removed; there was no temporary to remove.
    EXPECT_EQ(receipt->sidecars_removed, std::vector<std::string>{"._" + temp});
    s.holds_the_plan();
    EXPECT_FALSE(fs::exists(fs::path(s.mount()) / ("._" + temp)));
}

TEST(PublishOnACard, AGraveReconciliationIsRecordedAndRefused) {
    Scene s("GRAVE");
    ASSERT_TRUE(s.card);
    StopAt first(Step::RunRecorded, std::nullopt);
    // Only the "run" record exists when the run stops.
    ASSERT_TRUE(publish(s.mount(), s.plan, *s.store, first).error().as<error::Interrupted>());
    // Reel 2 was planned as absent. An empty file now stands there, and there is no temporary to
    // complete it.
    write_file(fs::path(s.mount()) / "mg2.wav", "");  // emptied, and nothing can complete it
    const auto before = files_at(s.mount());
    NoHooks hooks;
    auto resumed = resume(s.mount(), s.plan, *s.store, hooks);
    ASSERT_FALSE(resumed);
    EXPECT_EQ(resumed.error().text(), "the write cannot continue: attention needed");
    // The verdict is journalled before the refusal, and the card is not touched.
    EXPECT_EQ(s.records().back(), Record(event::Reconciled{"attention needed"}));
    EXPECT_EQ(files_at(s.mount()), before);
}

}  // namespace
}  // namespace tessal_card::publish::engine::engine_mounted_test
