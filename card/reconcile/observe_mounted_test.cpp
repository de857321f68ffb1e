// Reconciliation of plans against real FAT32 cards mounted through fusefat.
#include "card/reconcile/observe.hpp"

#include "card/journal/testing/files.hpp"
#include "card/reconcile/testing/cards.hpp"

#include <gtest/gtest.h>

namespace tessal_card::reconcile::observe::observe_mounted_test {
namespace {

namespace fs = std::filesystem;
namespace event = journal::record::event;
namespace state = outcome::state;
namespace finding = outcome::finding;
using journal::store::JournalStore;
using outcome::Outcome;
using plan::slot::Target;
using testing::Files;
using testing::TempDir;
using testing::TestCard;

// Fixed seeds make these bytes the same on every run; old_one is what slot 1 held when the plan
// was made, and new_one is what the plan writes there.
const std::string old_one = testing::random_bytes(3000, 11);
const std::string new_one = testing::random_bytes(4000, 12);
// Carries run 1 and token 0123456789ab, the same values journal_for appends, so reconciliation
// takes a file of this name as this host's temporary.
const std::string temp_name = "tessal-tmp-1-0123456789ab.wav";
// The card every plan here is compiled against, whatever the card holds when it is assessed.
const Files before = {{"mg1.wav", old_one}, {"options.txt", testing::options_file}};

// Appending the process id gives the image and volume names of two test processes running at once
// different values.
std::string card_name(std::string_view what) { return std::string(what) + std::to_string(::getpid()); }

// A plan that replaces slot 1 of a card that held `before`, journalled as far
// as the staging of its temporary.
struct Journalled {
    plan::types::WritePlan plan;
    // The plan's id, which assess uses to find the plan's journal in the store.
    plan::types::Sha256 id;
};

// Writes new_one to a reel file, compiles a plan that puts it in slot 1 against a view of
// `before`, and journals a Run and a Staging event, so the journal ends just after the temporary
// was staged.
Journalled journal_for(const TestCard& card, const TempDir& dir, const JournalStore& store) {
    testing::write_file(dir / "r1.wav", new_one);
    plan::compile::Intent intent{{std::string(32, 'a'), 1, std::string(64, 'b')},
                                 {testing::reel_write(1, dir / "r1.wav", new_one)},
                                 {},
                                 {*plan::slot::Slot::from_number(1)}};
    // The view comes from `before` rather than from what the card holds, which is how each test
    // makes the card differ from the plan.
    auto plan = plan::compile::compile(testing::card_view(card, before), intent, {});
    EXPECT_TRUE(plan) << plan.error().text();
    auto journal = store.create(*plan);
    EXPECT_TRUE(journal) << journal.error().text();
    // Run 1 with this token matches the run and token inside temp_name.
    EXPECT_TRUE(journal->append(event::Run{1, *plan::slot::Token::parse("0123456789ab")}));
    // Records temp_name as the temporary staged for slot 1's reel, so a report can name it as that
    // target's temporary.
    EXPECT_TRUE(journal->append(event::Staging{1, Target::reel(*plan::slot::Slot::from_number(1)), temp_name}));
    return {*plan, *plan->id()};
}

// The card and store are optional because make builds them only after the folder exists; dir is
// declared first, so it is destroyed last, after the card and journals inside it.
struct Case {
    TempDir dir;
    std::optional<TestCard> card;
    std::optional<JournalStore> store;
    Journalled journalled;
};

// The plan is made for a card that held `before`; the card now holds `now`.
void make(Case& c, const Files& now, std::uint32_t serial, std::string_view name) {
    // The card is built from `now`, while journal_for compiles the plan from `before`.
    auto card = TestCard::make(c.dir.path(), now, serial, card_name(name));
    // An ASSERT here returns only from make, so every caller checks HasFatalFailure before going
    // on.
    ASSERT_TRUE(card) << card.error();
    c.card.emplace(std::move(*card));
    auto store = JournalStore::open(c.dir / "journals");
    ASSERT_TRUE(store);
    c.store.emplace(std::move(*store));
    c.journalled = journal_for(*c.card, c.dir, *c.store);
}

// On failure returns a default Reconciliation, whose outcome is AttentionNeeded, so the caller's
// EXPECTs still run and report.
outcome::Reconciliation assessed(const Case& c) {
    auto r = assess(c.card->mount(), *c.store, c.journalled.id);
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(outcome::Reconciliation{});
}

TEST(ReconcileOnACard, AMissingFileAndThisHostsCompleteTemporary) {
    Case c;
    // slot 1's file is gone and the temporary holds all of new_one, so the temporary can complete
    // it.
    make(c, {{"options.txt", testing::options_file}, {temp_name, new_one}}, 0x4D47B001, "RECOVER");
    if (HasFatalFailure()) return;
    const auto r = assessed(c);
    ASSERT_EQ(r.targets.size(), 1u);
    EXPECT_EQ(r.targets[0].state, outcome::State{state::Recoverable{temp_name}});
    EXPECT_EQ(r.outcome, Outcome::Partial);
    ASSERT_EQ(r.temps.size(), 1u);
    EXPECT_TRUE(r.temps[0].complete);
    // The temporary is reported as not removable.
    EXPECT_FALSE(r.temps[0].removable);
    EXPECT_EQ(r.temps[0].size, new_one.size());
    EXPECT_TRUE(r.findings.empty());
}

TEST(ReconcileOnACard, AnEmptiedFile) {
    Case c;
    // mg1.wav is empty and the temporary holds only 100 of new_one's 4000 bytes, so nothing can
    // complete the slot.
    make(c, {{"mg1.wav", ""}, {"options.txt", testing::options_file}, {temp_name, new_one.substr(0, 100)}}, 0x4D47B002,
         "EMPTIED");
    if (HasFatalFailure()) return;
    const auto r = assessed(c);
    EXPECT_EQ(r.targets[0].state, outcome::State{state::Emptied{}});
    // An emptied target gives AttentionNeeded, which does not allow continuing.
    EXPECT_EQ(r.outcome, Outcome::AttentionNeeded);
    ASSERT_EQ(r.temps.size(), 1u);
    EXPECT_FALSE(r.temps[0].complete);
    EXPECT_FALSE(r.temps[0].removable);
}

TEST(ReconcileOnACard, LookalikesFilesNobodyPlannedAndSidecars) {
    Case c;
    // Besides the untouched slot 1: a temporary with another token, a new slot file, two "._"
    // files and notes.txt, which brings no finding.
    make(c,
         {{"mg1.wav", old_one}, {"options.txt", testing::options_file}, {"mg2.wav", "two"},
          {"tessal-tmp-1-ffffffffffff.wav", "x"}, {"._mg1.wav", "sidecar"}, {"._" + temp_name, "own"}, {"notes.txt", "n"}},
         0x4D47B003, "FINDINGS");
    if (HasFatalFailure()) return;
    const auto r = assessed(c);
    EXPECT_EQ(r.targets[0].state, outcome::State{state::Old{}});
    // fusefat shows short names in capitals whatever case mtools gave them.
    const std::vector<outcome::Finding> findings = {finding::ForeignLookalike{"tessal-tmp-1-ffffffffffff.wav"},
                                                    finding::Appeared{"MG2.WAV"}, finding::TargetSidecar{"._mg1.wav"}};
    EXPECT_EQ(r.findings, findings);
    // The temporary's own "._" file is listed among the sidecars, while slot 1's "._" file counts
    // as a finding.
    EXPECT_EQ(r.sidecars, std::vector<std::string>{"._" + temp_name});
    // Any of these findings makes the destination changed, even though slot 1 still holds the old
    // bytes.
    EXPECT_EQ(r.outcome, Outcome::ChangedDestination);
}

TEST(ReconcileOnACard, NamesAlikeButForCase) {
    Case c;
    // mtools will not make two names that differ only in case: make mg1.wav
    // (a long name over the short MG1.WAV) and MH1.WAV, then give the second
    // the first one's short name.
    make(c, {}, 0x4D47B004, "CASES");
    if (HasFatalFailure()) return;
    const std::string upper = testing::random_bytes(2000, 13);
    // The image is edited while the card is unmounted, then mounted again in the same folder.
    ASSERT_TRUE(c.card->remount([&] {
        ASSERT_TRUE(tessal_testing::put_file(c.card->image(), "Mg1.wav", old_one));
        ASSERT_TRUE(tessal_testing::put_file(c.card->image(), "MH1.WAV", upper));
        ASSERT_TRUE(tessal_testing::put_file(c.card->image(), "options.txt", testing::options_file));
        std::string image = testing::read_file(c.card->image());
        // Finds MH1.WAV's short directory entry, whose 11 bytes hold the padded name and
        // extension.
        const auto short_name = image.find("MH1     WAV");
        // The long-name entry stores its characters as UTF-16LE, so this matches the first five
        // characters of "Mg1.wav".
        const std::string long_name("M\0g\0001\0.\0w\0", 10);
        const auto lower = image.find(long_name);
        ASSERT_NE(short_name, std::string::npos);
        ASSERT_NE(lower, std::string::npos);
        image.replace(short_name, 11, "MG1     WAV");
        // Lowers the long name's first character, turning "Mg1.wav" into "mg1.wav".
        image[lower] = 'm';
        testing::write_file(c.card->image(), image);
        const auto listed = tessal_testing::run_program({"/usr/bin/mdir", "-b", "-i", c.card->image(), "::"});
        // mdir confirms the root now holds two names that differ only in case.
        EXPECT_EQ(listed.out, "::/mg1.wav\n::/MG1.WAV\n::/options.txt\n");
    }));
    auto root = publish::medium::CardRoot::open(c.card->mount());
    ASSERT_TRUE(root);
    // An empty identity is enough, since only the names are checked here.
    auto view = observe_root(*root, {});
    ASSERT_TRUE(view);
    std::vector<std::string> names;
    for (const auto& seen : view->seen) names.push_back(seen.name);
    // Sorted by bytes, capitals come before lower case, so "MG1.WAV" < "OPTIONS.TXT" < "mg1.wav".
    EXPECT_EQ(names, (std::vector<std::string>{"MG1.WAV", "OPTIONS.TXT", "mg1.wav"}));
    // mg1.wav, last in byte order, stands for slot 1; it holds what the plan
    // expected there.
    const auto r = assessed(c);
    EXPECT_EQ(r.targets[0].state, outcome::State{state::Old{}});
    // The other MG1.WAV brings no finding, so the outcome is SafeToContinue.
    EXPECT_EQ(r.outcome, Outcome::SafeToContinue);
    EXPECT_TRUE(r.findings.empty());
}

TEST(ReconcileOnACard, AnotherCard) {
    Case c;
    make(c, before, 0x4D47B005, "FIRST");
    if (HasFatalFailure()) return;
    fs::create_directories(c.dir / "other");
    // A second card with the same files but its own serial, so its volume UUID differs from the
    // one the plan recorded.
    auto other = TestCard::make(c.dir / "other", before, 0x4D47B006, card_name("SECOND"));
    ASSERT_TRUE(other) << other.error();
    // The second card is assessed against the first card's journal.
    auto r = assess(other->mount(), *c.store, c.journalled.id);
    ASSERT_TRUE(r) << r.error().text();
    auto volume = volume::probe::inspect(other->mount(), std::chrono::seconds(15));
    ASSERT_TRUE(volume);
    EXPECT_NE(volume->uuid, c.journalled.plan.volume.uuid);
    // For another card there are no target reports, only one OtherCard finding that carries the
    // card's UUID and media size.
    EXPECT_TRUE(r->targets.empty());
    EXPECT_EQ(r->findings, (std::vector<outcome::Finding>{finding::OtherCard{volume->uuid, volume->media_bytes}}));
    EXPECT_EQ(r->outcome, Outcome::ChangedDestination);
}

TEST(ReconcileOnACard, ARootOfTooManyEntries) {
    Case c;
    make(c, before, 0x4D47B007, "CROWDED");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(c.card->remount([&] {
        const fs::path many = c.dir / "many";
        fs::create_directories(many);
        std::vector<std::string> args = {"/usr/bin/mcopy", "-i", c.card->image()};
        // Adding 4095 empty files to the 2 files of `before` makes 4097 root entries, one past the
        // 4096 the reader accepts.
        for (int i = 0; i < 4095; ++i) {
            testing::write_file(many / ("f" + std::to_string(i)), "");
            args.push_back((many / ("f" + std::to_string(i))).string());
        }
        // All the files go in one mcopy call, with the card's root as its target.
        args.push_back("::");
        ASSERT_EQ(tessal_testing::run_program(args).status, 0);
    }));
    auto r = assess(c.card->mount(), *c.store, c.journalled.id);
    ASSERT_FALSE(r);
    // A root too big to read ends the assessment with an error rather than a reconciliation.
    EXPECT_EQ(r.error().text(), "reading the card: the card's root holds more than 4096 entries");
}

TEST(ReconcileOnACard, ADamagedJournalNeedsNoCard) {
    TempDir dir;
    auto store = JournalStore::open(dir / "journals");
    ASSERT_TRUE(store);
    const auto id = plan::types::Sha256::of(std::string_view("plan"));
    // Writes a journal whose only line fails its checksum.
    testing::write_file(store->path_of(id), "{}\t" + std::string(64, '0') + "\n");
    // The mount path does not exist, yet assess answers, because a damaged journal is judged
    // without the card.
    auto r = assess((dir / "no card here").string(), *store, id);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, outcome::Reconciliation::damaged("line 1: checksum does not match"));

