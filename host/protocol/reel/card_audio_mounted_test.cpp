// Card audio in process, on cards the disk-tool stand-in attaches: the card
// route when the card changes under it, is pulled out or is given up while it
// is copied, and the copy of a card reel into the session (its name, the
// starter reel it replaces or keeps, the file its source ends bound to).
#include "host/protocol/card/contents.hpp"
#include "host/protocol/reel/card_audio.hpp"
#include "host/protocol/reel/jobs.hpp"
#include "host/protocol/reel/testing/files.hpp"
#include "host/protocol/reel/testing/reels.hpp"
#include "morphagene/testing/reel_writing.hpp"
#include "tools/diskutil/testing/card_fixture.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <thread>

namespace tessal_host::protocol::reel::jobs {

// Reaches two private members of ReelDomain: the hook it keeps as before_entry_, which a test
// replaces to act just before a file entry, and its card acts, so a test can check afterwards
// which act can still be taken.
struct ReelDomainTestSeam {
    static void before_entry(ReelDomain& d, import::BeforeEntry f) { d.before_entry_ = std::move(f); }
    static card::act::CardActs& acts(ReelDomain& d) { return *d.acts_; }
};

namespace card_audio_mounted_test {

namespace {

namespace fs = std::filesystem;
namespace card_audio = import::card_audio;
using import::ImportProblem;
using tessal_testing::AttachedCard;
using Seam = ReelDomainTestSeam;
using tessal_store::sources::SourceId;

// Reads the whole file in binary mode, so the bytes put on a card or written beside it match the
// generated audio exactly.
std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class CardAudioInProcess : public ::testing::Test {
protected:
    // read() finds its snapshot store through TESSAL_SNAPSHOT_STORE, so each test points it at a
    // folder inside its own temporary folder; TearDown removes the variable so later tests do not
    // inherit it.
    void SetUp() override {
        store = folder / "store";
        ::setenv("TESSAL_SNAPSHOT_STORE", store.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("TESSAL_SNAPSHOT_STORE"); }

    // Each generated file is 48 kHz, two channels, 16 bits; unless a test passes another synth, it
    // is half a second of a 440 Hz sine.
    std::string sound(const std::string& name, const std::string& synth = "synth 0.5 sine 440") {
        return testing::sox(folder / name, "-r 48000 -c 2 -b 16", synth);
    }
    // Images and volume names are numbered by how many cards the test has already made (card0.img,
    // then card1.img), and the process id keeps volume names apart between test processes. Cards
    // live in a deque, so the returned reference stays valid when later cards are added.
    AttachedCard& card(const std::vector<std::pair<std::string, std::string>>& files) {
        const std::string image = folder / ("card" + std::to_string(cards.size()) + ".img");
        auto made = tessal_testing::make_card_image(image);
        EXPECT_TRUE(made) << made.error();
        for (const auto& [name, bytes] : files) EXPECT_TRUE(tessal_testing::put_file(image, name, bytes));
        auto attached = AttachedCard::attach(
            image, {.name = "MGPROC" + std::to_string(::getpid()) + "_" + std::to_string(cards.size())});
        EXPECT_TRUE(attached) << attached.error();
        cards.push_back(std::move(*attached));
        return cards.back();
    }
    // Every file under a digest name in the store's blobs.
    std::vector<fs::path> blobs() const {
        std::vector<fs::path> out;
        std::error_code none;
        // With an error_code, a store that has no blobs folder yet gives no entries instead of
        // throwing, so an empty result means nothing was stored.
        for (const auto& entry : fs::recursive_directory_iterator(store / "blobs", none))
            if (entry.is_regular_file()) out.push_back(entry.path());
        return out;
    }

    testing::Folder folder;
    fs::path store;
    std::deque<AttachedCard> cards;
};

// Each case acts on the first poll of `until`, while the card is being copied. It then checks that
// read() refused, that the registry is still empty, and that no blob was left.
TEST_F(CardAudioInProcess, ACardThatChangesIsPulledOrIsGivenUpWhileCopiedLeavesNothingBehind) {
    const auto take = sound("take.wav", "synth 3 pinknoise");
    const auto other = sound("other.wav", "synth 3 brownnoise");
    struct Case {
        const char* what;
        std::function<bool(AttachedCard&)> at_first_poll;  // what happens then; whether to stop
        std::vector<ImportProblem> problems;
    };
    const Case cases[] = {
        {"new bytes renamed over the file",
         [&](AttachedCard& c) {
             // Writes the other file's bytes under a temporary name and renames it over TAKE.WAV,
             // so the file being copied holds different bytes partway through.
             std::ofstream(fs::path(c.mount_path()) / "new.tmp", std::ios::binary) << bytes_of(other);
             fs::rename(fs::path(c.mount_path()) / "new.tmp", fs::path(c.mount_path()) / "TAKE.WAV");
             return false;
         },
         {ImportProblem::changed}},
        {"the card pulled out",
         [](AttachedCard& c) {
             // Pulling the card may surface as the file vanishing or as its bytes no longer
             // matching, depending on when it is noticed, so this case accepts either problem.
             tessal_testing::diskutil({"yank", c.device()});
             return false;
         },
         {ImportProblem::unavailable, ImportProblem::changed}},
        {"the job cancelled", [](AttachedCard&) { return true; }, {ImportProblem::unavailable}},
    };
    for (const auto& c : cases) {
        auto& mg = card({{"TAKE.WAV", bytes_of(take)}});
        tessal_store::sources::SourceRegistry registry;
        int polls = 0;
        bool stop = false;
        const auto read = card_audio::read(
            registry, fs::path(mg.mount_path()) / "TAKE.WAV",
            [&] {
                // The post-increment runs the case's action on the first poll only; `stop` holds
                // its answer so every later poll returns the same.
                if (polls++ == 0) stop = c.at_first_poll(mg);
                return stop;
            },
            std::nullopt);
        ASSERT_TRUE(std::holds_alternative<ImportProblem>(read)) << c.what;
        EXPECT_THAT(c.problems, ::testing::Contains(std::get<ImportProblem>(read))) << c.what;
        EXPECT_GT(polls, 0) << c.what;
        // Zero sources shows read() did its work on a clone of the registry that was thrown away
        // on refusal.
        EXPECT_EQ(registry.source_count(), 0u) << c.what;
        EXPECT_EQ(blobs(), std::vector<fs::path>{}) << c.what;
        // Detached before the next case, which attaches a new card under the next number.
        mg.detach();
    }
}

TEST_F(CardAudioInProcess, AJobWhoseCardWasPulledEndsWithItsSlotAndCardActFree) {
    const auto take = sound("take.wav");
    auto& mg = card({{"TAKE.WAV", bytes_of(take)}});
    auto domain = ReelDomain::over(testing::new_session());
    // The hook detaches the card just before the file entry, so the job tries to read from a card
    // that is gone.
    Seam::before_entry(*domain, [&](std::size_t) { mg.detach(); });
    const import::ImportPaths files = {*text::HostPath::make(mg.mount_path() + "/TAKE.WAV")};
    ASSERT_EQ(domain->start(files, std::nullopt), import::ImportStart(import::import_start::Started{1, 1}));
    import::JobState state;
    // Polls every 2 ms until the job leaves Running.
    while (std::holds_alternative<import::job_state::Running>(state = domain->job_state(1)))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(std::holds_alternative<import::job_state::Finished>(state));
    const auto& rows = std::get<import::job_state::Finished>(state).files;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, import::ImportOutcome(import::import_outcome::Refused{ImportProblem::unavailable}));
    // After the refusal the import slot must be free, and taking the capture act must succeed,
    // which shows the job gave its card lease back.
    EXPECT_FALSE(domain->importing());
    EXPECT_TRUE(Seam::acts(*domain).take(card::act::CardAct::capture));
}

// The copy of a card reel, started as the card domain starts it.
class CardReelCopy : public CardAudioInProcess {
protected:
    // A Morphagene reel of two splices.
    static std::string reel_bytes(std::uint64_t seed) {
        namespace mg = tessal_morphagene::testing;
        // One marker at frame 9'000 of 24'000 splits the reel into two splices; the seed makes the
        // noise, and so the bytes, differ between slots.
        auto [bytes, written] = mg::write_reel(mg::markers_of(24'000, {9'000}), mg::noise(24'000, seed));
        return std::string(bytes.begin(), bytes.end());
    }
    // Writes the slot file through the mount, so that it keeps its lower-case name.
    void put_slot(const AttachedCard& c, const std::string& name, const std::string& bytes) {
        std::ofstream(fs::path(c.mount_path()) / name, std::ios::binary) << bytes;
        slot_bytes[name] = bytes;
    }
    std::expected<import::ImportStart, Refusal> copy(ReelDomain& domain, const AttachedCard& c, int slot,
                                                     const std::string& name, bool untitled,
                                                     std::optional<fs::path> sources_folder = std::nullopt) {
        // The slot is described as the card domain would see it: the inspected volume, plus the
        // slot number, name and SHA-256 of the recorded bytes. The session's current revision is
        // passed, so the start is not refused as stale.
        auto volume = tessal_card::volume::probe::inspect(c.mount_path(), std::chrono::seconds(15));
        EXPECT_TRUE(volume);
        auto observed = card::contents::observed(static_cast<std::uint8_t>(slot), name,
                                                 tessal_store::snapshots::Sha256::of(slot_bytes[name]).to_hex());
        EXPECT_TRUE(observed);
        const auto at = domain.with_session([](ReelSession& s) { return s.at(); });
        return domain.start_card_copy({*volume, *observed, store, session::display_name(name)},
                                      std::move(sources_folder), untitled, at);
    }
    static import::job_state::Finished finished(ReelDomain& domain, std::uint32_t job) {
        import::JobState state;
        while (std::holds_alternative<import::job_state::Running>(state = domain.job_state(job)))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(std::holds_alternative<import::job_state::Finished>(state));
        auto* done = std::get_if<import::job_state::Finished>(&state);
        // A job that never finished has already failed the EXPECT above; the empty Finished only
        // lets the helper return.
        return done ? *done : import::job_state::Finished{};
    }
    static std::vector<std::optional<std::string>> names(ReelDomain& domain) {
        return domain.with_session([](ReelSession& s) {
            std::vector<std::optional<std::string>> out;
            for (const auto& r : s.shelf.reels) out.push_back(r.name);
            return out;
        });
    }

    std::map<std::string, std::string> slot_bytes;
};

TEST_F(CardReelCopy, TheNewReelIsNamedByTheSlotFileAndReplacesOnlyAnUntouchedStarter) {
    auto& mg = card({});
    put_slot(mg, "mg1.wav", reel_bytes(1));
    put_slot(mg, "mga.wav", reel_bytes(2));
    using Names = std::vector<std::optional<std::string>>;

    // The untitled reel, untouched: the copy takes its place.
    auto fresh = ReelDomain::over(testing::new_session());
    // The copy is started with the untitled mark on a fresh session, whose starter reel has not
    // been touched.
    ASSERT_TRUE(copy(*fresh, mg, 1, "mg1.wav", true));
    EXPECT_EQ(finished(*fresh, 1).files[0].outcome,
              import::ImportOutcome(import::import_outcome::NewReel{1, 2, false, 2}));
    EXPECT_EQ(names(*fresh), Names({"mg1"}));
    // Now the session holds a reel of its own: the next copy goes beside it.
    ASSERT_TRUE(copy(*fresh, mg, 10, "mga.wav", true));
    finished(*fresh, 2);
    EXPECT_EQ(names(*fresh), Names({"mg1", "mga"}));
    // After the second copy, the session's current position is on reel 3.
    EXPECT_EQ(fresh->with_session([](ReelSession& s) { return s.at().reel; }), 3u);

    // Without the untitled reel's mark the starter stays too.
    auto kept = ReelDomain::over(testing::new_session());
    ASSERT_TRUE(copy(*kept, mg, 1, "mg1.wav", false));
    finished(*kept, 1);
    // The starter reel keeps its place ahead of the copy; it has no name, hence nullopt.
    EXPECT_EQ(names(*kept), Names({std::nullopt, "mg1"}));
}

TEST_F(CardReelCopy, ACollectedCopyStaysTheSourcesFileAndAnyOtherFileGivesWayToTheBlob) {
    auto& mg = card({});
    put_slot(mg, "mg1.wav", reel_bytes(1));
    put_slot(mg, "mg2.wav", reel_bytes(2));
    const fs::path sources = folder / "song.tessal" / "sources";
    fs::create_directories(sources);
    // mg1's bytes lie as a collected copy in the project's sources folder, while mg2's lie in a
    // plain folder outside any project.
    std::ofstream(sources / "mg1.wav", std::ios::binary) << slot_bytes["mg1.wav"];
    std::ofstream(folder / "mg2.wav", std::ios::binary) << slot_bytes["mg2.wav"];

    // Both files are already sources of the session.
    auto domain = ReelDomain::over(testing::new_session());
    const import::ImportPaths files = {*text::HostPath::make((sources / "mg1.wav").string()),
                                       *text::HostPath::make((folder / "mg2.wav").string())};
    // Importing both files first makes them sources 1 and 2, in this order, before either card
    // copy runs.
    ASSERT_TRUE(std::holds_alternative<import::import_start::Started>(domain->start(files, sources)));
    finished(*domain, 1);

    ASSERT_TRUE(copy(*domain, mg, 1, "mg1.wav", true, sources));
    EXPECT_EQ(finished(*domain, 2).files[0].outcome,
              import::ImportOutcome(import::import_outcome::NewReel{1, 2, true, 4}));
    ASSERT_TRUE(copy(*domain, mg, 2, "mg2.wav", true, sources));
    EXPECT_EQ(finished(*domain, 3).files[0].outcome,
              import::ImportOutcome(import::import_outcome::NewReel{2, 2, true, 5}));
    const auto locators = domain->with_session([](ReelSession& s) {
        return std::pair{s.registry.locator(SourceId::issued(1)), s.registry.locator(SourceId::issued(2))};
    });
    // The collected copy still holds the slot's bytes, so it stays the source's file.
    EXPECT_EQ(locators.first, (sources / "mg1.wav").string());
    // The file outside the sources folder gives way to the blob, which is stored under the digest
    // of mg2's bytes.
    const auto blob = tessal_store::snapshots::blobs::path_under(
        store, tessal_store::snapshots::Sha256::of(slot_bytes["mg2.wav"]));
    EXPECT_EQ(locators.second, blob.string());
}

}  // namespace
}  // namespace card_audio_mounted_test

}  // namespace tessal_host::protocol::reel::jobs
