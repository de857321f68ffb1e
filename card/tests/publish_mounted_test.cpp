// The engine in a process of its own, on a real FAT32 card: killed (SIGKILL)
// at every stop point of a plan, failed by injected I/O errors, and cut off
// by a full card or a card pulled out mid-write. After each, a new process
// resumes and the card ends as the plan says, with fsck.vfat content.
#include "card/journal/store.hpp"
#include "card/publish/engine.hpp"
#include "card/publish/testing/cards.hpp"
#include "tests/support/strace.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace tessal_card::publish_mounted_test {
namespace {

namespace fs = std::filesystem;
namespace event = journal::record::event;
using namespace publish::testing;
using journal::record::Record;
using journal::store::JournalStore;
using plan::types::WritePlan;
using tessal_store::snapshots::Sha256;

constexpr int killed_status = 128 + SIGKILL;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The outcome line the driver prints last; null when it printed none.
nlohmann::json outcome_of(const tessal_testing::ProgramRun& run) {
    const auto lines = lines_of(run.out);
    if (lines.empty() || !lines.back().starts_with("{")) return nullptr;
    return nlohmann::json::parse(lines.back());
}

std::vector<Record> records_at(const fs::path& journals, const WritePlan& plan) {
    auto read = journal::store::read_file(journals / (plan.id()->to_hex() + ".journal"), *plan.id());
    EXPECT_TRUE(read) << read.error().text();
    return read ? read->records : std::vector<Record>{};
}

// A gibibyte card in the volumes folder holding an old reel in slot 1, the
// settings and a note; a plan that adds a reel to the empty slot 2 and
// changes one setting. The card can be put back as it was made.
struct Scene {
    TempDir dir;
    std::string image = (dir / "card.img").string();
    std::string pristine = (dir / "pristine.img").string();
    Files files = {{"mg1.wav", random_bytes(200000, 11)},
                   {"options.txt", tessal_card::testing::options_file},
                   {"notes.txt", "left alone"}};
    std::optional<tessal_testing::AttachedCard> card;
    WritePlan plan;
    fs::path plan_file = dir / "plan.json";

    explicit Scene(const std::string& name, std::uint32_t mib = 1024, std::size_t reel_bytes = 500000) {
        EXPECT_TRUE(tessal_testing::make_card_image(image, {.serial = unique_serial(), .mib = mib}));
        for (const auto& [file, bytes] : files) EXPECT_TRUE(tessal_testing::put_file(image, file, bytes));
        EXPECT_EQ(tessal_testing::run_program({"/usr/bin/cp", "--sparse=always", image, pristine}).status, 0);
        auto attached = tessal_testing::AttachedCard::attach(image, {.name = name + std::to_string(::getpid())});
        EXPECT_TRUE(attached) << attached.error();
        if (!attached) return;
        card.emplace(std::move(*attached));
        plan = plan_for(mount(), files, dir / "renders", {{{2, random_bytes(reel_bytes, 12)}}, {{"vsop", "1"}}, {}});
        write_file(plan_file, *plan.canonical());
    }

    const std::string& mount() const { return card->mount_path(); }

    tessal_testing::ProgramRun drive(const std::string& verb, const fs::path& journals, long die_at = 0) const {
        std::vector<std::string> args = {TESSAL_CARD_PUBLISH, verb, journals.string(), mount(), plan_file.string()};
        if (die_at) args.insert(args.end(), {"--die-at", std::to_string(die_at)});
        return tessal_testing::run_program(args);
    }

    // Each planned file holds its old bytes or its new bytes, never a mix.
    void old_or_new() const {
        for (const auto& target : plan.targets) {
            const fs::path path = fs::path(mount()) / target.target.file_name();
            if (!fs::exists(path)) {
                EXPECT_FALSE(target.expected.present) << target.target.file_name();
                continue;
            }
            const auto sha = Sha256::of(read_file(path));
            EXPECT_TRUE(sha == target.new_file.sha256 || (target.expected.present && sha == target.expected.present->sha256))
                << target.target.file_name();
        }
    }

