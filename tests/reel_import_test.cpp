// Imports through the real binary: WAV, AIFF and FLAC files made by sox and
// flac, files that are not audio or not there, a Morphagene reel made by the
// reel writer, the job slot's numbers, busy and cancel, and files that are
// not what they say. Every answer is validated against the published contract.
#include "reel_client.hpp"

#include "morphagene/testing/reel_writing.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace reel_import_test {

namespace {

using tessal_test::Json;
using tessal_test::ReelClient;
using tessal_test::TempFolder;

// Each test gets its own folder and host; TearDown checks every answer against the contract's
// HostFrame.
class ReelImport : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(client.contract_failures(), ""); }

    Json row(const std::string& name, const Json& outcome) { return {{"name", name}, {"outcome", outcome}}; }
    // Expected rows for a plain file, which always adds exactly one splice; known tells whether
    // the source was already in the reel.
    Json added(std::uint32_t source, bool known) {
        return {{"outcome", "added"}, {"source", source}, {"splices", 1}, {"already_known", known}};
    }
    Json refused(const std::string& reason) { return {{"outcome", "refused"}, {"reason", reason}}; }

    TempFolder folder;
    ReelClient client;
};

TEST_F(ReelImport, SixFilesGiveSixRowsInTheirOrder) {
    using tessal_test::sox_file;
    // c.flac and notes.txt are only paths here and written just below; missing.wav is never made.
    const std::vector<std::string> files = {
        sox_file(folder, "a.wav", "-r 44100 -c 2 -b 16", "synth 1 sine 440"),
        sox_file(folder, "b.aiff", "-r 48000 -c 1 -b 24", "synth 1 sine 330"),
        folder / "c.flac",
        folder / "notes.txt",
        folder / "missing.wav",
        sox_file(folder, "d.wav", "-r 48000 -c 3 -b 16", "synth 0.5 sine 100"),
    };
    std::ofstream(files[3]) << "these are not sounds\n";
    // 20 s of 96 kHz stereo, 1,920,000 frames, so the job is still running at the first poll.
    const auto c_wav = sox_file(folder, "c.wav", "-r 96000 -c 2 -b 24", "synth 20 sine 550");
    tessal_test::shell("flac -s -o '" + files[2] + "' '" + c_wav + "' 2>&1");

    const auto started = client.result({{"op", "reel.import"}, {"files", files}});
    // The answer echoes the op, with job 1 and the count of files asked.
    EXPECT_EQ(started, Json({{"op", "reel.import"}, {"outcome", {{"outcome", "started"}, {"job", 1}, {"files", 6}}}}));
    const auto first = client.result({{"op", "reel.job"}, {"job", 1}})["state"];
    EXPECT_EQ(first["state"], "running") << first.dump();
    const auto done = client.wait(1);
    ASSERT_EQ(done["state"], "finished") << done.dump();
    // Rows keep the order asked and failures stay in place; source numbers count only files added,
    // and d.wav's three channels are refused as needs_channel_pair.
    EXPECT_EQ(done["files"], Json({row("a.wav", added(1, false)), row("b.aiff", added(2, false)),
                                   row("c.flac", added(3, false)), row("notes.txt", refused("unsupported")),
                                   row("missing.wav", refused("unavailable")),
                                   row("d.wav", refused("needs_channel_pair"))}));
    EXPECT_EQ(done["reel"]["audition"]["state"], "staged");
    EXPECT_EQ(done["reel"]["splices"], 3);
    // The reel carried in the finished job equals a fresh reel.state.
    EXPECT_EQ(done["reel"], client.state());

    const auto sources = client.sources();
    ASSERT_EQ(sources["total"], 3);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& r = sources["rows"][i];
        const auto& path = files[i];
        // stoul stops at the newline soxi prints, so each count parses as the plain number.
        EXPECT_EQ(r["sha256"], tessal_test::sha256sum(path)) << path;
        EXPECT_EQ(r["rate"], std::stoul(tessal_test::shell("soxi -r '" + path + "'"))) << path;
        EXPECT_EQ(r["channels"], std::stoul(tessal_test::shell("soxi -c '" + path + "'"))) << path;
        EXPECT_EQ(r["frames"], std::stoul(tessal_test::shell("soxi -s '" + path + "'"))) << path;
        EXPECT_EQ(r["shape"], "editable");
    }

    // Importing a.wav again reuses source 1 as already known yet adds a splice: 4 splices over 3
    // sources.
    const auto again = client.import({files[0]});
    EXPECT_EQ(again["files"], Json({row("a.wav", added(1, true))}));
    EXPECT_EQ(again["reel"]["splices"], 4);
    EXPECT_EQ(again["reel"]["sources"], 3);
}

