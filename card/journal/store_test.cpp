/*
 * Exercises the journal store on real files in temporary folders, and on small tmpfs mounts for
 * device and disk-full cases, skipping those tests when a mount cannot be made. Expected lines are
 * built by hand with `line_of` and `plan_json`, so the bytes the store writes and the damage each
 * bad line causes are checked exactly. The tests cover creation, appending and reopening after a
 * torn tail, when an existing file may be replaced, the size limit, every damage message with its
 * line number, selecting a card's journals, error texts, the canonical folder path, `ensure_off`,
 * and what a full disk leaves behind.
 */
#include "card/journal/store.hpp"

#include "card/journal/testing/files.hpp"
#include "card/plan/testing/plans.hpp"
#include "platform/testing/tmpfs.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tessal_card::journal::store::journal_store_test {
namespace {

namespace fs = std::filesystem;
using plan::testing::digest_of;
using plan::testing::sample_plan;
using RunRecord = record::event::Run;
using tessal_card::testing::read_file;
using tessal_card::testing::TempDir;
using tessal_card::testing::write_file;

// A fixed token whose hex text appears verbatim in the expected run lines below.
const record::Token token = *record::Token::parse("00112233aabb");

// A line around any JSON text, with its right checksum.
std::string line_of(std::string_view json) {
    // Seals any JSON the way the store does, so test cases can carry a correct checksum around a
    // bad envelope.
    return std::string(json) + "\t" + tessal_platform::sha256_hex(json) + "\n";
}

std::string plan_json(const WritePlan& plan) {
    return R"({"seq":0,"record":{"event":"plan","plan":)" + *plan.canonical() + "}}";
}

JournalStore store_in(const TempDir& dir) {
    // Two folder levels that do not exist yet, so `open` has to create parents.
    auto store = JournalStore::open(dir / "records" / "journals");
    EXPECT_TRUE(store) << store.error().text();
    return std::move(*store);
}

std::string damage_of(const fs::path& path, const std::optional<Sha256>& id = std::nullopt) {
    auto read = store::read_file(path, id);
    // "(read)" marks success, so each case compares a single string.
    return read ? "(read)" : read.error().text();
}

TEST(JournalStore, CreatesOneVerifiedLineUnderThePlansIdentifier) {
    TempDir dir;
    const auto store = store_in(dir);
    const WritePlan plan = sample_plan();
    auto journal = store.create(plan);
    ASSERT_TRUE(journal) << journal.error().text();
    EXPECT_EQ(journal->next(), 1u);
    const Sha256 id = *plan.id();
    EXPECT_EQ(journal->path(), store.path() / (id.to_hex() + ".journal"));
    EXPECT_EQ(store.path_of(id), journal->path());

    // The file must equal the sealed envelope byte for byte, matching the free `line` function
    // too.
    const std::string bytes = read_file(journal->path());
    const std::string json = plan_json(plan);
    EXPECT_EQ(bytes, json + "\t" + tessal_platform::sha256_hex(json) + "\n");
    EXPECT_EQ(bytes, *line(0, record::event::Plan{plan}));
    // Only the final journal remains; the "journal-new" file is gone after the link and unlink.
    EXPECT_EQ(std::distance(fs::directory_iterator(store.path()), fs::directory_iterator()), 1);

    auto read = store::read_file(journal->path(), id);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->plan, plan);
    EXPECT_EQ(read->id, id);
    EXPECT_TRUE(read->records.empty());
    EXPECT_EQ(read->valid_len, bytes.size());
    EXPECT_FALSE(read->torn);
}

