// Remounting a written card read-only, reading it back, and ejecting it,
// through the disk-tool stand-in: where the card comes back, what a changed
// or missing file gives, a clone attached beside the card, and the three
// endings of an eject, each in the plan's journal.
#include "card/publish/remount.hpp"

#include "card/publish/engine.hpp"
#include "card/publish/remount/macos.hpp"
#include "card/publish/testing/cards.hpp"
#include "platform/mounts.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace tessal_card::publish::remount::remount_mounted_test {
namespace {

namespace fs = std::filesystem;
namespace event = journal::record::event;
using namespace publish::testing;
using journal::record::Record;

// The reel target for a slot number, in the form the plan records mismatches.
Target reel(std::uint8_t slot) { return Target::reel(*plan::slot::Slot::from_number(slot)); }

// Counts what it is told.
class Counting final : public ActHooks {
public:
    void identified(DiskAct act) override { told.push_back("identified " + std::to_string(int(act))); }
    void confirmed(DiskAct act) override { told.push_back("confirmed " + std::to_string(int(act))); }
    void acted(DiskAct act) override {
        told.push_back("acted " + std::to_string(int(act)));
        // after_unmount runs between the unmount and the read-only mount, so a test can change the
        // volumes folder while the card is away.
        if (after_unmount && act == DiskAct::Unmount) after_unmount();
    }
    std::vector<std::string> told;
    std::function<void()> after_unmount;
};

// A card written with a plan that adds a reel to slot 2 and changes one
// setting; in the volumes folder, or in a folder of the test's own.
struct Written {
    // dir is declared first, so it is destroyed last, after the card it holds the image for.
    TempDir dir;
    std::string image = (dir / "card.img").string();
    // The pid makes the volume name unique to this process.
    std::string name;
    std::optional<tessal_testing::AttachedCard> card;
    WritePlan plan;
    std::optional<JournalStore> store;
    std::string mount;

    // Builds a 72 MiB image, attaches it, optionally moves the mount into dir, and publishes a
    // plan that adds a 150,000-byte reel to slot 2 and sets vsop to 1. Failures are expectations,
    // so each test asserts card before going on.
    Written(const std::string& label, bool in_volumes) : name(label + std::to_string(::getpid())) {
        const Files files = {{"mg1.wav", random_bytes(100000, 21)}, {"options.txt", tessal_card::testing::options_file}};
        // A size of its own as well: a card of the same size that the system
        // cannot identify, attached by another test meanwhile, would hold the acts back.
        EXPECT_TRUE(tessal_testing::make_card_image(image, {.serial = unique_serial(), .mib = 72}));
        for (const auto& [file, bytes] : files) EXPECT_TRUE(tessal_testing::put_file(image, file, bytes));
        auto attached = tessal_testing::AttachedCard::attach(image, {.name = name});
        EXPECT_TRUE(attached) << attached.error();
        // When attaching fails, card stays empty and the rest is skipped.
        if (!attached) return;
        card.emplace(std::move(*attached));
        mount = card->mount_path();
        if (!in_volumes) {
            mount = (dir / "elsewhere").string();
            fs::create_directories(mount);
            EXPECT_TRUE(card->move_to(mount));
        }
        plan = plan_for(mount, files, dir / "renders", {{{2, random_bytes(150000, 22)}}, {{"vsop", "1"}}, {}});
        store.emplace(*JournalStore::open(dir / "journals"));
        engine::NoHooks hooks;
        auto written = engine::publish(mount, plan, *store, hooks);
        EXPECT_TRUE(written) << written.error().text();
    }