TEST_F(ReelImport, AnAiffWhoseOddLastChunkHasNoPadByteImportsLikeTheSameSoundAsWav) {
    using tessal_test::sox_file;
    // 2,205 frames of 24-bit mono: sox ends the form right after the odd
    // sound chunk, without its pad byte.
    const auto aiff = sox_file(folder, "odd.aiff", "-r 44100 -c 1 -b 24", "synth 0.05 sine 440");
    const auto wav = sox_file(folder, "odd.wav", "-r 44100 -c 1 -b 24", "synth 0.05 sine 440");
    // 0.05 s at 44,100 Hz is 2,205 frames of 3 bytes, 6,615 sound bytes, an odd count, so the file
    // ends without a pad byte.
    ASSERT_EQ(std::filesystem::file_size(aiff) % 2, 1u);
    // Short by more than the pad byte: the last byte of the sound is missing too.
    const auto cut = folder / "cut.aiff";
    std::filesystem::copy_file(aiff, cut);
    // With no pad byte, dropping the last byte removes a byte of sound.
    std::filesystem::resize_file(cut, std::filesystem::file_size(aiff) - 1);
    {
        std::fstream f(cut, std::ios::in | std::ios::out | std::ios::binary);
        // The form size at offset 4 is rewritten big-endian, most significant byte first, as the
        // new length minus 8, so the header agrees and only the sound chunk is short.
        const auto form = static_cast<std::uint32_t>(std::filesystem::file_size(cut) - 8);
        const char size[4] = {static_cast<char>(form >> 24), static_cast<char>(form >> 16),
                              static_cast<char>(form >> 8), static_cast<char>(form)};
        f.seekp(4);
        f.write(size, 4);
    }

    const auto done = client.import({aiff, wav, cut});
    ASSERT_EQ(done["state"], "finished") << done.dump();
    // The cut file is refused as corrupt while the other two become sources 1 and 2.
    EXPECT_EQ(done["files"], Json({row("odd.aiff", added(1, false)), row("odd.wav", added(2, false)),
                                   row("cut.aiff", refused("corrupt"))}));
    const auto rows = client.sources()["rows"];
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& r : rows) {
        EXPECT_EQ(r["frames"], 2'205) << r.dump();
        EXPECT_EQ(r["rate"], 44'100) << r.dump();
        EXPECT_EQ(r["channels"], 1) << r.dump();
    }
    // Both decode to the same audio, to the last frame.
    auto peaks = [&](std::uint32_t source) {
        // Nine bins over frames 0 to 2,205 span the whole sound, so the last frame counts too.
        const Json ask = {{"op", "reel.source_peaks"}, {"at", client.at()}, {"source", source},
                          {"start", 0},             {"end", 2'205},      {"bins", 9}};
        // Polls up to 6,000 times at 5 ms, about 30 s, while the peaks are building; if they never
        // are, a null Json fails the comparisons.
        for (int i = 0; i < 6'000; ++i) {
            auto answer = client.result(ask)["outcome"];
            if (answer["outcome"] != "building") return answer;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Json();
    };
    const auto from_aiff = peaks(1);
    EXPECT_EQ(from_aiff["outcome"], "read") << from_aiff.dump();
    EXPECT_EQ(from_aiff, peaks(2));
}

TEST_F(ReelImport, AMorphageneReelBecomesTheCurrentReelWithItsSplicesAndLabels) {
    namespace mg = tessal_morphagene::testing;
    auto [bytes, written] = mg::write_reel(mg::markers_of(48'000, {12'000, 30'000}), mg::noise(48'000, 3));
    const auto list = mg::list_body("adtl", {mg::label_entry(0, mg::text_bytes("Kick")),
                                             mg::label_entry(1, mg::text_bytes("Snare"))});
    // Appends a LIST chunk after the reel writer's bytes: id, body size, body.
    mg::put_id(bytes, "LIST");
    mg::put_u32(bytes, static_cast<std::uint32_t>(list.size()));
    bytes.insert(bytes.end(), list.begin(), list.end());
    // Rewrites the RIFF size at offset 4 as the total minus 8 so it covers the appended chunk.
    mg::set_u32(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8));
    const auto path = folder / "Drums.wav";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));

    const auto done = client.import({path});
    // The file becomes a new reel, number 2, with three splices rather than one added splice.
    EXPECT_EQ(done["files"], Json({row("Drums.wav", {{"outcome", "new_reel"},
                                                     {"source", 1},
                                                     {"splices", 3},
                                                     {"already_known", false},
                                                     {"reel", 2}})}));
    const auto state = client.state();
    EXPECT_EQ(state["at"]["reel"], 2);
    EXPECT_EQ(state["splices"], 3);
    // The new reel starts with nothing to undo.
    EXPECT_EQ(state["undo"], 0);
    const auto rows = client.splices()["rows"];
    ASSERT_EQ(rows.size(), 3u);
    // The labels land on the splices starting at 12,000 and 30,000.
    EXPECT_EQ(rows[1]["label"], "Kick");
    EXPECT_EQ(rows[1]["start"], 12'000);
    EXPECT_EQ(rows[2]["label"], "Snare");
    EXPECT_EQ(rows[2]["start"], 30'000);
    EXPECT_EQ(client.sources()["rows"][0]["shape"], "hardware_compatible");
    EXPECT_EQ(client.sources()["rows"][0]["out_of_range"], true);
}

TEST_F(ReelImport, OneJobAtATimeNumberedFromOneAndCancelledWhileItReads) {
    // 64 copies of 10 s of 96 kHz noise keep the first job reading while the next requests arrive.
    const auto big = tessal_test::sox_file(folder, "big.flac", "-r 96000 -c 2 -b 24", "synth 10 pinknoise");
    const std::vector<std::string> many(64, big);
    EXPECT_EQ(client.result({{"op", "reel.import"}, {"files", many}})["outcome"],
              Json({{"outcome", "started"}, {"job", 1}, {"files", 64}}));
    // A second import is answered busy with the running job's number.
    EXPECT_EQ(client.result({{"op", "reel.import"}, {"files", {big}}})["outcome"],
              Json({{"outcome", "busy"}, {"job", 1}}));
    // Cancelling a job that does not exist answers false.
    EXPECT_EQ(client.result({{"op", "reel.cancel"}, {"job", 2}})["cancelled"], false);
    EXPECT_EQ(client.result({{"op", "reel.cancel"}, {"job", 1}})["cancelled"], true);
    EXPECT_EQ(client.wait(1), Json({{"state", "cancelled"}}));
    EXPECT_EQ(client.result({{"op", "reel.cancel"}, {"job", 1}})["cancelled"], false);
    const auto state = client.state();
    // The cancelled import leaves no sources or splices and the revision unchanged at 1.
    EXPECT_EQ(state["sources"], 0);
    EXPECT_EQ(state["splices"], 0);
    EXPECT_EQ(state["at"]["revision"], 1);

    const auto small = tessal_test::sox_file(folder, "small.wav", "-r 48000 -c 2 -b 16", "synth 0.1 sine 200");
    // The next job is numbered 2; after it, job 1 and the never-started job 3 are both unknown.
    EXPECT_EQ(client.result({{"op", "reel.import"}, {"files", {small}}})["outcome"]["job"], 2);
    EXPECT_EQ(client.wait(2)["state"], "finished");
    EXPECT_EQ(client.result({{"op", "reel.job"}, {"job", 1}})["state"], Json({{"state", "unknown"}}));
    EXPECT_EQ(client.result({{"op", "reel.job"}, {"job", 3}})["state"], Json({{"state", "unknown"}}));
    EXPECT_EQ(client.refusal({{"op", "reel.sample"}}), Json({{"code", "unavailable"}}));
}

TEST_F(ReelImport, FilesThatAreNotWhatTheySayGetTheirRowsAndTheOthersGoOn) {
    using tessal_test::sox_file;
    const auto good = sox_file(folder, "good.wav", "-r 48000 -c 2 -b 16", "synth 0.2 sine 300");
    const auto fifo = folder / "pipe.wav";
    // A named pipe, a folder, a device and a dangling link are not regular files; each is refused
    // as unavailable.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto dir = folder / "folder.wav";
    std::filesystem::create_directory(dir);
    const auto dangling = folder / "dangling.wav";
    std::filesystem::create_symlink(folder / "gone.wav", dangling);
    // A data chunk that claims ten times the bytes the file holds.
    const auto lying = sox_file(folder, "lying.wav", "-r 48000 -c 2 -b 16", "synth 0.2 sine 300");
    {
        std::fstream f(lying, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(40);
        // 10 × 0.2 × 48,000 × 4 = 384,000 bytes claimed against 38,400 held, stereo 16-bit being 4
        // bytes a frame; written in host byte order at offset 40.
        const std::uint32_t claimed = 10 * 0.2 * 48'000 * 4;
        f.write(reinterpret_cast<const char*>(&claimed), 4);
    }
    // A file rewritten over and over while the import reads it.
    const auto moving = sox_file(folder, "moving.wav", "-r 48000 -c 2 -b 16", "synth 60 whitenoise");
    std::vector<char> contents;
    {
        std::ifstream in(moving, std::ios::binary);
        contents.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::atomic<bool> stop{false};
    std::thread rewriter([&] {
        // Each round changes one byte among 1,000 to 1,063, truncates the file and rewrites it in
        // 1 MiB pieces, so a reader may meet a short or altered file.
        for (std::uint8_t round = 0; !stop.load(); ++round) {
            contents[1'000 + round % 64] = static_cast<char>(round);
            const int fd = ::open(moving.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0) break;
            for (std::size_t at = 0; at < contents.size();) {
                const std::size_t chunk = std::min<std::size_t>(1 << 20, contents.size() - at);
                const ssize_t n = ::write(fd, contents.data() + at, chunk);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            ::close(fd);
        }
    });

    const auto done = client.import({fifo, dir, "/dev/zero", dangling, lying, moving, good});
    // Stopped only after the import returns, so the rewriting lasts through the whole read.
    stop = true;
    rewriter.join();
    ASSERT_EQ(done["state"], "finished") << done.dump();
    const auto& rows = done["files"];
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0], row("pipe.wav", refused("unavailable")));
    EXPECT_EQ(rows[1], row("folder.wav", refused("unavailable")));
    // The row name is the last path component, so /dev/zero appears as zero.
    EXPECT_EQ(rows[2], row("zero", refused("unavailable")));
    EXPECT_EQ(rows[3], row("dangling.wav", refused("unavailable")));
    EXPECT_EQ(rows[4], row("lying.wav", refused("corrupt")));
    // Only the refusal is checked; its reason depends on what the reader met.
    EXPECT_EQ(rows[5]["outcome"]["outcome"], "refused") << rows[5].dump();
    // good.wav is source 1, since no earlier file was added, and the failures before it did not
    // stop it.
    EXPECT_EQ(rows[6], row("good.wav", added(1, false)));
}

}  // namespace

}  // namespace reel_import_test
