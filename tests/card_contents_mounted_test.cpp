// Reading a card's reels through the real binary: `card.contents`,
// `card.organize`, `card.contents_status` and `card.contents_cancel` over
// cards the disk-tool stand-in attaches. Each test finds its own cards in a
// listing by their device identifiers.
#include "card/testing/cards.hpp"
#include "contract_validation.hpp"
#include "host_process.hpp"
#include "morphagene/testing/reel_writing.hpp"
#include "platform/json.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <random>
#include <thread>

#include <signal.h>

namespace card_contents_mounted_test {

using tessal_test::HostProcess;
using tessal_testing::AttachedCard;
namespace fs = std::filesystem;
namespace json = tessal_platform::json;
namespace mt = tessal_morphagene::testing;
using tessal_card::testing::CardFile;

namespace {

std::string sha256sum(const fs::path& path) {
    // The first 64 characters of the program's output are the hex digest.
    return tessal_testing::run_program({"/usr/bin/sha256sum", path.string()}).out.substr(0, 64);
}

// Copies the bytes as they are into text, so card files can hold them.
std::string as_text(const mt::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A session of the host, past its welcome, that keeps every result for a
// check against the contract.
class Session {
public:
    Session() {
        // The welcome line is read and dropped so the next line read answers a request.
        host_->send(tessal_test::hello);
        host_->line();
    }
    pid_t pid() const { return host_->pid(); }
    HostProcess& host() { return *host_; }

    // The answer frame to one operation.
    json::Ordered ask(const std::string& operation, int timeout_ms = 40000) {
        // Request ids run "q1", "q2", … in this session.
        host_->send(tessal_test::request("q" + std::to_string(++requests_), operation));
        auto line = host_->line(timeout_ms);
        auto frame = json::parse_ordered(line.value_or("{}"));
        // A missing or unreadable line gives an empty object, so callers that index it see nothing
        // rather than failing here.
        if (!frame) return json::Ordered::object();
        // Only frames with a result are kept for the contract check; refusals are not.
        if (frame->contains("result")) results_.push_back((*frame)["result"].dump());
        return *frame;
    }

    // The key of the card in a fresh listing; empty when it is not listed.
    std::string key_of(const AttachedCard& card) {
        auto frame = ask(R"({"op":"card.volumes"})");
        for (const auto& v : frame["result"]["volumes"])
            if (v.value("device_identifier", "") == card.device().substr(5)) return v["key"];
        return "";
    }

    json::Ordered start(const std::string& key) {
        // The request is built as text, with the key inserted as it is.
        return ask(R"({"op":"card.contents","volume":")" + key + R"("})")["result"]["outcome"];
    }
    json::Ordered organize(const std::string& key, const json::Ordered& reel) {
        // The reel object is dumped into the request as it stands.
        return ask(R"({"op":"card.organize","volume":")" + key + R"(","reel":)" + reel.dump() + "}")["result"]["outcome"];
    }
    json::Ordered status(std::uint32_t job) {
        return ask(R"({"op":"card.contents_status","job":)" + std::to_string(job) + "}")["result"]["state"];
    }
    bool cancel(std::uint32_t job) {
        return ask(R"({"op":"card.contents_cancel","job":)" + std::to_string(job) + "}")["result"]["cancelled"];
    }
    // The first state that is not `working`, and every state read on the way.
    json::Ordered final_state(std::uint32_t job, std::vector<json::Ordered>* seen = nullptr) {
        // Polls every 5 ms with no deadline, so a job that never ends hangs the test.
        for (;;) {
            auto state = status(job);
            if (seen) seen->push_back(state);
            if (state["state"] != "working") return state;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::string contract_failures() {
        std::vector<tessal_test::SchemaCheck> checks;
        for (const auto& result : results_) checks.push_back({"OperationResult", "", result});
        // Every kept result is checked as an "OperationResult" against the contract the binary
        // reports.
        return tessal_test::contract_failures(tessal_test::contract_from_binary(), checks);
    }

private:
    // Each session owns its own host process.
    std::unique_ptr<HostProcess> host_ = std::make_unique<HostProcess>();
    std::vector<std::string> results_;
    int requests_ = 0;
};

class CardContents : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessal-e2e-contents-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ::setenv("TESSAL_SNAPSHOT_STORE", (dir_ / "store").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TESSAL_SNAPSHOT_STORE");
        // Cards are dropped before the folder goes, so each attached card is ended while its image
        // file still exists.
        cards_.clear();
        fs::remove_all(dir_);
    }

    // A card holding the files, put in with mcopy before it is attached.
    AttachedCard& card(const std::vector<CardFile>& files, tessal_testing::ImageOptions image = {},
                       tessal_testing::AttachOptions attach = {}) {
        // Image files are named by count: "0.img", "1.img", ….
        const std::string path = (dir_ / (std::to_string(cards_.size()) + ".img")).string();
        auto made = tessal_testing::make_card_image(path, image);
        EXPECT_TRUE(made) << made.error();
        for (const auto& file : files) {
            // A name ending in "/" makes a folder of that name, without the slash; any other name
            // is a file with its bytes.
            auto put = file.name.ends_with('/')
                           ? tessal_card::testing::make_folder(path, file.name.substr(0, file.name.size() - 1))
                           : tessal_testing::put_file(path, file.name, file.bytes);
            EXPECT_TRUE(put) << put.error();
        }
        // The volume name holds the process id and the card's index, so cards of other runs and of
        // this test differ.
        attach.name = "MGREAD" + std::to_string(::getpid()) + "_" + std::to_string(cards_.size());
        auto attached = AttachedCard::attach(path, attach);
        EXPECT_TRUE(attached) << attached.error();
        // A deque keeps references to cards already returned valid when more are added.
        cards_.push_back(std::move(*attached));
        return cards_.back();
    }

    // Twenty slot files of 2 MiB: a listing long enough to be caught running.
    AttachedCard& slow_card() {
        std::vector<CardFile> files;
        for (char c : std::string("123456789abcdefghijk"))
            files.push_back({std::string("mg") + c + ".wav", std::string(2 << 20, c)});
        return card(files);
    }

    fs::path dir_;
    std::deque<AttachedCard> cards_;
};

json::Ordered card_reel(int slot, const std::string& name, const std::string& version) {
    return json::Ordered{{"slot", slot}, {"name", name}, {"version", version}};
}

}  // namespace

TEST_F(CardContents, ListsTheSlotFilesInSlotOrderWithTheirVersions) {
    // Only "MG1.WAV" and the lower-case "mga.wav" are slot files in the root. "options.txt",
    // "._mg1.wav" and "folder/mg2.wav" are left out, and "mga" lists as slot 10, after 1 to 9.
    auto& mg = card({{"MG1.WAV", std::string(3 << 20, 'x')},
                     {"options.txt", "key 1\n"},
                     {"._mg1.wav", "fork"},
                     {"folder/", ""},
                     {"folder/mg2.wav", "not in the root"}});
    // A name in lower case, as the card's own file system keeps it.
    std::ofstream(fs::path(mg.mount_path()) / "mga.wav") << "tenth";
    Session session;
    const std::string key = session.key_of(mg);
    ASSERT_FALSE(key.empty());
    auto started = session.start(key);
    ASSERT_EQ(started["outcome"], "started") << started.dump();
    const std::uint32_t job = started["job"];
    std::vector<json::Ordered> seen;
    auto done = session.final_state(job, &seen);
    // The first status read comes while the job is still working.
    EXPECT_EQ(seen.front()["state"], "working") << seen.front().dump();
    const fs::path mount = mg.mount_path();
    // Each version is the SHA-256 of the file on the mounted card, and reels appear in slot order.
    EXPECT_EQ(done.dump(), R"({"state":"listed","reels":[{"slot":1,"name":"MG1.WAV","version":")" +
                               sha256sum(mount / "MG1.WAV") + R"("},{"slot":10,"name":"mga.wav","version":")" +
                               sha256sum(mount / "mga.wav") + R"("}]})");
    // A finished state is read again as often as asked.
    EXPECT_EQ(session.status(job), done);
    // An ended job cannot be cancelled.
    EXPECT_FALSE(session.cancel(job));
    EXPECT_EQ(session.contract_failures(), "");
}

