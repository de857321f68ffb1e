// A plan walked onto a real FAT32 card and stopped dead at every step, or
// with the card pulled out from under it: afterwards the journal verifies,
// reopens where it stopped, and reconciliation says what the card holds, as
// mtools and sha256 read the image.
#include "card/journal/facts.hpp"
#include "card/journal/store.hpp"
#include "card/journal/testing/files.hpp"
#include "card/reconcile/observe.hpp"
#include "card/reconcile/testing/cards.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

namespace tessal_card::walk_mounted_test {
namespace {

namespace fs = std::filesystem;
namespace outcome = reconcile::outcome;
using journal::store::JournalStore;
using testing::Files;
using testing::TempDir;
using testing::TestCard;

// The walk program, driven one announced step at a time.
class Walker {
public:
    // Starts the walk with standard input and output on pipes, standard error on /dev/null and no
    // environment. Both pipes are close-on-exec; the dup2 actions give the child descriptors 0 and
    // 1 without that flag, so the child keeps only those ends. args[0] must be a path, since
    // posix_spawn does not search PATH.
    explicit Walker(const std::vector<std::string>& argv) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // its complaints about a dead card
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        char* no_environment[] = {nullptr};
        EXPECT_EQ(::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), no_environment), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // With the child's ends closed in the parent, a read sees end of file once the child
        // exits.
        to_ = in[1];
        from_ = out[0];
    }
    // A walker still running when it leaves scope, as after a failed ASSERT, is killed and reaped;
    // wait resets pid_, so a child already waited for is left alone.
    ~Walker() {
        if (pid_ > 0) {
            kill();
            wait();
        }
        ::close(to_);
        ::close(from_);
    }