    // No journal exists for this id, which is reported as a plan never started.
    auto never = assess((dir / "no card here").string(), *store, plan::types::Sha256::of(std::string_view("other")));
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error().text(), "the plan was never started");
    testing::write_file(store->path_of(plan::types::Sha256::of(std::string_view("empty"))), "");
    // An empty journal file is also a plan never started, even with "/" given as the mount path.
    EXPECT_EQ(assess("/", *store, plan::types::Sha256::of(std::string_view("empty"))).error().text(),
              "the plan was never started");
}

TEST(ReconcileOnACard, VolumesThatAreNoCard) {
    Case c;
    make(c, before, 0x4D47B008, "VOLUME");
    if (HasFatalFailure()) return;
    // A folder inside the mount is not a volume, so inspection fails with a Volume error.
    auto inside = assess(c.card->mount() + "/sub", *c.store, c.journalled.id);
    ASSERT_FALSE(inside);
    EXPECT_NE(inside.error().as<error::Volume>(), nullptr) << inside.error().text();

    const std::string image = (c.dir / "fat16.img").string();
    // A FAT16 image, which inspection describes but reconciliation refuses.
    ASSERT_TRUE(tessal_testing::make_card_image(image, {.serial = 0x4D47B009, .fat = 16}));
    auto fat16 = tessal_testing::AttachedCard::attach(image, {.name = card_name("SIXTEEN")});
    ASSERT_TRUE(fat16) << fat16.error();
    auto refused = assess(fat16->mount_path(), *c.store, c.journalled.id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "This card is formatted as FAT16. Tessal works with FAT32 cards only, because that is the format the "
              "Morphagene and Tessal's tests use.");
}