    bool holds_new(const plan::types::TargetPlan& target) const {
        const fs::path path = fs::path(mount()) / target.target.file_name();
        return fs::exists(path) && Sha256::of(read_file(path)) == target.new_file.sha256;
    }

    // Names only, read without throwing: the pulled-card test looks while the
    // publish writes, and the temporary may be renamed between the listing
    // and a look at its type.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> out;
        std::error_code error;
        for (fs::directory_iterator it(mount(), error), end; !error && it != end; it.increment(error)) {
            std::string name = it->path().filename().string();
            if (name.find("tessal-tmp-") != std::string::npos) out.push_back(std::move(name));
        }
        std::ranges::sort(out);
        return out;
    }

    // The plan's bytes in every target, the rest as made, no temporary.
    void holds_the_plan() const {
        for (const auto& target : plan.targets)
            EXPECT_EQ(sha256sum(mount() + "/" + target.target.file_name()), target.new_file.sha256.to_hex())
                << target.target.file_name();
        EXPECT_EQ(read_file(mount() + "/mg1.wav"), files.at("mg1.wav"));
        EXPECT_EQ(read_file(mount() + "/notes.txt"), files.at("notes.txt"));
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
    }

    // Unmounted, the image is checked by fsck.vfat and put back as it was
    // made; then mounted again where it was.
    void check_and_restore(bool check = true) {
        ASSERT_EQ(tessal_testing::diskutil({"unmount", card->device()}).status, 0);
        if (check) {
            const auto checked = fsck(image);
            EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
        }
        ASSERT_EQ(tessal_testing::run_program({"/usr/bin/cp", "--sparse=always", pristine, image}).status, 0);
        ASSERT_EQ(tessal_testing::diskutil({"mount", card->device()}).status, 0);
        ASSERT_TRUE(fs::exists(fs::path(mount()) / "notes.txt")) << "mounted elsewhere than " << mount();
    }
};

// The records of run 2 that name one target.
std::vector<std::string> run2_records_of(const std::vector<Record>& records, plan::slot::Target target) {
    std::vector<std::string> out;
    bool in_run2 = false;
    for (const auto& r : records) {
        if (const auto* run = std::get_if<event::Run>(&r)) in_run2 = run->run == 2;
        if (!in_run2) continue;
        const bool names = std::visit(
            [&](const auto& e) {
                if constexpr (requires { e.target; }) return e.target == target;
                else return false;
            },
            r);
        if (names) out.emplace_back(journal::record::tag_of(r));
    }
    return out;
}

TEST(PublishKilled, AtEveryStopPointTheCardIsOldOrNewAndANewProcessFinishesIt) {
    Scene s("KILLED");
    ASSERT_TRUE(s.card);
    constexpr long stop_points = 2 + 14 * 2 + 1;
    const std::vector<std::string> seven = {"staging", "staged", "cleaned", "publishing", "published", "flushed", "read_back"};
    for (long k = 1; k <= stop_points; ++k) {
        const fs::path journals = s.dir / ("journals-" + std::to_string(k));
        const auto killed = s.drive("publish", journals, k);
        const auto lines = lines_of(killed.out);
        ASSERT_FALSE(lines.empty());
        SCOPED_TRACE(lines.back());
        ASSERT_EQ(killed.status, killed_status);
        ASSERT_TRUE(lines.back().starts_with("at " + std::to_string(k) + " "));

        s.old_or_new();
        std::map<plan::slot::Target, bool> was_new;
        for (const auto& t : s.plan.targets) was_new[t.target] = s.holds_new(t);
        const auto left = s.temporaries();

        const auto resumed = s.drive("resume", journals);
        const auto outcome = outcome_of(resumed);
        ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
        EXPECT_EQ(outcome["run"], 2);
        s.holds_the_plan();

        const auto records = records_at(journals, s.plan);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back(), Record(event::Written{2}));
        // Every temporary the kill left was removed, journalled, before run 2.
        for (const auto& temp : left)
            EXPECT_NE(std::find(records.begin(), records.end(), Record(event::Removing{temp})), records.end()) << temp;
        // A file that already held its new bytes is only read back.
        for (const auto& t : s.plan.targets)
            EXPECT_EQ(run2_records_of(records, t.target), was_new[t.target] ? std::vector<std::string>{"read_back"} : seven)
                << t.target.file_name();
        s.check_and_restore();
        if (HasFatalFailure()) return;
    }
}