TEST(JournalStore, AppendsNumberedLinesAndReopensAfterATornTail) {
    TempDir dir;
    const auto store = store_in(dir);
    const WritePlan plan = sample_plan();
    const Sha256 id = *plan.id();
    {
        auto journal = store.create(plan);
        ASSERT_TRUE(journal);
        ASSERT_TRUE(journal->append(RunRecord{1, token}));
        ASSERT_TRUE(journal->append(record::event::Precondition{1, {}, {}}));
        // Plan at seq 0 and two records at seq 1 and 2, so the next sequence number is 3.
        EXPECT_EQ(journal->next(), 3u);
    }
    const std::string whole = read_file(store.path_of(id));
    EXPECT_NE(whole.find(line_of(R"({"seq":1,"record":{"event":"run","run":1,"token":"00112233aabb"}})")),
              std::string::npos);
    EXPECT_TRUE(whole.ends_with(line_of(R"({"seq":2,"record":{"event":"precondition","run":1,"changed":[]}})")));

    // A line cut short by a crash, even one that is not JSON, is ignored.
    write_file(store.path_of(id), whole + "{\"seq\":3,\"rec\xff");
    auto read = store::read_file(store.path_of(id), id);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_TRUE(read->torn);
    EXPECT_EQ(read->valid_len, whole.size());
    EXPECT_EQ(read->records, (std::vector<Record>{RunRecord{1, token}, record::event::Precondition{1, {}, {}}}));

    auto reopened = store.reopen(id);
    ASSERT_TRUE(reopened) << reopened.error().text();
    EXPECT_EQ(reopened->journal.next(), 3u);
    // `reopen` cut the tail, so the file is back to exactly its two verified lines after the plan.
    EXPECT_EQ(read_file(store.path_of(id)), whole);
    ASSERT_TRUE(reopened->journal.append(record::event::Written{1}));
    const std::string after = read_file(store.path_of(id));
    // The new line carries seq 3 and follows the last verified line directly.
    EXPECT_EQ(after, whole + line_of(R"({"seq":3,"record":{"event":"written","run":1}})"));
    auto again = store.reopen(id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->journal.next(), 4u);
    // The appended line ended in a line feed, so the second reopen finds nothing torn and `next`
    // becomes 4.
    EXPECT_FALSE(again->read.torn);
}

TEST(JournalStore, NeverReplacesAJournalThatHoldsALine) {
    TempDir dir;
    const auto store = store_in(dir);
    const WritePlan plan = sample_plan();
    const fs::path path = store.path_of(*plan.id());
    ASSERT_TRUE(store.create(plan));
    const std::string kept = read_file(path);
    auto again = store.create(plan);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "a journal for this plan exists: " + path.string());
    EXPECT_EQ(read_file(path), kept);

    // A file with a line feed but a bad line is damaged, not never started, so it must also stay
    // untouched.
    write_file(path, "damaged\n");
    EXPECT_EQ(store.create(plan).error().text(), "a journal for this plan exists: " + path.string());
    EXPECT_EQ(read_file(path), "damaged\n");
}

TEST(JournalStore, AFileWithoutALineIsReplaced) {
    TempDir dir;
    const auto store = store_in(dir);
    const WritePlan plan = sample_plan();
    const fs::path path = store.path_of(*plan.id());
    // Both an empty file and one without a line feed hold no complete line and read as never
    // started.
    for (std::string_view held : {"", "no line feed"}) {
        fs::remove(path);
        write_file(path, held);
        EXPECT_EQ(damage_of(path), "the plan was never started (its journal " + path.string() + " holds no plan)");
        EXPECT_EQ(*store.may_create(path, *plan.id()), true);
        ASSERT_TRUE(store.create(plan));
        EXPECT_TRUE(store::read_file(path, *plan.id()));
    }
    fs::remove(path);
    // With no file at all, `may_create` answers false and `create` would link.
    EXPECT_EQ(*store.may_create(path, *plan.id()), false);
}

TEST(JournalStore, ALeftoverJournalNewIsReused) {
    TempDir dir;
    const auto store = store_in(dir);
    const WritePlan plan = sample_plan();
    const fs::path leftover = store.path() / (plan.id()->to_hex() + ".journal-new");
    // 100000 stray bytes; `O_TRUNC` empties them before the plan line is written.
    write_file(leftover, std::string(100000, 'x'));
    ASSERT_TRUE(store.create(plan));
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(store::read_file(store.path_of(*plan.id()), *plan.id()));
}

TEST(JournalRead, SizeLimit) {
    TempDir dir;
    const WritePlan plan = sample_plan();
    const std::string first = line_of(plan_json(plan));
    const fs::path path = dir / "j.journal";
    // Exactly `largest_journal` bytes: the plan line then 'x' filler with no line feed, which
    // reads as a torn tail.
    std::string bytes = first + std::string(largest_journal - first.size(), 'x');
    write_file(path, bytes);
    auto read = store::read_file(path);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_TRUE(read->torn);
    bytes += 'x';
    write_file(path, bytes);
    EXPECT_EQ(damage_of(path), "the journal is damaged at line 0: larger than 16777216 bytes");
}

