/*
 * Runs capture_observed against card images attached as real mounted volumes and checks what each
 * capture leaves in the snapshot store. Some tests run the capture through the separate
 * TESSAL_CAPTURE_DRIVER program and read its JSON report, which lets them kill it, cancel it or
 * trace its system calls. Others call it in process with a Hooked observer, whose hook changes or
 * pulls the card at chosen capture points. The checks cover completion, partial reasons, counts,
 * refusals, failure text and whether the store stays sound afterwards.
 */
#include "card/snapshot/capture.hpp"

#include "card/testing/cards.hpp"
#include "platform/testing/tmpfs.hpp"
#include "tests/support/strace.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace capture_mounted_test {

namespace fs = std::filesystem;
using namespace tessal_card::snapshot;
using tessal_card::testing::card_image;
using tessal_card::testing::CardFile;
using tessal_card::testing::entries_in;
using tessal_card::testing::TempTree;
using tessal_store::snapshots::SnapshotStore;
using tessal_testing::AttachedCard;
namespace reason = tessal_store::snapshots::manifest::reason;

namespace {

// Result of one driver run; status stays -1 only if run_program reports nothing else.
struct Driven {
    int status = -1;
    // Holds a discarded JSON value when the driver's output does not parse.
    nlohmann::json out;
};

// Runs the driver on one card and store. Extra flags such as "--cancel-at-point" or
// "--die-at-step" are appended after the mount and store arguments.
Driven drive(const std::string& mount, const fs::path& store, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{TESSAL_CAPTURE_DRIVER, mount, store.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto run = tessal_testing::run_program(argv);
    // Parsing with exceptions off keeps a crashed or killed driver from throwing here, so the
    // test's own EXPECTs report the failure.
    Driven driven{run.status, nlohmann::json::parse(run.out, nullptr, false)};
    return driven;
}

// Digest from the system tool rather than the store's own code, so blobs and manifests are checked
// independently.
std::string sha256sum(const fs::path& path) {
    auto run = tessal_testing::run_program({"/usr/bin/sha256sum", path.string()});
    // sha256sum prints the 64 hex digits first, then the path, so the first 64 characters are the
    // digest.
    return run.out.substr(0, 64);
}

// Every stored blob hashes to its name, and every saved manifest loads and
// names only stored blobs.
void expect_sound_store(const fs::path& root) {
    // The error_code lets a store with no blobs folder yet pass with no iteration, instead of
    // throwing.
    std::error_code ignored;
    for (const auto& folder : fs::directory_iterator(root / "blobs", ignored))
        for (const auto& blob : fs::directory_iterator(folder.path()))
            EXPECT_EQ(sha256sum(blob.path()), blob.path().filename().string());
    // Reopening the store checks the manifests as a later run would see them, not through the
    // handle the capture used.
    auto store = SnapshotStore::open(root);
    ASSERT_TRUE(store);
    auto ids = store->list();
    ASSERT_TRUE(ids);
    for (const auto& id : *ids) {
        auto manifest = store->load(id);
        ASSERT_TRUE(manifest) << manifest.error().text();
        for (const auto& entry : manifest->entries) {
            // Only file entries name blobs; other entry kinds have no content to check.
            if (const auto* file = std::get_if<tessal_store::snapshots::manifest::entry::File>(&entry)) {
                EXPECT_TRUE(store->blobs.contains(file->sha256, file->size)) << file->path;
            }
        }
    }
}

// Records every capture point in order and runs an optional hook synchronously at each one, so a
// test can change the card at an exact moment of the capture.
class Hooked final : public observer::Observer {
public:
    std::function<void(const observer::CapturePoint&)> hook;
    std::function<bool()> cancel;
    std::vector<observer::CapturePoint> seen;
    // The point is recorded before the hook runs, so seen still lists a point whose hook pulled
    // the card.
    void at(const observer::CapturePoint& point) override {
        seen.push_back(point);
        if (hook) hook(point);
    }
    // Without a cancel function the capture is never cancelled.
    bool cancelled() override { return cancel && cancel(); }
};

std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// In-process capture with the card's standard limits; taken_at is the wall clock just before the
// call, as CaptureOptions asks.
std::expected<capture::Receipt, capture::CaptureError> capture_now(const std::string& mount, const SnapshotStore& store,
                                                                  observer::Observer& watcher) {
    return capture::capture_observed(mount, store, capture::CaptureOptions{tessal_card::inventory::CARD_LIMITS, now_ms()},
                                     watcher);
}

// Returns the partial reasons, or an empty list for a complete receipt.
const std::vector<tessal_store::snapshots::PartialReason>& reasons_of(const capture::Receipt& receipt) {
    // Static so that a reference can be returned in the complete case.
    static const std::vector<tessal_store::snapshots::PartialReason> none;
    const auto* partial = std::get_if<tessal_store::snapshots::manifest::Partial>(&receipt.completion);
    return partial ? partial->reasons : none;
}

// Counts the partial reasons of one kind, such as VolumeLost; gives 0 for a complete receipt.
template <class Reason>
std::size_t count_of(const capture::Receipt& receipt) {
    std::size_t n = 0;
    for (const auto& r : reasons_of(receipt)) n += std::holds_alternative<Reason>(r) ? 1 : 0;
    return n;
}

// Creates or truncates the file; the stream closes at the end of the statement, so the bytes are
// on disk before the capture goes on.
void write_new(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

TEST(CardCapture, TwoUntouchedFilesAreCapturedOnceAndThenReused) {
    TempTree dir;
    // Two files: 300,000 bytes of 'a' and the 4 bytes "x 1\n", so added_bytes is 300,000 + 4 =
    // 300,004.
    auto image = card_image(dir.path(), {{"MG1.WAV", std::string(300'000, 'a')}, {"options.txt", "x 1\n"}});
    ASSERT_TRUE(image) << image.error();
    auto card = AttachedCard::attach(*image);
    ASSERT_TRUE(card) << card.error();
    const fs::path store = dir / "store";

    auto first = drive(card->mount_path(), store);
    ASSERT_EQ(first.status, 0) << first.out.dump();
    EXPECT_EQ(first.out["completion"], "complete");
    EXPECT_EQ(first.out["files"], 2);
    EXPECT_EQ(first.out["added_blobs"], 2);
    EXPECT_EQ(first.out["added_bytes"], 300'004);
    EXPECT_EQ(first.out["reused"], 0);
    ASSERT_TRUE(first.out.contains("content"));
    // The card image is 64 MiB, so media_bytes is 64 << 20 = 67,108,864.
    EXPECT_EQ(first.out["content"]["media_bytes"], 64u << 20);
    // A manifest is stored under the digest of its own bytes, and that digest is also the snapshot
    // id.
    EXPECT_EQ(sha256sum(store / "manifests" / (first.out["id"].get<std::string>() + ".json")), first.out["id"]);

    // A second capture of the unchanged card finds both blobs already stored and adds none. It
    // also describes the same content, so the two content values match.
    auto second = drive(card->mount_path(), store);
    ASSERT_EQ(second.status, 0) << second.out.dump();
    EXPECT_EQ(second.out["completion"], "complete");
    EXPECT_EQ(second.out["files"], 2);
    EXPECT_EQ(second.out["reused"], 2);
    EXPECT_EQ(second.out["added_blobs"], 0);
    EXPECT_EQ(second.out["content"], first.out["content"]);
    expect_sound_store(store);
    // The tmp folder must be empty once a capture ends, so no staging files are left behind.
    EXPECT_EQ(entries_in(store / "tmp"), 0u);
}

TEST(CardCapture, FilesReplacedOrCreatedMeanwhileMakeItPartial) {
    TempTree dir;
    auto image = card_image(dir.path(), {{"MG1.WAV", std::string(200'000, 'b')},
                                         {"MG2.WAV", std::string(1000, 'c')},
                                         {"._MG1.WAV", "resource fork"},
                                         {".Trashes/", ""}});
    ASSERT_TRUE(image) << image.error();
    auto card = AttachedCard::attach(*image);
    ASSERT_TRUE(card) << card.error();
    const fs::path mount = card->mount_path();
    auto store = SnapshotStore::open(dir / "store");
    ASSERT_TRUE(store);

    Hooked watcher;
    // Two changes at two moments: a new file after the first walk, and MG1.WAV rewritten between
    // its two reads.
    watcher.hook = [&](const observer::CapturePoint& point) {
        // NEW.TXT is missing from the first walk but seen by the second, so it becomes
        // AppearedDuringCapture.
        if (std::holds_alternative<observer::point::Walked>(point)) write_new(mount / "NEW.TXT", "new");
        // The rewrite gives MG1.WAV other bytes and another size, so its second read cannot match
        // the first digest.
        if (auto* hashed = std::get_if<observer::point::FileHashed>(&point); hashed && hashed->path == "MG1.WAV") {
            fs::remove(mount / "MG1.WAV");  // then written anew, between the two reads
            write_new(mount / "MG1.WAV", std::string(200'001, 'B'));
        }
    };
    auto receipt = capture_now(mount, *store, watcher);
    ASSERT_TRUE(receipt) << receipt.error().text();
    // Reasons come in this order: the changed file first, then the file that appeared.
    EXPECT_EQ(reasons_of(*receipt),
              (std::vector<tessal_store::snapshots::PartialReason>{reason::ChangedDuringCapture{"MG1.WAV"},
                                                                   reason::AppearedDuringCapture{"NEW.TXT"}}));
    // Only MG2.WAV is entered. The clutter entries are kept apart and are not counted in files.
    EXPECT_EQ(receipt->files, 1u);
    EXPECT_FALSE(receipt->content);

    auto manifest = store->load(receipt->id);
    ASSERT_TRUE(manifest);
    ASSERT_EQ(manifest->entries.size(), 1u);
    EXPECT_EQ(tessal_store::snapshots::manifest::path_of(manifest->entries[0]), "MG2.WAV");
    // Clutter is recorded apart, the "._" file with its digest.
    ASSERT_EQ(manifest->clutter.size(), 2u);
    // Clutter is listed in path order, so ".Trashes" comes before "._MG1.WAV".
    EXPECT_EQ(manifest->clutter[0].path, ".Trashes");
    EXPECT_EQ(manifest->clutter[0].kind, tessal_store::snapshots::ClutterKind::Directory);
    EXPECT_EQ(manifest->clutter[1].path, "._MG1.WAV");
    EXPECT_EQ(manifest->clutter[1].sha256, tessal_store::snapshots::Sha256::of("resource fork"));
}

TEST(CardCapture, APulledCardLeavesAPartialSnapshot) {
    TempTree dir;
    auto image = card_image(dir.path(), {{"MG1.WAV", std::string(100'000, 'd')},
                                         {"MG2.WAV", std::string(100'000, 'e')},
                                         {"MG3.WAV", std::string(100'000, 'f')}});
    ASSERT_TRUE(image) << image.error();
    auto card = AttachedCard::attach(*image);
    ASSERT_TRUE(card) << card.error();
    const std::string mount = card->mount_path();
    auto store = SnapshotStore::open(dir / "store");

    Hooked watcher;
    // The card is detached right after MG1.WAV's first hash, so the later reads and descriptions
    // meet a missing volume.
    watcher.hook = [&](const observer::CapturePoint& point) {
        if (auto* hashed = std::get_if<observer::point::FileHashed>(&point); hashed && hashed->path == "MG1.WAV")
            tessal_testing::diskutil({"yank", card->device()});
    };
    auto receipt = capture_now(mount, *store, watcher);
    ASSERT_TRUE(receipt) << receipt.error().text();
    // No file is entered: MG1.WAV lost its second read and the others were never read.
    EXPECT_EQ(receipt->files, 0u);
    ASSERT_EQ(count_of<reason::VolumeLost>(*receipt), 1u);
    EXPECT_EQ(count_of<reason::Unreadable>(*receipt), 1u);  // MG1.WAV; the others are not read
    for (const auto& r : reasons_of(*receipt)) {
        if (auto* lost = std::get_if<reason::VolumeLost>(&r)) {
            EXPECT_EQ(lost->detail, mount + " stopped answering");
        }
    }
    // MG1.WAV's blob was stored once before the card went away, even though no entry names it.
    std::size_t stored_points = 0;
    for (const auto& point : watcher.seen) stored_points += std::holds_alternative<observer::point::FileStored>(point);
    EXPECT_EQ(stored_points, 1u);
    // The partial snapshot is saved and loads even though the volume was lost.
    EXPECT_TRUE(store->load(receipt->id));
}

TEST(CardCapture, AnotherUuidAtTheSecondDescriptionIsAVolumeChange) {
    TempTree dir;
    auto image = card_image(dir.path(), {{"MG1.WAV", "abc"}});
    ASSERT_TRUE(image) << image.error();
    auto card = AttachedCard::attach(*image);
    ASSERT_TRUE(card) << card.error();
    // Asks the disk tool to report another UUID for this mount from its second description on, and
    // only to this process.
    auto fault = tessal_testing::diskutil({"fault", "info", card->mount_path(), "uuid",
                                           "00000000-0000-0000-0000-000000000001", "--from", "2", "--caller",
                                           std::to_string(::getpid())});
    ASSERT_EQ(fault.status, 0) << fault.err;
    auto store = SnapshotStore::open(dir / "store");
    observer::Quiet quiet;
    auto receipt = capture_now(card->mount_path(), *store, quiet);
    ASSERT_TRUE(receipt) << receipt.error().text();
    // The media size still matches, so only "Volume UUID" is named as changed.
    EXPECT_EQ(reasons_of(*receipt), (std::vector<tessal_store::snapshots::PartialReason>{
                                        reason::VolumeChanged{"changed: Volume UUID"}}));
}

TEST(CardCapture, RefusesAStoreOnTheCardAndAnExfatCard) {
    TempTree dir;
    auto image = card_image(dir.path(), {{"MG1.WAV", "abc"}});
    ASSERT_TRUE(image) << image.error();
    auto card = AttachedCard::attach(*image);
    ASSERT_TRUE(card) << card.error();
    // A store folder inside the card's own mount must be refused before anything is read.
    const fs::path on_card = fs::path(card->mount_path()) / "store";
    auto store = SnapshotStore::open(on_card);
    ASSERT_TRUE(store);
    observer::Quiet quiet;
    auto refused = capture_now(card->mount_path(), *store, quiet);
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.error().get<capture::capture_error::StoreOnVolume>());
    EXPECT_EQ(refused.error().text(), "the snapshot store " + on_card.string() +
                                          " is on the volume being captured; choose a folder on the Mac");

    TempTree exfat_dir;
    // fat = 0 builds an exFAT image, which the capture refuses.
    auto exfat = tessal_testing::make_card_image((exfat_dir / "exfat.img").string(), {.fat = 0});
    ASSERT_TRUE(exfat) << exfat.error();
    auto exfat_card = AttachedCard::attach(*exfat, {.name = "EXFAT"});
    ASSERT_TRUE(exfat_card) << exfat_card.error();
    auto home = SnapshotStore::open(dir / "home");
    auto not_fat = capture_now(exfat_card->mount_path(), *home, quiet);
    ASSERT_FALSE(not_fat);
    ASSERT_TRUE(not_fat.error().get<capture::capture_error::Refused>());
    EXPECT_TRUE(not_fat.error().text().starts_with("This card is formatted as exFAT.")) << not_fat.error().text();
    // Neither refusal saves a manifest in the store on the Mac side.
    EXPECT_EQ(entries_in(dir / "home" / "manifests"), 0u);
}

// A failed read names what could not be read: the card's path, the system's
// list of mounts, the card's device, the store's folder or the card's root
// folder (whose path on the card is empty). Each row fails the nth opening of
// one path with an I/O error, in the capture's own process (not in the disk
// tool it starts).
TEST(CardCapture, AnInjectedReadFailureNamesWhatFailed) {
    TempTree dir;
    auto image = card_image(dir.path(), {{"MG1.WAV", "abc"}});
    ASSERT_TRUE(image) << image.error();
    auto card = AttachedCard::attach(*image);
    ASSERT_TRUE(card) << card.error();
    const std::string m = card->mount_path(), d = card->device(), mounts = "/proc/self/mountinfo";
    const fs::path store = dir / "store";
    ASSERT_TRUE(SnapshotStore::open(store));
    // The expected texts use the resolved store path, because that is how the capture names the
    // folder it opens.
    const std::string s = fs::canonical(store).string();
    const std::string eio = "Input/output error (os error 5)";
    const std::string no_list = ": could not read the system's list of mounted file systems: " + eio;
    const std::string no_device = ": could not read its device " + d + ": " + eio;
    struct Case {
        std::string path;
        int nth;
        std::string said;  // the error, or the volume's reason in the partial snapshot
    };
    const Case cases[] = {
        {mounts, 1, m + no_list},            // the first description
        {d, 1, m + no_device},
        {mounts, 2, s + no_list},            // where the store lies
        {s, 1, s + ": " + eio},              // the store's folder itself
        {m, 1, m + ": " + eio},              // the card's path itself
        {m, 2, "cannot open the volume: " + eio},
        {m, 3, ": " + eio},                  // the listing of the card's root
        {mounts, 3, "volume_lost: " + m + no_list},  // the last description
        {d, 2, "volume_lost: " + m + no_device},
    };
    const fs::path trace = dir / "trace";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " opening " + std::to_string(c.nth));
        // strace fails only the nth openat of this one path with EIO, inside the driver process.
        // The trace file records whether the injection happened.
        const auto run = tessal_testing::run_program(
            tessal_testing::strace({"-qq", "-o", trace.string(), "-P", c.path, "-e", "trace=openat", "-e",
                                    "inject=openat:error=EIO:when=" + std::to_string(c.nth), TESSAL_CAPTURE_DRIVER, m,
                                    store.string()}));
        std::ifstream traced(trace);
        const std::string lines((std::istreambuf_iterator<char>(traced)), {});
        // Without "(INJECTED)" the run never made that nth opening, and the row would test
        // nothing.
        ASSERT_NE(lines.find("(INJECTED)"), std::string::npos) << lines << run.err;
        const auto out = nlohmann::json::parse(run.out, nullptr, false);
        std::string said = out.value("error", "");
        // When several reasons carry a detail, the last one is compared, written as "reason:
        // detail".
        for (const auto& r : out.value("reasons", nlohmann::json::array()))
            if (r.contains("detail")) said = r.value("reason", "") + ": " + r.value("detail", "");
        EXPECT_EQ(said, c.said) << run.out << run.err;
    }
}

TEST(CardCapture, ACancelSavesNoSnapshot) {
    TempTree dir;
    auto image = card_image(dir.path(), {{"MG1.WAV", "abc"}, {"MG2.WAV", "def"}});
    ASSERT_TRUE(image) << image.error();
    auto card = AttachedCard::attach(*image);
    ASSERT_TRUE(card) << card.error();
    // Each run cancels at one of these points. Every run shares one store, so the final check
    // covers all five.
    for (const char* at : {"1", "2", "4", "6", "7"}) {
        auto cancelled = drive(card->mount_path(), dir / "store", {"--cancel-at-point", at});
        EXPECT_EQ(cancelled.status, 1) << at;
        EXPECT_EQ(cancelled.out["cancelled"], true) << at;
        EXPECT_EQ(cancelled.out["error"], "the capture was cancelled; no snapshot was saved");
    }
    // None of the five cancelled captures saved a manifest.
    EXPECT_EQ(entries_in(dir / "store" / "manifests"), 0u);
}

TEST(CardCapture, AFileWrittenJustBeforeIsReadAgainAfterThePause) {
    TempTree dir;
    auto image = card_image(dir.path(), {});
    ASSERT_TRUE(image) << image.error();
    // The file is dated now, so it counts as modified around the start and gets a late read after
    // the pause.
    const time_t now = ::time(nullptr);
    ASSERT_TRUE(tessal_card::testing::put_dated_file(*image, "MG1.WAV", std::string(5000, 'n'),
                                                     tessal_card::testing::stamp_shown_as(now)));
    auto card = AttachedCard::attach(*image);
    ASSERT_TRUE(card) << card.error();
    struct stat shown {};
    ASSERT_EQ(::stat((fs::path(card->mount_path()) / "MG1.WAV").c_str(), &shown), 0);
    // Skipped when the mounted card shows a time stamp more than 2 seconds from now, because then
    // the file would not count as just written.
    if (shown.st_mtime < now - 2 || shown.st_mtime > now + 2) GTEST_SKIP() << "the card shows " << shown.st_mtime;

    auto store = SnapshotStore::open(dir / "store");
    // Gone during the late read, back (with other bytes) for the second walk:
    // only a late read can have noted it vanished.
    Hooked watcher;
    const fs::path file = fs::path(card->mount_path()) / "MG1.WAV";
    // Removed once the items are done and written back as "other" once the late reads finish. The
    // late read sees it vanish, and the second walk sees it changed.
    watcher.hook = [&](const observer::CapturePoint& point) {
        if (std::holds_alternative<observer::point::ItemsDone>(point)) fs::remove(file);
        if (std::holds_alternative<observer::point::LateReadsDone>(point)) write_new(file, "other");
    };
    auto receipt = capture_now(card->mount_path(), *store, watcher);
    ASSERT_TRUE(receipt) << receipt.error().text();
    // The file still counts once in files even though it is reported both vanished and changed.
    EXPECT_EQ(receipt->files, 1u);
    EXPECT_EQ(reasons_of(*receipt), (std::vector<tessal_store::snapshots::PartialReason>{
                                        reason::VanishedDuringCapture{"MG1.WAV"},
                                        reason::ChangedDuringCapture{"MG1.WAV"}}));

    // Untouched, the file read again after the pause leaves the snapshot complete.
    Hooked untouched;
    // The rewritten file is also recent and gets read again after the pause. Since it stays the
    // same, nothing is reported and the snapshot is complete.
    auto again = capture_now(card->mount_path(), *store, untouched);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_TRUE(std::holds_alternative<tessal_store::snapshots::manifest::Complete>(again->completion));
}

TEST(CardCapture, AKilledCaptureLeavesASoundStoreAndTheNextOneSucceeds) {
    TempTree dir;
    auto image = card_image(dir.path(), {{"MG1.WAV", std::string(150'000, 'k')},
                                         {"MG2.WAV", std::string(90'000, 'l')},
                                         {"dir/", ""},
                                         {"dir/a.txt", "aaa"}});
    ASSERT_TRUE(image) << image.error();
    auto card = AttachedCard::attach(*image);
    ASSERT_TRUE(card) << card.error();
    // A fixed seed makes the chosen kill places repeat from one run to the next.
    std::mt19937 rng(8106);
    int kills = 0;
    for (int round = 0; round < 10; ++round) {
        const fs::path store = dir / ("store" + std::to_string(round));
        // Odd rounds kill a second capture, over blobs already stored.
        if (round % 2 == 1) {
            ASSERT_EQ(drive(card->mount_path(), store).status, 0);
        }
        // Rounds 0, 1, 4, 5, 8 and 9 die at a step from 1 to 8. Rounds 2, 3, 6 and 7 die at a
        // point from 1 to 10.
        const bool by_step = round % 4 < 2;
        const int at = 1 + static_cast<int>(rng() % (by_step ? 8 : 10));
        auto killed = drive(card->mount_path(), store, {by_step ? "--die-at-step" : "--die-at-point", std::to_string(at)});
        // run_program reports a killed driver as 128 plus the signal number.
        kills += killed.status == 128 + SIGKILL;
        expect_sound_store(store);
        auto next = drive(card->mount_path(), store);
        ASSERT_EQ(next.status, 0) << next.out.dump();
        EXPECT_EQ(next.out["completion"], "complete");
        expect_sound_store(store);
    }
    // At least 7 of the 10 rounds must end by SIGKILL; a round whose chosen place is never reached
    // may finish instead.
    EXPECT_GE(kills, 7);
}

TEST(CardCapture, AFullStoreGivesReasonsOrAStoreErrorAndNeverACrash) {
    std::string why;
    // A 256 KiB tmpfs (262,144 bytes) cannot hold the 400,000-byte MG1.WAV.
    auto tmpfs = tessal_platform::testing::Tmpfs::mount(256 << 10, std::nullopt, why);
    if (!tmpfs) GTEST_SKIP() << why;
    TempTree dir;
    auto image = card_image(dir.path(), {{"MG1.WAV", std::string(400'000, 'p')}, {"MG2.WAV", "small"}});
    ASSERT_TRUE(image) << image.error();
    auto card = AttachedCard::attach(*image);
    ASSERT_TRUE(card) << card.error();
    auto store = SnapshotStore::open(tmpfs->path());
    ASSERT_TRUE(store);
    observer::Quiet quiet;
    auto receipt = capture_now(card->mount_path(), *store, quiet);
    // A snapshot can still be saved: MG1.WAV is then unreadable because the disk is full, and the
    // small MG2.WAV is entered.
    if (receipt) {
        ASSERT_EQ(count_of<reason::Unreadable>(*receipt), 1u);
        const auto& unreadable = std::get<reason::Unreadable>(reasons_of(*receipt).front());
        EXPECT_EQ(unreadable.path, "MG1.WAV");
        EXPECT_TRUE(unreadable.error.ends_with("No space left on device (os error 28)")) << unreadable.error;
        EXPECT_EQ(receipt->files, 1u);
    } else {
        // Otherwise the only accepted failure is a store error, for example when even the manifest
        // cannot be written.
        EXPECT_TRUE(receipt.error().get<capture::capture_error::Store>()) << receipt.error().text();
    }
    // Neither outcome may leave staging files in tmp on the full disk.
    EXPECT_EQ(entries_in(tmpfs->path() / "tmp"), 0u);
}

}  // namespace capture_mounted_test