TEST_F(CardContents, OneJobAtATimeCancelAndTheEightLastEndedJobs) {
    auto& slow = slow_card();
    auto& small = card({});
    auto& exfat = card({}, {.fat = 0});
    auto& fixed = card({}, {}, {.fixed = true});
    Session session;
    const std::string slow_key = session.key_of(slow), small_key = session.key_of(small);
    ASSERT_FALSE(slow_key.empty());
    ASSERT_FALSE(small_key.empty());
    // Cards made with `.fat = 0` or attached `.fixed` answer "no_such_card".
    EXPECT_EQ(session.start(session.key_of(exfat)).dump(), R"({"outcome":"no_such_card"})");
    EXPECT_EQ(session.start(session.key_of(fixed)).dump(), R"({"outcome":"no_such_card"})");
    EXPECT_EQ(session.status(0).dump(), R"({"state":"unknown"})");

    auto first = session.start(slow_key);
    ASSERT_EQ(first["outcome"], "started");
    const std::uint32_t job = first["job"];
    // While one job runs, any other start is "busy", whatever the card.
    EXPECT_EQ(session.start(small_key).dump(), R"({"outcome":"busy"})");
    // The job's thread carries the registry's name and the job number, cut
    // to the 15 bytes a thread name may hold.
    // It names itself once it runs, so its name is looked for until then.
    bool named = false;
    // Cut to 15 bytes: job 1 gives "card-contents-1" whole, and job 12 gives the same 15 bytes.
    const std::string name = ("card-contents-" + std::to_string(job)).substr(0, 15);
    // Up to 500 looks 10 ms apart, reading each thread's name under the host's "/proc" entry.
    for (int look = 0; look < 500 && !named; ++look) {
        std::error_code gone;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(session.pid()) + "/task", gone)) {
            std::ifstream comm(task.path() / "comm");
            std::string line;
            std::getline(comm, line);
            named = named || line == name;
        }
        if (!named) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(named) << name;
    // A running job can be cancelled once.
    EXPECT_TRUE(session.cancel(job));
    std::vector<json::Ordered> seen;
    EXPECT_EQ(session.final_state(job, &seen).dump(), R"({"state":"cancelled"})");
    EXPECT_FALSE(session.cancel(job));

    // Nine ended jobs, then a start: the earliest ended one is dropped.
    std::vector<std::uint32_t> ended{job};
    for (int i = 0; i < 8; ++i) {
        auto started = session.start(small_key);
        ASSERT_EQ(started["outcome"], "started");
        ended.push_back(started["job"]);
        // The empty card lists with no reels.
        EXPECT_EQ(session.final_state(ended.back()).dump(), R"({"state":"listed","reels":[]})");
    }
    // Nine ended jobs are still all known; dropping waits for the next start.
    EXPECT_EQ(session.status(ended[0]).dump(), R"({"state":"cancelled"})");
    auto tenth = session.start(small_key);
    ASSERT_EQ(tenth["outcome"], "started");
    // Starting the tenth job drops the earliest ended one and keeps the eight that ended after it.
    EXPECT_EQ(session.status(ended[0]).dump(), R"({"state":"unknown"})");
    for (std::size_t i = 1; i < ended.size(); ++i) EXPECT_NE(session.status(ended[i])["state"], "unknown");
    // The tenth job is waited out so it has ended before the card is dropped.
    session.final_state(tenth["job"]);
    EXPECT_EQ(session.contract_failures(), "");
}

