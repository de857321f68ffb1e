// Exports of the edited reel through the real binary, on sources made by sox
// and flac: the file as sha256sum, soxi and the reel inspector read it,
// numbered names, destinations refused before anything else, reels that
// cannot be exported, an over with its splice, cancel, busy and the jobs
// kept. Every answer is validated against the published contract.
#include "reel_client.hpp"

#include "morphagene/inspect/source.hpp"
#include "morphagene/inspect/walk.hpp"

#include <gtest/gtest.h>

#include <sys/statfs.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace reel_export_test {

namespace {

namespace fs = std::filesystem;
using tessal_test::Json;
using tessal_test::ReelClient;
using tessal_test::TempFolder;
namespace inspect = tessal_morphagene::inspect;

// Lists the bare names of a folder's entries, hidden ones included, sorted so that a test can
// compare them with a literal vector whatever order the directory yields.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Reads the whole file as raw bytes, so that content written by a test can be compared exactly
// after an export has run beside it.
std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs soxi with one option and strips the trailing newlines, so that an answer such as "48000\n"
// compares equal to "48000"; a nonzero exit fails the test through shell.
std::string soxi(const std::string& option, const fs::path& path) {
    auto text = tessal_test::shell("soxi " + option + " '" + path.string() + "'");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Opens and walks a reel file with the inspector, throwing with the path when either step yields
// nothing, so a test stops with a readable message.
inspect::report::Inspection inspected(const fs::path& path) {
    auto source = inspect::source::ReaderSource::open(path);
    if (!source) throw std::runtime_error("cannot open " + path.string());
    auto report = inspect::walk::run(*source);
    if (!report) throw std::runtime_error("cannot inspect " + path.string());
    return std::move(*report);
}

// The largest absolute sample of a reel file's float data.
float peak_of(const fs::path& path) {
    // The inspection only locates the data chunk; the samples are then read from the file's own
    // bytes.
    const auto report = inspected(path);
    const std::string bytes = bytes_of(path);
    float peak = 0;
    // The samples start 8 bytes past the data chunk's offset, after its four-byte id and four-byte
    // size, and run for size bytes, each 4-byte step being one float of either channel; with
    // offset 36 and size 16 the loop reads the floats at 44, 48, 52 and 56.
    for (std::uint64_t at = report.data->offset + 8; at + 4 <= report.data->offset + 8 + report.data->size; at += 4) {
        float v;
        // Copies the four bytes into a float rather than casting the pointer, since the offset
        // need not be aligned for a float.
        std::memcpy(&v, bytes.data() + at, 4);
        peak = std::max(peak, std::fabs(v));
    }
    return peak;
}

class ReelExportThroughHost : public ::testing::Test {
protected:
    // Runs after each test body, so every answer the host gave during the test, refusals and polls
    // included, must match the contract's HostFrame.
    void TearDown() override { EXPECT_EQ(client.contract_failures(), ""); }

    // Imports the files and requires the import job to end finished before any export is tried.
    void imported(const std::vector<std::string>& files) {
        const auto state = client.import(files);
        ASSERT_EQ(state.value("state", ""), "finished") << state.dump();
    }
    // Sends reel.export at the given revision; allow_float_headroom is added only when asked, so
    // ordinary requests carry just op, at and destination. The outcome is either a started job or
    // a refusal with its reason.
    Json start(const Json& at, const std::string& destination, bool headroom = false) {
        Json request = {{"op", "reel.export"}, {"at", at}, {"destination", destination}};
        if (headroom) request["allow_float_headroom"] = true;
        return client.result(request)["outcome"];
    }
    // Yields job 0 when the outcome has no job, after recording the failure.
    std::uint32_t job_of(const Json& started) {
        EXPECT_EQ(started.value("outcome", ""), "started") << started.dump();
        return started.value("job", 0u);
    }
    // Export jobs are polled and cancelled with their own ops, apart from the import's reel.job
    // and reel.cancel.
    Json job(std::uint32_t number) { return client.result({{"op", "reel.export_job"}, {"job", number}})["state"]; }
    bool cancel(std::uint32_t number) {
        return client.result({{"op", "reel.export_cancel"}, {"job", number}})["cancelled"];
    }
    // Polls the job to its end; the `done` of every `working` answer seen.
    Json wait(std::uint32_t number, std::vector<std::uint32_t>* done = nullptr) {
        // Past the deadline the still-working state is returned, so the caller's check of the
        // final state fails instead of the test hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        for (;;) {
            auto state = job(number);
            if (state.value("state", "") != "working" || std::chrono::steady_clock::now() > deadline) return state;
            // Only working answers add to done; the final state's progress is not recorded.
            if (done) done->push_back(state["done"]);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Reads the current revision just before starting, so the export never runs at a stale one.
    Json export_to(const std::string& destination, bool headroom = false) {
        return wait(job_of(start(client.at(), destination, headroom)));
    }
    // Expects the job's final state to be refused and returns its reason object, such as
    // {"reason":"no_folder"}.
    Json reason(const Json& state) {
        EXPECT_EQ(state.value("state", ""), "refused") << state.dump();
        return state.value("reason", Json::object());
    }

    // Declared before client, so the members are destroyed in reverse: the client and its host go
    // first, then the folder and its files are removed.
    TempFolder folder;
    ReelClient client;
};

TEST_F(ReelExportThroughHost, TwoImportedSourcesExportAsTheToolsReadTheFile) {
    // The kick lasts 2 s at 44.1 kHz, 88,200 frames; the pad 1 s at 48 kHz, 48,000 frames, then
    // re-encoded as FLAC with flac's messages folded into the captured output.
    const auto kick = tessal_test::sox_file(folder, "kick.wav", "-r 44100 -c 2 -b 16", "synth 2 sine 60 gain -6");
    const auto pad_wav = tessal_test::sox_file(folder, "pad.wav", "-r 48000 -c 1 -b 24", "synth 1 sine 330 gain -6");
    const auto pad = folder / "pad.flac";
    tessal_test::shell("flac -s -o '" + pad + "' '" + pad_wav + "' 2>&1");
    imported({kick, pad});
    // Each imported source becomes one splice, so two rows.
    const auto rows = client.splices()["rows"];
    ASSERT_EQ(rows.size(), 2u);
    // The reel as it stands before the export: its at, frames and audition digests are what the
    // file is checked against.
    const auto reel = client.state();
    const fs::path out = folder.path() / "out";
    fs::create_directory(out);

    const auto started = start(reel["at"], (out / "Take.wav").string());
    EXPECT_EQ(started["total"], 88'200 + 48'000);  // the source frames, not the output's
    std::vector<std::uint32_t> done;
    const auto state = wait(job_of(started), &done);
    ASSERT_EQ(state.value("state", ""), "exported") << state.dump();
    // Progress seen while working only grows and never passes the total of source frames.
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    for (auto d : done) EXPECT_LE(d, 88'200u + 48'000u);

    const auto& file = state["file"];
    const fs::path take = out / "Take.wav";
    EXPECT_EQ(file["asked"], "Take.wav");
    EXPECT_EQ(file["name"], "Take.wav");
    // The host's hash must equal the first 64 characters sha256sum prints for the written file.
    EXPECT_EQ(file["sha256"], tessal_test::sha256sum(take.string()));
    EXPECT_EQ(file["bytes"], fs::file_size(take));
    EXPECT_EQ(file["plan_digest"], reel["audition"]["plan_digest"]);
    EXPECT_EQ(file["audio_digest"], reel["audition"]["audio_digest"]);
    EXPECT_EQ(file["revision"], reel["at"]);
    EXPECT_EQ(file["already_exported"], false);
    EXPECT_EQ(file["parent_synced"], true);
    // Whatever the sources, the file is 48 kHz stereo 32-bit float: the 44.1 kHz stereo kick and
    // the mono 48 kHz pad both end in it.
    EXPECT_EQ(soxi("-r", take), "48000");
    EXPECT_EQ(soxi("-c", take), "2");
    EXPECT_EQ(soxi("-b", take), "32");
    EXPECT_EQ(soxi("-e", take), "Floating Point PCM");
    // soxi -s counts frames per channel, which must equal the reel's frame count.
    EXPECT_EQ(soxi("-s", take), std::to_string(reel["frames"].get<std::uint32_t>()));

    // The module's reel layout marks the splices with cue points alone.
    const auto report = inspected(take);
    ASSERT_TRUE(report.markers);
    // One cue per splice, each starting where its splice row starts.
    ASSERT_EQ(report.markers->splices.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(report.markers->splices[i].start, rows[i]["start"].get<std::uint64_t>()) << i;
    EXPECT_EQ(report.markers->frames, reel["frames"].get<std::uint64_t>());

    // The same revision to the same place: the file already there.
    const auto again = export_to(take.string());
    ASSERT_EQ(again.value("state", ""), "exported") << again.dump();
    EXPECT_EQ(again["file"]["already_exported"], true);
    EXPECT_EQ(again["file"]["name"], "Take.wav");
    EXPECT_EQ(again["file"]["sha256"], file["sha256"]);
    EXPECT_EQ(names_in(out), (std::vector<std::string>{".Take.wav.tessal-export.json", "Take.wav"}));

    // Files under the asked name and the next one that are not this export.
    const fs::path other = folder.path() / "other";
    fs::create_directory(other);
    // A fresh folder whose Take.wav and Take 2.wav hold other content: neither is overwritten and
    // the export takes the first free number, Take 3.wav, while asked stays Take.wav.
    std::ofstream(other / "Take.wav") << "mine";
    std::ofstream(other / "Take 2.wav") << "mine too";
    const auto third = export_to((other / "Take.wav").string());
    ASSERT_EQ(third.value("state", ""), "exported") << third.dump();
    EXPECT_EQ(third["file"]["asked"], "Take.wav");
    EXPECT_EQ(third["file"]["name"], "Take 3.wav");
    EXPECT_EQ(third["file"]["sha256"], file["sha256"]);
    EXPECT_EQ(bytes_of(other / "Take.wav"), "mine");
    EXPECT_EQ(bytes_of(other / "Take 2.wav"), "mine too");
}

TEST_F(ReelExportThroughHost, WithEveryNumberedNameTakenNothingIsWritten) {
    imported({tessal_test::sox_file(folder, "a.wav", "-r 48000 -c 2 -b 16", "synth 0.1 sine 440")});
    const fs::path out = folder.path() / "out";
    fs::create_directory(out);
    std::ofstream(out / "Take.WAV") << "taken";
    // Take.WAV and Take 2.WAV through Take 99.WAV all exist, so no numbered name is free; the
    // refusal is name_taken and the listing is unchanged.
    for (int n = 2; n <= 99; ++n) std::ofstream(out / ("Take " + std::to_string(n) + ".WAV")) << "taken";
    const auto before = names_in(out);
    EXPECT_EQ(reason(export_to((out / "Take.WAV").string())), Json({{"reason", "name_taken"}}));
    EXPECT_EQ(names_in(out), before);
}

TEST_F(ReelExportThroughHost, TheDestinationIsJudgedBeforeTheRevision) {
    imported({tessal_test::sox_file(folder, "a.wav", "-r 48000 -c 2 -b 16", "synth 0.1 sine 440")});
    const auto at = client.at();
    auto stale = at;
    // A revision one past the current is stale; using it for every case shows that each bad
    // destination is refused before the revision is judged.
    stale["revision"] = at["revision"].get<std::uint32_t>() + 1;
    // A link named cards to /Volumes, so a path through it is judged a card as well.
    fs::create_symlink("/Volumes", folder.path() / "cards");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {folder / ".take.wav", "not_a_wav_name"},
        {folder / "take.WAVE", "not_a_wav_name"},
        {folder / "take", "not_a_wav_name"},
        {"/", "not_a_wav_name"},
        {folder / "..", "not_a_wav_name"},
        {"/Volumes/CARD/take.wav", "card"},
        {folder / "cards/CARD/take.wav", "card"},
    };
    // Each bad destination yields a refused outcome inside a result frame, even at the stale
    // revision.
    for (const auto& [destination, expected] : cases) {
        const Json refused = {{"outcome", "refused"}, {"reason", {{"reason", expected}}}};
        EXPECT_EQ(start(stale, destination), refused) << destination;
    }
    // Only a well-formed destination reaches the revision check, which refuses the whole request
    // frame with code stale_revision instead of an outcome.
    EXPECT_EQ(client.refusal({{"op", "reel.export"}, {"at", stale}, {"destination", folder / "take.wav"}}),
              Json({{"code", "stale_revision"}}));
    // None of those requests wrote anything into the folder.
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"a.wav", "cards"}));