TEST(JournalRead, ReadsNothingPastTheLimit) {
    // An endless source: the read must stop by itself.
    EXPECT_EQ(damage_of("/dev/zero"), "the journal is damaged at line 0: larger than 16777216 bytes");
}

TEST(JournalRead, EveryDamageAtItsLine) {
    TempDir dir;
    const WritePlan plan = sample_plan();
    const std::string first = line_of(plan_json(plan));
    const std::string run = line_of(R"({"seq":1,"record":{"event":"run","run":1,"token":"00112233aabb"}})");
    auto plan_with = [&](auto change) {
        WritePlan p = plan;
        change(p);
        return line_of(plan_json(p));
    };
    auto reel = [](std::uint8_t n) { return plan::slot::Target::reel(*plan::slot::Slot::from_number(n)); };
    const std::string newer = line_of(
        R"({"seq":0,"record":{"event":"plan","plan":{"format":"tessal.write-plan","schema":2,"whatever":true}}})");
    struct Case { std::string bytes; std::string damage; };
    const std::vector<Case> cases = {
        {first + run.substr(0, run.size() - 65) + tessal_platform::sha256_hex("x") + "\n",
         "line 2: checksum does not match"},
        {[&] {
             std::string upper = run;
             // Uppercases only the 64 hex digits, from size−65 up to the line feed at size−1.
             for (std::size_t i = upper.size() - 65; i < upper.size() - 1; ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
             return first + upper;
         }(),
         "line 2: checksum does not match"},
        {first + "no tab here\n", "line 2: no checksum"},
        {first + "\n", "line 2: no checksum"},
        {run, "line 1: out of sequence"},
        {line_of(R"({"seq":0,"record":{"event":"run","run":1,"token":"00112233aabb"}})"),
         "line 1: the first record is not the plan"},
        {first + run + line_of(R"({"seq":2,"record":{"event":"plan","plan":)" + *plan.canonical() + "}}"),
         "line 3: a second plan"},
        {first + line_of(R"({"seq":2,"record":{"event":"written","run":1}})"), "line 2: out of sequence"},
        {newer,
         "line 1: written by a newer Tessal (write plan schema 2); this Tessal reads schema 1 and has not changed it"},
        {plan_with([](WritePlan& p) { p.format = "other"; }), "line 1: the plan is not one this build writes"},
        {plan_with([](WritePlan& p) { p.schema = 0; }), "line 1: the plan is not one this build writes"},
        {plan_with([&](WritePlan& p) { std::swap(p.targets[0], p.targets[1]); }),
         "line 1: the plan is not one this build writes"},
        {plan_with([&](WritePlan& p) { p.targets[1].target = reel(1); }),
         "line 1: the plan is not one this build writes"},
        {plan_with([](WritePlan& p) { p.card_set.digest[0] = 'B'; }), "line 1: the plan is not one this build writes"},
        {first + line_of(R"({"seq":1,"record":{"event":"run","run":1,"token":"00112233aabb"},"extra":1})"),
         "line 2: unknown field `extra`, expected `seq` or `record`"},
        {first + line_of(R"({"seq":1})"), "line 2: missing field `record`"},
        {first + line_of(R"({"seq":1,"record":{"event":"ejected","why":1}})"),
         "line 2: unknown field `why`, there are no fields"},
    };
    const fs::path path = dir / "j.journal";
    for (const auto& c : cases) {
        write_file(path, c.bytes);
        EXPECT_EQ(damage_of(path), "the journal is damaged at " + c.damage) << c.bytes;
    }

    // A tab between the JSON's own tokens: the line splits at its last tab.
    const std::string spaced = "{\"seq\":1,\t\"record\":{\"event\":\"written\",\"run\":1}}";
    // The tab here sits inside the JSON; the split at the last tab still finds the checksum and
    // the line reads.
    write_file(path, first + line_of(spaced));
    EXPECT_EQ(damage_of(path), "(read)");
}

TEST(JournalRead, AJournalUnderAnotherPlansName) {
    TempDir dir;
    const auto store = store_in(dir);
    const WritePlan plan = sample_plan();
    ASSERT_TRUE(store.create(plan));
    WritePlan other = plan;
    // A different UUID gives a different plan identifier, so the copied file sits under a name its
    // plan does not match.
    other.volume.uuid = "other";
    const fs::path copy = store.path_of(*other.id());
    fs::copy_file(store.path_of(*plan.id()), copy);
    EXPECT_EQ(damage_of(copy, *other.id()),
              "the journal is damaged at line 1: the plan is not the one this journal is named for");
    auto of_card = store.of_card(plan.volume.uuid);
    ASSERT_TRUE(of_card);
    // `of_card` reads without an expected identifier, so both the original and the copy are
    // listed.
    EXPECT_EQ(of_card->journals.size(), 2u);
}

TEST(JournalStore, JournalsOfOneCard) {
    TempDir dir;
    const auto store = store_in(dir);
    WritePlan a = sample_plan();
    WritePlan b = a;
    // Another revision gives another identifier, so `a` and `b` get separate journals for the same
    // card.
    b.card_set.revision = 9;
    WritePlan other = a;
    other.volume.uuid = "0000-4d47-0001";  // differs only in case
    for (const auto* plan : {&a, &b, &other}) ASSERT_TRUE(store.create(*plan));
    write_file(store.path() / (std::string(64, 'e') + ".journal"), "");                     // no line: skipped
    write_file(store.path() / (std::string(64, 'f') + ".journal"), "broken\n");             // unreadable
    write_file(store.path() / (std::string(64, 'f') + ".journal-new"), "broken\n");         // not a journal
    write_file(store.path() / ".journal", "broken\n");                                       // not a journal
    write_file(store.path() / "notes.txt", "broken\n");
    // The empty 'e' journal is skipped; "journal-new", ".journal" and "notes.txt" fail the name
    // test; only the broken 'f' journal is listed as unreadable.
    auto found = store.of_card(a.volume.uuid);
    ASSERT_TRUE(found) << found.error().text();
    std::set<Sha256> ids;
    for (const auto& j : found->journals) ids.insert(j.id);
    EXPECT_EQ(ids, (std::set<Sha256>{*a.id(), *b.id()}));
    EXPECT_EQ(found->unreadable, std::vector<std::string>{(store.path() / (std::string(64, 'f') + ".journal")).string()});
}

TEST(JournalStore, ErrorTexts) {
    const std::vector<std::pair<JournalError, std::string>> cases = {
        {JournalError::io("/j/x.journal", ENOENT), "journal /j/x.journal: No such file or directory (os error 2)"},
        {{error::Damaged{3, "no checksum"}}, "the journal is damaged at line 3: no checksum"},
        {{error::Exists{"/j/x.journal"}}, "a journal for this plan exists: /j/x.journal"},
        {{error::NeverStarted{"/j/x.journal"}}, "the plan was never started (its journal /j/x.journal holds no plan)"},
        {{error::OnCard{"/Volumes/A/j"}},
         "the journal folder /Volumes/A/j is on the card being written; it must be on the Mac"},
        {{error::Encode{"path contains invalid UTF-8 characters"}},
         "the plan could not be encoded: path contains invalid UTF-8 characters"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);

    TempDir dir;
    const auto store = store_in(dir);
    WritePlan plan = sample_plan();
    std::get<plan::types::content::File>(plan.targets[0].new_file.content).path = "/\xff";
    // An invalid UTF-8 path stops canonical encoding before any file is opened, so the folder
    // stays empty.
    EXPECT_EQ(store.create(plan).error().text(), "the plan could not be encoded: path contains invalid UTF-8 characters");
    EXPECT_TRUE(fs::is_empty(store.path()));
}

TEST(JournalStore, OpensItsFolderByItsCanonicalPath) {
    TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    // The folder is reached through a symlinked parent; `path()` must name the real location.
    auto store = JournalStore::open(dir / "link" / "a" / "journals");
    ASSERT_TRUE(store);
    EXPECT_EQ(store->path(), fs::canonical(dir / "real" / "a" / "journals"));
    write_file(dir / "file", "");
    // A regular file in the path makes creating the folder fail with an `Io` error naming the
    // requested path.
    auto refused = JournalStore::open(dir / "file" / "journals");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with("journal " + (dir / "file" / "journals").string() + ": "));
}

TEST(JournalStore, EnsureOffComparesDevicesAndWholeComponents) {
    std::string why;
    auto card = tessal_platform::testing::Tmpfs::mount(1 << 20, std::nullopt, why);
    if (!card) GTEST_SKIP() << why;
    // A folder beside the card whose name begins with the card's.
    const fs::path beside = card->path().string() + "B";
    fs::create_directories(beside / "journals");
    auto off = JournalStore::open(beside / "journals");
    ASSERT_TRUE(off);
    EXPECT_TRUE(off->ensure_off(card->path()));

    auto on = JournalStore::open(card->path() / "journals");
    ASSERT_TRUE(on);
    EXPECT_EQ(on->ensure_off(card->path()).error(), (JournalError{error::OnCard{on->path().string()}}));
    fs::create_directory_symlink(card->path() / "journals", beside / "link");
    // Opening through the symlink resolves to the folder on the card, so the error names the
    // canonical path.
    auto linked = JournalStore::open(beside / "link");
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->ensure_off(card->path()).error(), (JournalError{error::OnCard{on->path().string()}}));
    // The folder on the card lies on a different device from `beside` and not below it, so it
    // passes.
    EXPECT_TRUE(on->ensure_off(beside));
    // The card's device under another path is the card all the same.
    fs::create_directories(card->path() / "sub");
    // The mount device matches even though the folder is not below "sub".
    EXPECT_EQ(on->ensure_off(card->path() / "sub").error(), (JournalError{error::OnCard{on->path().string()}}));

    EXPECT_EQ(off->ensure_off(card->path() / "gone").error().text(),
              "journal " + (card->path() / "gone").string() + ": No such file or directory (os error 2)");
    fs::remove_all(beside);
}