TEST(PublishFaults, InjectedIoErrorsStopTheRunAndAResumptionFinishesIt) {
    Scene s("FAULTS", 64);
    ASSERT_TRUE(s.card);
    int round = 0;
    std::set<std::string> seen;  // the step, or the journal, each call failed in
    for (const std::string& call : std::vector<std::string>{"write", "fsync", "renameat2", "unlinkat"}) {
        for (int n = 1; n < 40; ++n) {
            SCOPED_TRACE(call + " call " + std::to_string(n));
            const fs::path journals = s.dir / ("journals-" + std::to_string(++round));
            const fs::path trace = s.dir / "trace";
            // The driver's own calls only: the disk tool it starts keeps the
            // state that other tests share.
            const auto run = tessal_testing::run_program(tessal_testing::strace(
                {"-qq", "-o", trace.string(), "-e", "trace=" + call, "-e",
                 "inject=" + call + ":error=EIO:when=" + std::to_string(n), TESSAL_CARD_PUBLISH, "publish", journals.string(),
                 s.mount(), s.plan_file.string()}));
            const bool injected = read_file(trace).find("(INJECTED)") != std::string::npos;
            if (!injected) {
                ASSERT_EQ(run.status, 0) << run.out << run.err;
                s.check_and_restore();
                break;
            }
            s.old_or_new();
            const auto outcome = outcome_of(run);
            const fs::path journal = journals / (s.plan.id()->to_hex() + ".journal");
            const auto records = fs::exists(journal) ? records_at(journals, s.plan) : std::vector<Record>{};
            if (!outcome.is_null() && outcome["result"] == "error") {
                const std::string text = outcome["text"];
                seen.insert((text.starts_with("journal ") ? std::string("journal") : text.substr(0, text.find(':'))) + ": " +
                            call);
                if (outcome["kind"] == "Io") {
                    EXPECT_TRUE(text.ends_with(": Input/output error (os error 5)")) << text;
                    ASSERT_FALSE(records.empty());
                    EXPECT_EQ(records.back(), Record(event::Stopped{1, text}));
                } else {
                    // The journal itself failed: it cannot hold a stop.
                    EXPECT_EQ(outcome["kind"], "JournalFailed") << text;
                    EXPECT_NE(text.find("(os error 5)"), std::string::npos) << text;
                    if (!records.empty()) {
                        EXPECT_FALSE(std::holds_alternative<event::Stopped>(records.back()));
                    }
                }
            }
            // Continued without faults; a plan whose journal never came to be is published anew.
            auto again = s.drive(fs::exists(journal) ? "resume" : "publish", journals);
            if (again.status != 0 && outcome_of(again)["kind"] == "NeverStarted") again = s.drive("publish", journals);
            ASSERT_EQ(again.status, 0) << again.out << again.err;
            s.holds_the_plan();
            s.check_and_restore();
            if (HasFatalFailure()) return;
        }
    }
    // Every card step that makes these calls met its fault, and so did the journal.
    for (const char* failed : {"TempWritten: write", "TempFlushed: fsync", "CleanFlushed: fsync", "RootFlushed: fsync",
                               "Renamed: renameat2", "SidecarRemoved: unlinkat", "journal: write", "journal: fsync"})
        EXPECT_TRUE(seen.contains(failed)) << failed;
}