TEST(JournalsOnACard, TheJournalsFolderMustStayOffTheCard) {
    TempDir dir;
    const std::string image = (dir / "card.img").string();
    ASSERT_TRUE(tessal_testing::make_card_image(image, {.serial = 0x4D47B00A}));
    auto card = tessal_testing::AttachedCard::attach(image, {.name = card_name("OFF")});
    ASSERT_TRUE(card) << card.error();
    const std::string mount = card->mount_path();
    // Attached cards mount under /Volumes/, so the card's journal folder path is known here.
    ASSERT_TRUE(mount.starts_with("/Volumes/"));

    // Opening a store on the card succeeds; only ensure_off refuses it.
    auto on = JournalStore::open(mount + "/records/journals");
    ASSERT_TRUE(on) << on.error().text();
    EXPECT_EQ(on->ensure_off(mount).error().text(), "the journal folder " + mount +
                                                       "/records/journals is on the card being written; it must be on the Mac");
    // A symlink outside the card that leads into it must still count as on the card.
    fs::create_directory_symlink(mount + "/records", dir / "link");
    auto linked = JournalStore::open(dir / "link" / "journals");
    ASSERT_TRUE(linked);
    EXPECT_TRUE(linked->ensure_off(mount).error().as<journal::store::error::OnCard>());

    // A folder whose name merely begins with the card's lies beside it.
    const fs::path beside = mount + "B";
    // The folder must not exist beforehand, because it is removed at the end.
    ASSERT_FALSE(fs::exists(beside));
    fs::create_directories(beside / "journals");
    auto off = JournalStore::open(beside / "journals");
    ASSERT_TRUE(off);
    // The card's path and this folder share a text prefix but differ in their last component, so
    // the folder is off the card.
    EXPECT_TRUE(off->ensure_off(mount));
    fs::remove_all(beside);
}

}  // namespace
}  // namespace tessal_card::reconcile::observe::observe_mounted_test