    // Gives the plan's whole journal, or an empty list when the read fails.
    std::vector<Record> records() const {
        auto read = journal::store::read_file(store->path_of(*plan.id()), *plan.id());
        EXPECT_TRUE(read) << read.error().text();
        return read ? read->records : std::vector<Record>{};
    }
    // True only when path is itself a mount point, mounted from the card's device, and read-only.
    bool read_only_at(const std::string& path) const {
        auto facts = tessal_platform::mounts::mount_facts(path);
        return facts && facts->mounted_on == path && facts->mounted_from == card->device() && facts->read_only;
    }
    // Asks the test disk tool to misbehave as described for calls from this process. It answers
    // empty on success, or with the tool's error output.
    std::string fault(const std::vector<std::string>& what) const {
        std::vector<std::string> args = {"fault"};
        args.insert(args.end(), what.begin(), what.end());
        args.insert(args.end(), {"--caller", std::to_string(::getpid())});
        const auto run = tessal_testing::diskutil(args);
        return run.status == 0 ? "" : run.err;
    }
};

// Acts 0 and 1, unmount and read-only mount, are each identified, confirmed and acted, and the
// journal ends with a verified Remounted record.
TEST(Remount, AWrittenCardComesBackReadOnlyAndVerified) {
    Written w("REMOUNT", true);
    ASSERT_TRUE(w.card);
    Counting hooks;
    auto remounted = verify_after_remount_with(w.mount, w.plan, *w.store, hooks);
    ASSERT_TRUE(remounted) << remounted.error().text();
    EXPECT_EQ(remounted->mount_path, w.mount);
    EXPECT_TRUE(remounted->verified);
    EXPECT_TRUE(remounted->mismatched.empty());
    EXPECT_TRUE(w.read_only_at(w.mount));
    EXPECT_EQ(w.records().back(), Record(event::Remounted{true, {}}));
    EXPECT_EQ(hooks.told, (std::vector<std::string>{"identified 0", "confirmed 0", "acted 0", "identified 1", "confirmed 1",
                                                    "acted 1"}));
}

// A plain folder takes the card's name while it is away, so the card mounts at that name with " 1"
// appended, and find_mount must locate it there.
TEST(Remount, ACardWhoseNameIsTakenMeanwhileIsFoundUnderItsNewName) {
    Written w("RENAMED", true);
    ASSERT_TRUE(w.card);
    Counting hooks;
    // The volumes folder gets a folder of the card's name while it is away.
    hooks.after_unmount = [&] { fs::create_directory(w.mount); };
    auto remounted = verify_after_remount_with(w.mount, w.plan, *w.store, hooks);
    std::error_code ec;
    ASSERT_TRUE(remounted) << remounted.error().text();
    EXPECT_EQ(remounted->mount_path, w.mount + " 1");
    EXPECT_TRUE(remounted->verified);
    EXPECT_TRUE(w.read_only_at(w.mount + " 1"));
    // Detaching first lets the plain folder be removed.
    w.card->detach();
    fs::remove(w.mount, ec);
}

// A card moved outside /Volumes comes back read-only at the same path.
TEST(Remount, ACardMountedElsewhereComesBackWhereItWas) {
    Written w("ELSEWHERE", false);
    ASSERT_TRUE(w.card);
    NoActHooks hooks;
    auto remounted = verify_after_remount_with(w.mount, w.plan, *w.store, hooks);
    ASSERT_TRUE(remounted) << remounted.error().text();
    EXPECT_EQ(remounted->mount_path, w.mount);
    EXPECT_TRUE(remounted->verified);
    EXPECT_TRUE(w.read_only_at(w.mount));
}

// Rewriting one byte at offset 1000, or removing the file, names only the slot 2 reel, both in the
// result and in the journal.
TEST(Remount, AFileChangedOrRemovedAfterWritingIsNamedAlone) {
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed" : "changed in place");
        Written w(removed ? "REMOVED" : "CHANGED", false);
        ASSERT_TRUE(w.card);
        const std::string reel_file = w.mount + "/mg2.wav";
        if (removed) {
            ASSERT_TRUE(fs::remove(reel_file));
        } else {
            // One byte rewritten where it stands: the length stays.
            const int fd = ::open(reel_file.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            char byte = 0;
            ASSERT_EQ(::pread(fd, &byte, 1, 1000), 1);
            // XOR with 0x5a always changes the byte, so the contents differ while the length stays
            // the same.
            byte = static_cast<char>(byte ^ 0x5a);
            ASSERT_EQ(::pwrite(fd, &byte, 1, 1000), 1);
            ::close(fd);
        }
        NoActHooks hooks;
        auto remounted = verify_after_remount_with(w.mount, w.plan, *w.store, hooks);
        ASSERT_TRUE(remounted) << remounted.error().text();
        EXPECT_FALSE(remounted->verified);
        EXPECT_EQ(remounted->mismatched, std::vector<Target>{reel(2)});
        EXPECT_EQ(w.records().back(), Record(event::Remounted{false, {reel(2)}}));
    }
}

// The clone is a copy of the detached image, so it carries the same UUID and size. Each act is
// identified but never confirmed, the journal is unchanged, and the card stays mounted writable.
TEST(Remount, ACloneBesideTheCardStopsEveryActBeforeTheDiskToolActs) {
    Written w("CLONED", true);
    ASSERT_TRUE(w.card);
    w.card->detach();  // copied while nothing holds it
    const std::string copy = (w.dir / "clone.img").string();
    ASSERT_EQ(tessal_testing::run_program({"/usr/bin/cp", "--sparse=always", w.image, copy}).status, 0);
    auto card = tessal_testing::AttachedCard::attach(w.image, {.name = w.name});
    ASSERT_TRUE(card) << card.error();
    auto clone = tessal_testing::AttachedCard::attach(copy, {.name = w.name + "CLONE"});
    ASSERT_TRUE(clone) << clone.error();
    const auto before = w.records();

    Counting hooks;
    auto verified = verify_after_remount_with(card->mount_path(), w.plan, *w.store, hooks);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().text(), "refused: another volume carries this card's identity; eject it and try again");
    auto ejected = eject_with(card->mount_path(), w.plan, *w.store, hooks);
    ASSERT_FALSE(ejected);
    EXPECT_EQ(ejected.error().text(), "refused: another volume carries this card's identity; eject it and try again");
    // 0 is the unmount begun by the remount, and 2 is the eject.
    EXPECT_EQ(hooks.told, (std::vector<std::string>{"identified 0", "identified 2"}));
    EXPECT_EQ(w.records(), before);
    auto facts = tessal_platform::mounts::mount_facts(card->mount_path());
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->mounted_from, card->device());
    EXPECT_FALSE(facts->read_only);
}