TEST(PublishFaults, AFullCardStopsTheRunAndLeavesTheRestAlone) {
    Scene s("FULL", 64, 4'000'000);
    ASSERT_TRUE(s.card);
    // Filled after planning, with a file the plan does not look at.
    ASSERT_EQ(tessal_testing::diskutil({"unmount", s.card->device()}).status, 0);
    const auto room = tessal_testing::run_program({"/usr/bin/minfo", "-i", s.image, "::"});
    const auto free_at = room.out.find("free clusters=");
    ASSERT_NE(free_at, std::string::npos);
    const std::uint64_t free_bytes = std::stoull(room.out.substr(free_at + 14)) * 512;
    ASSERT_TRUE(tessal_testing::put_file(s.image, "filler.bin", std::string(free_bytes - 1'000'000, 'f')));
    ASSERT_EQ(tessal_testing::diskutil({"mount", s.card->device()}).status, 0);
    const auto before = files_at(s.mount());

    const auto run = s.drive("publish", s.dir / "journals");
    const auto outcome = outcome_of(run);
    ASSERT_EQ(outcome["kind"], "Io") << run.out;
    // fusefat answers a full card with EPERM where a kernel FAT driver says ENOSPC.
    const std::string text = outcome["text"];
    EXPECT_TRUE(text == "TempWritten: No space left on device (os error 28)" ||
                text == "TempWritten: Operation not permitted (os error 1)")
        << text;
    const auto records = records_at(s.dir / "journals", s.plan);
    EXPECT_EQ(records.back(), Record(event::Stopped{1, text}));
    auto now = files_at(s.mount());
    ASSERT_EQ(s.temporaries().size(), 1u);  // the journal owns it
    now.erase(s.temporaries().front());
    EXPECT_EQ(now, before);
}

TEST(PublishFaults, ACardPulledOutMidWriteResumesOrRefuses) {
    constexpr std::size_t reel_bytes = 24'000'000;
    Scene s("PULLED", 64, reel_bytes);
    ASSERT_TRUE(s.card);
    std::mt19937 random(2506);
    for (int round = 0; round < 3; ++round) {
        const fs::path journals = s.dir / ("journals-" + std::to_string(round));
        const std::size_t at = reel_bytes / 10 + random() % (reel_bytes * 8 / 10);
        SCOPED_TRACE("pulled once " + std::to_string(at) + " bytes of the reel were written");
        tessal_testing::ProgramRun first;
        std::thread driver([&] { first = s.drive("publish", journals); });
        // Once the reel's temporary holds that much, the card goes.
        for (int i = 0; i < 20000; ++i) {
            const auto temps = s.temporaries();
            std::error_code ec;
            if (!temps.empty() && fs::file_size(fs::path(s.mount()) / temps.front(), ec) >= at) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto yanked = tessal_testing::diskutil({"yank", s.card->device()});
        driver.join();  // before any assertion can leave the test
        ASSERT_EQ(yanked.status, 0) << yanked.err;
        EXPECT_NE(first.status, 0) << first.out;

        // Inserted again.
        (void)tessal_testing::diskutil({"unmount", s.card->device()});
        ASSERT_EQ(tessal_testing::diskutil({"mount", s.card->device()}).status, 0);
        EXPECT_EQ(read_file(s.mount() + "/mg1.wav"), s.files.at("mg1.wav"));
        EXPECT_EQ(read_file(s.mount() + "/notes.txt"), s.files.at("notes.txt"));
        const auto again = s.drive("resume", journals);
        const auto outcome = outcome_of(again);
        if (again.status == 0) {
            s.holds_the_plan();
        } else {
            EXPECT_EQ(outcome["text"], "the write cannot continue: attention needed") << again.out;
        }
        // A pulled card may keep a shortened chain that fsck reports.
        s.check_and_restore(false);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace tessal_card::publish_mounted_test