TEST_F(CardContents, ACardPulledDuringTheListingIsRefused) {
    auto& slow = slow_card();
    Session session;
    auto started = session.start(session.key_of(slow));
    ASSERT_EQ(started["outcome"], "started");
    // The card is pulled while the twenty-file listing is running.
    tessal_testing::diskutil({"yank", slow.device()});
    auto state = session.final_state(started["job"]);
    EXPECT_EQ(state["state"], "refused") << state.dump();
    EXPECT_TRUE(state["reason"] == "unavailable" || state["reason"] == "changed") << state.dump();
    // The card act ended with the job: another read may start.
    auto& small = card({});
    // A new job starts, which shows the pulled card's job no longer holds the host busy.
    auto next = session.start(session.key_of(small));
    EXPECT_EQ(next["outcome"], "started");
    session.final_state(next["job"]);
}

TEST_F(CardContents, OrganizeCountsTheSplicesTheModuleKeeps) {
    // 300 splices, the last ten starting at or after frame 8,388,608.
    const std::uint64_t frames = 8'388'608 + 100;
    // 289 boundaries 20,000 frames apart and ten more 10 frames apart from 8,388,608, plus the end
    // point: 300 cue points in all.
    std::vector<std::uint32_t> boundaries;
    for (std::uint32_t k = 1; k <= 289; ++k) boundaries.push_back(k * 20'000);
    for (std::uint32_t k = 0; k < 10; ++k) boundaries.push_back(8'388'608 + k * 10);
    const fs::path big = dir_ / "big.wav";
    {
        mt::Riff header;
        header.chunk("fmt ", mt::float_stereo_fmt());
        mt::Bytes head = header.bytes();
        mt::put_id(head, "data");
        // Each frame takes 8 bytes of stereo float data, so the data chunk is 8,388,708 × 8 bytes.
        mt::put_u32(head, static_cast<std::uint32_t>(frames * 8));
        std::vector<mt::Point> points;
        for (std::uint32_t k = 0; k < boundaries.size(); ++k) points.push_back(mt::at(k, boundaries[k]));
        points.push_back(mt::at(static_cast<std::uint32_t>(boundaries.size()), static_cast<std::uint32_t>(frames)));
        const mt::Bytes cue = mt::cue_body(points);
        mt::Bytes tail;
        mt::put_id(tail, "cue ");
        mt::put_u32(tail, static_cast<std::uint32_t>(cue.size()));
        tail.insert(tail.end(), cue.begin(), cue.end());
        // The RIFF size at offset 4 counts everything after its first 8 bytes: the header past
        // them, the data and the cue chunk.
        mt::set_u32(head, 4, static_cast<std::uint32_t>(head.size() - 8 + frames * 8 + tail.size()));
        std::ofstream out(big, std::ios::binary);
        out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
        // The data is written as zeros, 1 MiB at a time, so the whole data chunk is never held in
        // memory.
        const std::string zeros(1 << 20, '\0');
        for (std::uint64_t left = frames * 8; left > 0;) {
            const auto n = std::min<std::uint64_t>(left, zeros.size());
            out.write(zeros.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    }
    // A reel of 4800 frames with markers at 1200 and 3600, which organizes into 3 splices.
    const std::string written = as_text(mt::write_reel(mt::markers_of(4800, {1200, 3600}), mt::noise(4800, 9)).first);
    mt::Riff slow_rate;
    slow_rate.chunk("fmt ", mt::fmt_body(3, 2, 44100, 352800, 8, 32));
    // This file holds only format and data chunks, with no cue chunk, so organizing it answers
    // "no_map".
    slow_rate.chunk("data", mt::zero_samples(441));
    const std::string cd = as_text(slow_rate.bytes());

    const std::string image = (dir_ / "big.img").string();
    // 128 MiB leaves room for the roughly 64 MiB reel beside the small files.
    ASSERT_TRUE(tessal_testing::make_card_image(image, {.mib = 128}));
    ASSERT_TRUE(tessal_testing::put_file(image, "MG1.WAV", written));
    ASSERT_TRUE(tessal_testing::put_file(image, "MG2.WAV", cd));
    ASSERT_TRUE(tessal_testing::put_file(image, "MG3.WAV", "will be replaced"));
    // The big file is made on the disk and copied whole onto the image with mcopy, then removed.
    auto copied = tessal_testing::run_program({"/usr/bin/mcopy", "-i", image, big.string(), "::MG4.WAV"});
    ASSERT_EQ(copied.status, 0) << copied.err;
    fs::remove(big);
    auto attached = AttachedCard::attach(image, {.name = "MGORG" + std::to_string(::getpid())});
    ASSERT_TRUE(attached) << attached.error();
    const fs::path mount = attached->mount_path();
    // The version is the SHA-256 of the file as it lies on the mounted card.
    const std::string big_version = sha256sum(mount / "MG4.WAV");

    Session session;
    const std::string key = session.key_of(*attached);
    auto organized = [&](int slot, const std::string& name, const std::string& version) {
        auto started = session.organize(key, card_reel(slot, name, version));
        EXPECT_EQ(started["outcome"], "started") << started.dump();
        std::vector<json::Ordered> seen;
        auto state = session.final_state(started["job"], &seen);
        for (const auto& s : seen) {
            if (s["state"] == "working") {
                // Every working state an organize reports is "done" 0 of "total" 1.
                EXPECT_EQ(s.dump(), R"({"state":"working","done":0,"total":1})");
            }
        }
        return std::make_pair(state, seen);
    };

    auto [big_state, big_seen] = organized(4, "MG4.WAV", big_version);
    EXPECT_EQ(big_seen.front().dump(), R"({"state":"working","done":0,"total":1})");
    // All 300 splices are counted, but the ten that start at or after frame 8,388,608 are not
    // among the kept ones.
    EXPECT_EQ(big_state.dump(), R"({"state":"organize","reel":)" + card_reel(4, "MG4.WAV", big_version).dump() +
                                    R"(,"splices":300,"kept_splices":290})");
    EXPECT_EQ(organized(1, "MG1.WAV", sha256sum(mount / "MG1.WAV")).first.dump(),
              R"({"state":"organize","reel":)" + card_reel(1, "MG1.WAV", sha256sum(mount / "MG1.WAV")).dump() +
                  R"(,"splices":3,"kept_splices":3})");
    EXPECT_EQ(organized(2, "MG2.WAV", sha256sum(mount / "MG2.WAV")).first.dump(), R"({"state":"no_map"})");

    const std::string listed_version = sha256sum(mount / "MG3.WAV");
    // Rewriting the file changes its digest, so the version from before no longer matches.
    fs::remove(mount / "MG3.WAV");
    std::ofstream(mount / "MG3.WAV") << "replaced";
    EXPECT_EQ(organized(3, "MG3.WAV", listed_version).first.dump(),
              R"({"state":"refused","reason":"changed"})");

    // A reel that does not check, or a slot of another name, starts nothing.
    const auto refused = session.ask(R"({"op":"card.organize","volume":")" + key + R"(","reel":)" +
                                     card_reel(33, "MG1.WAV", big_version).dump() + "}");
    // Slot 33 is refused at once as unavailable and starts no job.
    EXPECT_EQ(refused["refusal"].dump(), R"({"code":"unavailable"})");
    const auto other_slot = session.ask(R"({"op":"card.organize","volume":")" + key + R"(","reel":)" +
                                        card_reel(2, "MG1.WAV", big_version).dump() + "}");
    // Slot 2 with the name of slot 1's file is refused the same way.
    EXPECT_EQ(other_slot["refusal"].dump(), R"({"code":"unavailable"})");

    // Nothing is kept in the store.
    EXPECT_EQ(tessal_card::testing::entries_in(dir_ / "store" / "tmp"), 0u);
    EXPECT_EQ(tessal_card::testing::entries_in(dir_ / "store" / "blobs"), 0u);
    EXPECT_EQ(session.contract_failures(), "");

    // A host killed during an organize leaves nothing committed.
    std::mt19937 rng(8202);
    for (int round = 0; round < 4; ++round) {
        Session doomed;
        const std::string doomed_key = doomed.key_of(*attached);
        auto started = doomed.organize(doomed_key, card_reel(4, "MG4.WAV", big_version));
        ASSERT_EQ(started["outcome"], "started");
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 400));
        ::kill(doomed.pid(), SIGKILL);
    }
    // After four hosts were killed mid-organize, neither blobs nor manifests hold anything.
    EXPECT_EQ(tessal_card::testing::entries_in(dir_ / "store" / "blobs"), 0u);
    EXPECT_EQ(tessal_card::testing::entries_in(dir_ / "store" / "manifests"), 0u);
}

TEST_F(CardContents, OpenCopyChecksItsReelVolumeAndStore) {
    auto& mg = card({{"MG1.WAV", "reel"}});
    auto& fixed = card({}, {}, {.fixed = true});
    Session session;
    const std::string key = session.key_of(mg), fixed_key = session.key_of(fixed);
    // A well-formed version of 64 hex characters that no file on the card has.
    const std::string version(64, 'a');
    auto open_copy = [&](const std::string& volume, int slot, const std::string& name) {
        return session.ask(R"({"op":"card.open_copy","volume":")" + volume + R"(","slot":)" + std::to_string(slot) +
                           R"(,"name":")" + name + R"(","version":")" + version +
                           R"(","at":{"session":1,"reel":1,"revision":1}})")["refusal"]
            .dump();
    };
    const std::string unavailable = R"({"code":"unavailable"})";
    // Slot 0, slot 2 named as slot 1's file, an unknown volume key and a fixed card each answer
    // "unavailable".
    EXPECT_EQ(open_copy(key, 0, "mg1.wav"), unavailable);
    EXPECT_EQ(open_copy(key, 2, "mg1.wav"), unavailable);
    EXPECT_EQ(open_copy(std::string(64, 'b'), 1, "mg1.wav"), unavailable);
    EXPECT_EQ(open_copy(fixed_key, 1, "mg1.wav"), unavailable);
    // Every check passes: the reel domain then finds the revision stale.
    EXPECT_EQ(open_copy(key, 1, "MG1.WAV"), R"({"code":"stale_revision"})");
}

}  // namespace card_contents_mounted_test