// Adding 512 to the size fails identify before any act. The tool is then made to report another
// UUID for the device, and act refuses at its information check; neither refusal writes to the
// journal.
TEST(Remount, RefusalsOfTheIdentityTouchNoJournal) {
    Written w("IDENTITY", false);
    ASSERT_TRUE(w.card);
    const auto before = w.records();
    auto other = w.plan;
    other.volume.media_bytes += 512;
    NoActHooks hooks;
    EXPECT_EQ(verify_after_remount_with(w.mount, other, *w.store, hooks).error().text(), "refused: not the plan's card");
    EXPECT_EQ(eject_with(w.mount, other, *w.store, hooks).error().text(), "refused: not the plan's card");
    // The disk tool says the device carries another card.
    ASSERT_EQ(w.fault({"info", w.card->device(), "uuid", "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", "--from", "2"}), "");
    EXPECT_EQ(eject_with(w.mount, w.plan, *w.store, hooks).error().text(),
              "refused: the device Tessal identified no longer carries this card");
    EXPECT_EQ(w.records(), before);
}

// A successful eject returns the whole disk, journals Ejected and removes the mount folder, and a
// fresh listing with no expected device finds nothing.
TEST(Eject, TheCardGoesAndTheJournalSaysSo) {
    Written w("EJECT", true);
    ASSERT_TRUE(w.card);
    NoActHooks hooks;
    auto ejected = eject_with(w.mount, w.plan, *w.store, hooks);
    ASSERT_TRUE(ejected) << ejected.error().text();
    EXPECT_EQ(*ejected, w.card->whole_device());
    EXPECT_EQ(w.records().back(), Record(event::Ejected{}));
    EXPECT_FALSE(fs::exists(w.mount));
    auto left = macos::carriers(w.plan, std::nullopt);
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());
}

// The disk stays listed after a successful eject, so the look afterwards still finds the device,
// and the journal records EjectedUnconfirmed with the same reason.
TEST(Eject, ADiskThatStaysListedIsEjectedUnconfirmed) {
    Written w("STAYS", true);
    ASSERT_TRUE(w.card);
    ASSERT_EQ(w.fault({"eject", w.card->device(), "stay-listed"}), "");
    NoActHooks hooks;
    auto ejected = eject_with(w.mount, w.plan, *w.store, hooks);
    ASSERT_FALSE(ejected);
    const std::string why = "another volume with its identity is attached (" + w.card->device() + ")";
    EXPECT_EQ(ejected.error().text(), "the card was ejected, but " + why);
    EXPECT_EQ(w.records().back(), Record(event::EjectedUnconfirmed{why}));
    const auto listed = tessal_testing::diskutil({"list", "-plist"});
    EXPECT_NE(listed.out.find(w.card->disk()), std::string::npos);
}

// The tool's refusal message passes unchanged into the error text and into the EjectRefused
// record, and the card stays mounted from its device.
TEST(Eject, ARefusalOfTheDiskToolIsJournalledWithItsMessage) {
    Written w("BUSY", true);
    ASSERT_TRUE(w.card);
    ASSERT_EQ(w.fault({"eject", w.card->device(), "fail", "Disk " + w.card->disk() + " couldn't be ejected: Resource busy"}), "");
    NoActHooks hooks;
    auto ejected = eject_with(w.mount, w.plan, *w.store, hooks);
    ASSERT_FALSE(ejected);
    const std::string message = "Disk " + w.card->disk() + " couldn't be ejected: Resource busy";
    EXPECT_EQ(ejected.error().text(), "the card was not ejected: " + message);
    EXPECT_EQ(w.records().back(), Record(event::EjectRefused{message}));
    auto facts = tessal_platform::mounts::mount_facts(w.mount);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->mounted_from, w.card->device());
}

// With the card attached, the listing names only its device, while partition s9 of the same disk
// gets no UUID. An unidentified volume of the card's size then makes the listing refuse with
// Unidentified.
TEST(CarriersOnACard, TheStandInsListingOfAnAttachedCard) {
    Written w("LISTED", false);
    ASSERT_TRUE(w.card);
    EXPECT_EQ(macos::carriers(w.plan, w.card->device()), carriers::Answer(std::vector<std::string>{w.card->device()}));
    EXPECT_EQ(macos::probed_uuid(w.card->device()), w.plan.volume.uuid);
    EXPECT_EQ(macos::probed_uuid(w.card->whole_device() + "s9"), std::nullopt);
    // A volume of the card's size that the system cannot identify.
    ASSERT_EQ(w.fault({"list", w.card->device(), "unidentified"}), "");
    auto doubt = macos::carriers(w.plan, w.card->device());
    ASSERT_FALSE(doubt);
    EXPECT_TRUE(std::holds_alternative<carriers::Unread::Unidentified>(doubt.error().value)) << doubt.error().words();
}

}  // namespace
}  // namespace tessal_card::publish::remount::remount_mounted_test