    // The next announced step; empty once the program has ended or after 60 s.
    std::string next() {
        for (;;) {
            // A complete line already buffered is returned before any read, so several steps
            // arriving in one read come out one per call; a partial line stays in buffer_ until
            // its line feed arrives.
            if (auto feed = buffer_.find('\n'); feed != std::string::npos) {
                std::string line = buffer_.substr(0, feed);
                buffer_.erase(0, feed + 1);
                return line;
            }
            pollfd fd{from_, POLLIN, 0};
            // Both a timeout and end of file give an empty string, which the tests take as the
            // walk having ended.
            if (::poll(&fd, 1, 60000) <= 0) return {};
            char chunk[256];
            const ssize_t n = ::read(from_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // The walk ignores the reply's text; the negated cast discards write's result.
    void go() { (void)!::write(to_, "go\n", 3); }
    void kill() { ::kill(pid_, SIGKILL); }
    // Blocks until the child exits and returns its raw waitpid status.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string buffer_;
};

// Step names in the order the walk announces them; a step's index in all_steps is the k the tests
// kill at.
const std::vector<std::string> before_targets = {"start", "journal-new", "created", "run", "precondition"};
const std::vector<std::string> per_target = {"staging", "half",     "written", "staged",  "cleaned",
                                             "publishing", "renamed", "published", "flushed", "read_back"};

// Five steps before the targets, ten for each of three targets, then written_all: 36 steps,
// indices 0 to 35. Three matches the plan prepare builds.
std::vector<std::string> all_steps() {
    std::vector<std::string> steps = before_targets;
    for (int target = 0; target < 3; ++target) steps.insert(steps.end(), per_target.begin(), per_target.end());
    steps.push_back("written_all");
    return steps;
}

// Returns a non-null pointer only as a found signal and copies the first matching file's bytes
// into found; names compare without regard to case.
const Files* find_ignoring_case(const Files& files, const std::string& name, std::string& found) {
    for (const auto& [file, bytes] : files)
        if (journal::facts::same_ignoring_case(file, name)) {
            found = bytes;
            return &files;
        }
    return nullptr;
}

// Every state and temporary agrees with what mtools reads from the image.
void agrees_with_image(const plan::types::WritePlan& plan, const outcome::Reconciliation& r, const Files& image) {
    namespace state = outcome::state;
    // Targets are compared by position, so the reconciliation must list them in plan order. A New
    // target must be on the image with the planned hash; an Old one must be present exactly when
    // the plan expected it, with the expected hash; other states are not checked.
    ASSERT_EQ(r.targets.size(), plan.targets.size());
    for (std::size_t i = 0; i < plan.targets.size(); ++i) {
        const auto& target = plan.targets[i];
        std::string bytes;
        const bool present = find_ignoring_case(image, target.target.file_name(), bytes);
        SCOPED_TRACE(target.target.file_name());
        const auto sha = plan::types::Sha256::of(bytes);
        if (std::holds_alternative<state::New>(r.targets[i].state)) {
            EXPECT_TRUE(present);
            EXPECT_EQ(sha, target.new_file.sha256);
        } else if (std::holds_alternative<state::Old>(r.targets[i].state)) {
            EXPECT_EQ(present, target.expected.present.has_value());
            if (present && target.expected.present) {
                EXPECT_EQ(sha, target.expected.present->sha256);
            }
        }
    }
    // Each reported temporary must be on the image with the reported size, and complete must hold
    // exactly when its bytes hash to the planned new file of the target it stages.
    for (const auto& temp : r.temps) {
        std::string bytes;
        ASSERT_TRUE(find_ignoring_case(image, temp.name, bytes)) << temp.name;
        EXPECT_EQ(bytes.size(), temp.size);
        const auto& planned = *std::find_if(plan.targets.begin(), plan.targets.end(),
                                            [&](const auto& t) { return t.target == temp.target; });
        EXPECT_EQ(temp.complete, plan::types::Sha256::of(bytes) == planned.new_file.sha256);
    }
    // Conversely, every tessal-tmp- file on the image must be reported, here matched by exact
    // name.
    for (const auto& [name, bytes] : image) {
        if (!name.starts_with("tessal-tmp-")) continue;
        EXPECT_TRUE(std::any_of(r.temps.begin(), r.temps.end(), [&](const auto& t) { return t.name == name; })) << name;
    }
}

// The journal verifies (a torn last line at most), reopens where it
// stopped, and the next record follows in sequence.
void journal_goes_on(const JournalStore& store, const plan::types::Sha256& id, std::string_view words) {
    // count is the number of records read; reopen must go on at count + 1, and after one
    // Reconciled record the rereading must show no torn line, one record more, and that record
    // last.
    auto read = journal::store::read_file(store.path_of(id), id);
    ASSERT_TRUE(read) << read.error().text();
    const auto count = read->records.size();
    auto reopened = store.reopen(id);
    ASSERT_TRUE(reopened) << reopened.error().text();
    EXPECT_EQ(reopened->journal.next(), count + 1);
    ASSERT_TRUE(reopened->journal.append(journal::record::event::Reconciled{std::string(words)}));
    auto again = journal::store::read_file(store.path_of(id), id);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_FALSE(again->torn);
    ASSERT_EQ(again->records.size(), count + 1);
    EXPECT_EQ(again->records.back(), journal::record::Record{journal::record::event::Reconciled{std::string(words)}});
}

// dir holds every file of the test; card is optional because it is made inside prepare; pristine
// is the image before any walk, used by restore.
struct WalkCard {
    TempDir dir;
    std::optional<TestCard> card;
    plan::types::WritePlan plan;
    fs::path plan_file;
    fs::path pristine;
};

// A card with an old reel in slot 1 and options.txt; a plan that replaces
// slot 1, adds slot 2 and changes one setting.
void prepare(WalkCard& s, std::uint32_t serial) {
    // random_bytes takes a size and a seed, so the bytes repeat on every run, and distinct seeds
    // keep the old and new reels apart.
    const Files files = {{"mg1.wav", testing::random_bytes(60000, 1)}, {"options.txt", testing::options_file}};
    auto card = TestCard::make(s.dir.path(), files, serial, "WALK" + std::to_string(::getpid()));
    ASSERT_TRUE(card) << card.error();
    s.card.emplace(std::move(*card));
    s.pristine = s.dir / "pristine.img";
    // The pristine copy is taken inside remount's callback, as every read of and write to the
    // image in this file is.
    ASSERT_TRUE(s.card->remount([&] { fs::copy_file(s.card->image(), s.pristine); }));
    const std::string one = testing::random_bytes(70000, 2), two = testing::random_bytes(50000, 3);
    testing::write_file(s.dir / "r1.wav", one);
    testing::write_file(s.dir / "r2.wav", two);
    plan::compile::Intent intent{{std::string(32, 'a'), 1, std::string(64, 'b')},
                                 {testing::reel_write(1, s.dir / "r1.wav", one), testing::reel_write(2, s.dir / "r2.wav", two)},
                                 {{"vsop", "1"}},
                                 {*plan::slot::Slot::from_number(1)}};
    auto plan = plan::compile::compile(testing::card_view(*s.card, files), intent, {});
    ASSERT_TRUE(plan) << plan.error().text();
    // The step counts in all_steps and the kill test assume exactly three targets.
    ASSERT_EQ(plan->targets.size(), 3u);
    s.plan = std::move(*plan);
    s.plan_file = s.dir / "plan.json";
    // The walk program reads the plan from this file, which holds the plan's canonical bytes.
    testing::write_file(s.plan_file, *s.plan.canonical());
}

// Puts the pristine image back so each walk starts from the same card.
void restore(WalkCard& s) {
    ASSERT_TRUE(s.card->remount([&] { fs::copy_file(s.pristine, s.card->image(), fs::copy_options::overwrite_existing); }));
}

TEST(WalkKilled, AtEveryStepTheCardAndTheJournalTellTheSameStory) {
    WalkCard s;
    prepare(s, 0x4D47A001);
    // A failed ASSERT inside prepare only returns from prepare, so the test checks for it and
    // stops here.
    if (HasFatalFailure()) return;
    const auto steps = all_steps();
    const auto id = *s.plan.id();
    namespace state = outcome::state;
    // One walk per step, each killed right after announcing step k and before its go-ahead, so the
    // action that step announces has happened and the next has not; each walk gets its own journal
    // folder.
    for (std::size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE("killed at " + std::to_string(k) + " " + steps[k]);
        const fs::path journals = s.dir / ("journals-" + std::to_string(k));
        {
            Walker walker({std::string(TESSAL_CARD_WALK), "walk", journals.string(), s.card->mount(), s.plan_file.string()});
            for (std::size_t i = 0; i < k; ++i) {
                ASSERT_EQ(walker.next(), steps[i]);
                walker.go();
            }
            ASSERT_EQ(walker.next(), steps[k]);
            walker.kill();
            // The child is reaped before the card is remounted and its image read.
            walker.wait();
        }
        Files image;
        ASSERT_TRUE(s.card->remount([&] { image = testing::files_by_mtools(s.card->image()); }));
        auto store = JournalStore::open(journals);
        ASSERT_TRUE(store);
        auto assessed = reconcile::observe::assess(s.card->mount(), *store, id);
        // At k 0 and 1 no journal has been completed: the plan counts as never started, the
        // journal-new file exists only when killed inside create at step 1, and a fresh create
        // must succeed and leave no journal-new behind.
        if (k <= 1) {
            ASSERT_FALSE(assessed);
            EXPECT_EQ(assessed.error().text(), "the plan was never started");
            EXPECT_EQ(fs::exists(store->path() / (id.to_hex() + ".journal-new")), k == 1);
            ASSERT_TRUE(store->create(s.plan));
            EXPECT_FALSE(fs::exists(store->path() / (id.to_hex() + ".journal-new")));
        } else {
            ASSERT_TRUE(assessed) << assessed.error().text();
            const auto& r = *assessed;
            // "renamed" is announced after the rename, at offset 6 of a target's ten steps, so
            // target 0 is renamed from k 11, target 1 from 21 and target 2 from 31; k 25 gives 2,
            // so the first two targets are New, the third Old, and the outcome Partial.
            const std::size_t renamed = k < 11 ? 0 : k < 21 ? 1 : k < 31 ? 2 : 3;
            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_EQ(r.targets[i].state, i < renamed ? outcome::State{state::New{}} : outcome::State{state::Old{}}) << i;
            const outcome::Outcome expected = renamed == 0   ? outcome::Outcome::SafeToContinue
                                              : renamed == 3 ? outcome::Outcome::Verified
                                                             : outcome::Outcome::Partial;
            EXPECT_EQ(r.outcome, expected) << outcome::words(r.outcome);
            // A temporary stands from its first bytes to its rename, complete
            // once every byte is written.
            const std::size_t at = (k - 5) % 10, of = (k - 5) / 10;
            const bool staged = k >= 5 && k < 35 && at >= 1 && at <= 5;
            ASSERT_EQ(r.temps.size(), staged ? 1u : 0u);
            if (staged) {
                EXPECT_EQ(r.temps[0].target, s.plan.targets[of].target);
                EXPECT_EQ(r.temps[0].complete, at >= 2);
                EXPECT_TRUE(r.temps[0].removable);
            }
            // No findings are expected at any step.
            EXPECT_TRUE(r.findings.empty());
            agrees_with_image(s.plan, r, image);
            // The outcome's words become the Reconciled record's text.
            journal_goes_on(*store, id, outcome::words(r.outcome));
        }
        restore(s);
    }
}

TEST(WalkKilled, ACardPulledOutMidwayIsAlwaysAnswered) {
    WalkCard s;
    prepare(s, 0x4D47A002);
    if (HasFatalFailure()) return;
    const auto id = *s.plan.id();
    // A fixed seed makes the rounds repeat exactly: k falls in 3 to 34 and the delay in 0 to 24
    // ms, so the card is pulled after at least the first three steps were answered, at times in
    // the middle of a step.
    std::mt19937 random(1607);
    for (int round = 0; round < 5; ++round) {
        const std::size_t k = 3 + random() % 32;
        const auto delay = std::chrono::milliseconds(random() % 25);
        SCOPED_TRACE("pulled after step " + std::to_string(k) + " and " + std::to_string(delay.count()) + " ms");
        const fs::path journals = s.dir / ("pulled-" + std::to_string(round));
        {
            Walker walker({std::string(TESSAL_CARD_WALK), "walk", journals.string(), s.card->mount(), s.plan_file.string()});
            for (std::size_t i = 0; i < k; ++i) {
                ASSERT_FALSE(walker.next().empty());
                walker.go();
            }
            std::this_thread::sleep_for(delay);
            ASSERT_EQ(tessal_testing::diskutil({"yank", s.card->device()}).status, 0);
            // The walk runs on into the dead card until it fails or ends.
            while (!walker.next().empty()) walker.go();
            walker.wait();
        }
        Files image;
        ASSERT_TRUE(s.card->remount([&] { image = testing::files_by_mtools(s.card->image()); }));
        auto store = JournalStore::open(journals);
        ASSERT_TRUE(store);
        // Whatever the pull did, the journal file must still read.
        auto read = journal::store::read_file(store->path_of(id), id);
        ASSERT_TRUE(read) << read.error().text();
        auto assessed = reconcile::observe::assess(s.card->mount(), *store, id);
        // Assessment may fail on a pulled card; the image is checked only when the outcome allows
        // continuing, and the journal must take a record either way, "attention needed" when
        // nothing was assessed.
        if (assessed && outcome::allows_continuing(assessed->outcome)) agrees_with_image(s.plan, *assessed, image);
        journal_goes_on(*store, id, assessed ? outcome::words(assessed->outcome) : "attention needed");
        restore(s);
    }
}

}  // namespace
}  // namespace tessal_card::walk_mounted_test