TEST(JournalStore, AFullDiskLeavesTheSequenceAndTheJournalNewForTheNextTry) {
    std::string why;
    auto disk = tessal_platform::testing::Tmpfs::mount(64 << 10, std::nullopt, why);
    if (!disk) GTEST_SKIP() << why;
    auto store = JournalStore::open(disk->path() / "journals");
    ASSERT_TRUE(store);
    WritePlan small = sample_plan();
    auto journal = store->create(small);
    ASSERT_TRUE(journal) << journal.error().text();
    // Fill the disk.
    write_file(disk->path() / "filler", std::string(200 << 10, 'f'));
    const std::string big(70 << 10, 'r');
    auto failed = journal->append(record::event::Stopped{1, big});
    ASSERT_FALSE(failed);
    ASSERT_NE(failed.error().as<error::Io>(), nullptr);
    EXPECT_EQ(failed.error().as<error::Io>()->error.kind, tessal_platform::IoKind::StorageFull);
    EXPECT_TRUE(failed.error().text().starts_with("journal " + journal->path().string() + ": No space left on device"));
    // The failed append left `next` at 1, so a retry would still write seq 1.
    EXPECT_EQ(journal->next(), 1u);

    // A plan too large for the room left: its journal-new stays, and is reused.
    WritePlan large = sample_plan();
    // A 40 KiB UUID makes the plan line too large for the space left.
    large.volume.uuid = std::string(40 << 10, 'u');
    const fs::path leftover = store->path() / (large.id()->to_hex() + ".journal-new");
    auto refused = store->create(large);
    ASSERT_FALSE(refused);
    // The failure comes while writing "journal-new", before any link, so only the leftover exists.
    EXPECT_EQ(refused.error(), JournalError::io(leftover, ENOSPC));
    EXPECT_TRUE(fs::exists(leftover));
    EXPECT_FALSE(fs::exists(store->path_of(*large.id())));
    fs::remove(disk->path() / "filler");
    // With space freed, `create` truncates and reuses the leftover, then removes it after linking.
    ASSERT_TRUE(store->create(large));
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(store::read_file(store->path_of(*large.id()), *large.id()));
}

}  // namespace
}  // namespace tessal_card::journal::store::journal_store_test