    // A good name in a folder that is not there starts, and ends `no_folder`.
    EXPECT_EQ(reason(export_to(folder / "missing/take.wav")), Json({{"reason", "no_folder"}}));
}

TEST_F(ReelExportThroughHost, AFolderOffThisComputersOwnDiskIsACard) {
    // The data volume is the device of "/"; a tmpfs is another volume.
    struct statfs shm{};
    // Skips unless statfs reports for /dev/shm the filesystem type the skip message names as
    // tmpfs.
    if (::statfs("/dev/shm", &shm) != 0 || shm.f_type != 0x01021994) GTEST_SKIP() << "no tmpfs at /dev/shm";
    std::string pattern = "/dev/shm/tessal-e2e-XXXXXX";
    // A folder of its own on /dev/shm; TempFolder does not cover it, hence the remove_all at the
    // end.
    if (::mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "/dev/shm is not writable";
    imported({tessal_test::sox_file(folder, "a.wav", "-r 48000 -c 2 -b 16", "synth 0.1 sine 440")});
    EXPECT_EQ(reason(export_to(pattern + "/take.wav")), Json({{"reason", "card"}}));
    // The card refusal leaves that folder empty.
    EXPECT_TRUE(fs::is_empty(pattern));
    fs::remove_all(pattern);
}

TEST_F(ReelExportThroughHost, EmptyOverTheLimitsOrSilenceOnly) {
    const Json empty = {{"outcome", "refused"}, {"reason", {{"reason", "empty"}}}};
    // An empty reel is refused when the export starts, not later in the job.
    EXPECT_EQ(start(client.at(), folder / "take.wav"), empty);

    // 8,388,609 frames of silence are enough to refuse the export as over_limit; the undo below
    // removes them again.
    client.gesture({{"gesture", "insert_silence"}, {"index", 0}, {"frames", 8'388'609}});
    const Json over = {{"outcome", "refused"}, {"reason", {{"reason", "over_limit"}}}};
    EXPECT_EQ(start(client.at(), folder / "take.wav"), over);

    client.result({{"op", "reel.undo"}, {"at", client.at()}});
    // One second of silence: no source frames are read, so total and every progress value stay 0,
    // yet the file holds 48,000 samples.
    client.gesture({{"gesture", "insert_silence"}, {"index", 0}, {"frames", 48'000}});
    const auto started = start(client.at(), folder / "take.wav");
    EXPECT_EQ(started["total"], 0);
    std::vector<std::uint32_t> done;
    const auto state = wait(job_of(started), &done);
    EXPECT_EQ(state.value("state", ""), "exported") << state.dump();
    for (auto d : done) EXPECT_EQ(d, 0u);
    EXPECT_EQ(soxi("-s", folder / "take.wav"), "48000");
}

TEST_F(ReelExportThroughHost, AGainThatMakesAnOverNamesItsSpliceUnlessHeadroomIsAllowed) {
    // A sine at -1 dB raised by 24 dB on its only splice renders near +23 dB above full scale.
    imported({tessal_test::sox_file(folder, "loud.wav", "-r 48000 -c 2 -b 24", "synth 0.5 sine 440 gain -1")});
    const std::uint32_t splice = client.splices()["rows"][0]["id"];
    client.gesture({{"gesture", "gain"}, {"splices", {splice}}, {"hundredths_db", 2'400}});

    // The refusal names the gain as cause, its splice and a channel below 2, and nothing is
    // written beside the source.
    const auto refused = reason(export_to(folder / "loud take.wav"));
    EXPECT_EQ(refused["reason"], "new_over");
    EXPECT_EQ(refused["cause"], "gain");
    EXPECT_EQ(refused["splice"], splice);
    EXPECT_LT(refused["channel"], 2);
    EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"loud.wav"});

    // With headroom allowed the same render is kept as float above full scale, which is what the
    // peak below is read from.
    const auto kept = export_to(folder / "loud take.wav", true);
    ASSERT_EQ(kept.value("state", ""), "exported") << kept.dump();
    // The advice is the rendered peak's distance above full scale.
    const float peak = peak_of(folder / "loud take.wav");
    // The advice is ceil(2000·log10(peak)) hundredths of a dB, the peak's decibels times 100; a
    // peak near 14.13 gives log10 about 1.15, so about 2,300, above the 2,200 checked next.
    EXPECT_EQ(refused["over_hundredths_db"], static_cast<std::uint32_t>(std::ceil(2000.0 * std::log10(double(peak)))));
    EXPECT_GT(refused["over_hundredths_db"], 2'200);
}

TEST_F(ReelExportThroughHost, ACancelWhileRenderingLeavesNothingAndASecondStartMeanwhileIsBusy) {
    // Nearly three minutes to convert from 44.1 kHz: long enough to be caught rendering.
    imported({tessal_test::sox_file(folder, "long.wav", "-r 44100 -c 2 -b 16", "synth 170 pinknoise gain -10")});
    const fs::path out = folder.path() / "out";
    fs::create_directory(out);
    // While the first export renders, a second start to another name is refused as busy.
    const auto first = job_of(start(client.at(), (out / "Take.wav").string()));
    const Json busy = {{"outcome", "refused"}, {"reason", {{"reason", "busy"}}}};
    EXPECT_EQ(start(client.at(), (out / "Other.wav").string()), busy);
    // Cancel succeeds once; after the job is cancelled a second cancel is false and no file,
    // partial or whole, is left in the folder.
    EXPECT_TRUE(cancel(first));
    EXPECT_EQ(wait(first), Json({{"state", "cancelled"}}));
    EXPECT_FALSE(cancel(first));
    EXPECT_EQ(names_in(out), std::vector<std::string>{});
}

TEST_F(ReelExportThroughHost, TheEightLastJobsAreKept) {
    imported({tessal_test::sox_file(folder, "a.wav", "-r 48000 -c 2 -b 16", "synth 0.05 sine 440")});
    std::vector<std::uint32_t> jobs;
    // Ten short exports, each waited to its end, with job numbers rising by one.
    for (int n = 1; n <= 10; ++n) {
        jobs.push_back(job_of(start(client.at(), folder / ("take " + std::to_string(n) + ".wav"))));
        if (n > 1) {
            EXPECT_EQ(jobs[n - 1], jobs[n - 2] + 1);
        }
        EXPECT_EQ(wait(jobs.back()).value("state", ""), "exported");
        // After nine exports the first job still answers exported.
        if (n == 9) {
            EXPECT_EQ(job(jobs[0]).value("state", ""), "exported");
        }
    }
    // After the tenth it is unknown while the second is still kept; cancelling a forgotten job or
    // a finished one both answer false.
    EXPECT_EQ(job(jobs[0]), Json({{"state", "unknown"}}));
    EXPECT_EQ(job(jobs[1]).value("state", ""), "exported");
    EXPECT_FALSE(cancel(jobs[0]));
    EXPECT_FALSE(cancel(jobs[9]));
}

TEST_F(ReelExportThroughHost, ASourceDeletedOrRewrittenAfterItsImport) {
    const auto a = tessal_test::sox_file(folder, "a.wav", "-r 48000 -c 2 -b 16", "synth 0.1 sine 440");
    const auto b = tessal_test::sox_file(folder, "b.wav", "-r 48000 -c 2 -b 16", "synth 0.1 sine 220");
    imported({a, b});
    const fs::path out = folder.path() / "out";
    fs::create_directory(out);
    // Rewrites b in place with a 330 Hz tone of the same length and format, so only its content
    // differs from the import.
    tessal_test::sox_file(folder, "b.wav", "-r 48000 -c 2 -b 16", "synth 0.1 sine 330");
    EXPECT_EQ(reason(export_to((out / "take.wav").string())), Json({{"reason", "source_changed"}}));
    // With a removed as well, the answer becomes source_unavailable; neither refusal wrote
    // anything into out.
    fs::remove(a);
    EXPECT_EQ(reason(export_to((out / "take.wav").string())), Json({{"reason", "source_unavailable"}}));
    EXPECT_EQ(names_in(out), std::vector<std::string>{});
}

}  // namespace

}  // namespace reel_export_test
