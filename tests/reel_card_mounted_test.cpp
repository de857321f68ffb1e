// Audio from a Morphagene card through the real binary: files imported from
// FAT32 cards the disk-tool stand-in attaches are copied into the snapshot
// store and bound there; cards that are not Morphagene cards are read in
// place. Every answer is validated against the published contract.
#include "reel_client.hpp"

#include "morphagene/testing/reel_writing.hpp"
#include "platform/testing/tmpfs.hpp"
#include "tools/diskutil/testing/card_fixture.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

namespace reel_card_mounted_test {

namespace {

namespace fs = std::filesystem;
using tessal_test::Json;
using tessal_test::ReelClient;
using tessal_test::TempFolder;
using tessal_testing::AttachedCard;

// Copies the file's raw bytes through its stream buffer in one insertion; binary mode keeps WAV
// data unchanged, so the result can be compared or written onto a card byte for byte.
std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Each test gets its own temporary folder, a snapshot store inside it named through the
// environment, the cards it attaches and at most one live host client at a time. Members are
// destroyed in reverse order: the client first, then the cards, then the folder that holds their
// images.
class CardAudio : public ::testing::Test {
protected:
    // The store variable is set before any host exists, because client() starts the host lazily
    // and the host reads its environment then; tests that want no store unset it before their
    // first client call.
    void SetUp() override {
        store_ = folder_.path() / "store";
        ::setenv("TESSAL_SNAPSHOT_STORE", store_.c_str(), 1);
    }
    void TearDown() override {
        // Contract failures are read only if a host was started, and before reset so the last
        // host's failures are still reported.
        if (client_) { EXPECT_EQ(client_->contract_failures(), ""); }
        // The host is dropped before the cards are destroyed, so it is gone before the volumes it
        // may have open go away.
        client_.reset();
        cards_.clear();
        ::unsetenv("TESSAL_SNAPSHOT_STORE");
    }

    // Starts a host on first use and reuses it afterwards, so every request in a test goes to one
    // process until fresh_client replaces it.
    ReelClient& client() {
        if (!client_) client_ = std::make_unique<ReelClient>();
        return *client_;
    }
    // A host of its own, started anew.
    ReelClient& fresh_client() {
        // The old host's contract failures are checked before the replacement destroys it, so
        // failures from an earlier host are not lost.
        if (client_) { EXPECT_EQ(client_->contract_failures(), ""); }
        client_ = std::make_unique<ReelClient>();
        return *client_;
    }

    // A WAV file made by sox in the test's folder.
    std::string sound(const std::string& name, const std::string& synth = "synth 0.5 sine 440",
                      const std::string& options = "-r 48000 -c 2 -b 16") {
        // The defaults give a half-second 440 Hz sine at 48 kHz, two channels, 16 bits; the file
        // lands in the test folder under the given name.
        return tessal_test::sox_file(folder_, name, options, synth);
    }

    // A card holding the files (name, bytes), put in before it is attached.
    AttachedCard& card(const std::vector<std::pair<std::string, std::string>>& files,
                       tessal_testing::ImageOptions image = {}, tessal_testing::AttachOptions attach = {}) {
        // The image name counts the cards already held, so card0.img, card1.img and so on never
        // collide within one test.
        const std::string path = folder_ / ("card" + std::to_string(cards_.size()) + ".img");
        auto made = tessal_testing::make_card_image(path, image);
        EXPECT_TRUE(made) << made.error();
        // Files are written into the image before it is attached, so they are already present when
        // the volume appears.
        for (const auto& [name, bytes] : files) {
            auto put = tessal_testing::put_file(path, name, bytes);
            EXPECT_TRUE(put) << put.error();
        }
        // A requested name of "MGCARD" is made unique per process and card: with pid 4242 and no
        // earlier card it becomes "MGAUDIO4242_0".
        if (attach.name == "MGCARD")
            attach.name = "MGAUDIO" + std::to_string(::getpid()) + "_" + std::to_string(cards_.size());
        auto attached = AttachedCard::attach(path, attach);
        EXPECT_TRUE(attached) << attached.error();
        // A deque does not move its elements on push_back, so references returned by earlier
        // card() calls stay valid when later cards are added.
        cards_.push_back(std::move(*attached));
        return cards_.back();
    }

    // Starts an import; its job's last state.
    Json import(const std::vector<std::string>& files) { return client().import(files); }

    // Only the rows array of the sources listing is returned.
    Json sources() { return client().sources()["rows"]; }

    // Blobs are filed under the first two characters of their digest: a digest starting "ab" lives
    // at store/blobs/ab/<digest>.
    fs::path blob_of(const std::string& sha256) const {
        return store_ / "blobs" / sha256.substr(0, 2) / sha256;
    }

    // Saves the session as the project `name` and opens it again in a host
    // of its own; the project file as saved.
    Json save_and_reopen(const std::string& name) {
        // The project folder sits in the test folder, on this computer's own disk, so saving there
        // is allowed.
        const fs::path place = folder_.path() / name;
        const auto saved = client().result({{"op", "project.save_as"}, {"folder", place.string()}});
        EXPECT_EQ(saved["outcome"]["outcome"], "saved") << saved.dump();
        // The reopen runs in a new host process, so it has only the saved project and the store to
        // go on, not the first session's memory.
        auto& again = fresh_client();
        const auto started = again.result({{"op", "project.open"}, {"folder", place.string()}})["outcome"];
        EXPECT_EQ(started["outcome"], "started") << started.dump();
        Json state;
        // Polls project.job every 5 ms until the state leaves "running"; a missing job number
        // falls back to 0 through value().
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            state = again.result({{"op", "project.job"}, {"job", started.value("job", 0u)}})["state"];
        } while (state["state"] == "running");
        EXPECT_EQ(state["outcome"]["outcome"], "opened") << state.dump();
        // The project file is read after reopening so tests can check the locator paths it
        // recorded.
        return Json::parse(bytes_of(place / "project.json"));
    }

    TempFolder folder_;
    fs::path store_;
    std::deque<AttachedCard> cards_;
    std::unique_ptr<ReelClient> client_;
};

// Expected outcome for an added file: source is the session's source number, and known is true
// when the same bytes were already a source, as the second import in the own-disk test shows.
Json added(std::uint32_t source, bool known, std::uint32_t splices = 1) {
    return {{"outcome", "added"}, {"source", source}, {"splices", splices}, {"already_known", known}};
}
Json refused(const std::string& reason) { return {{"outcome", "refused"}, {"reason", reason}}; }
// copied_from_card is added only for files read off a card, so rows for files read in place
// compare equal only without that key.
Json row(const std::string& name, const Json& outcome, bool from_card = false) {
    Json r = Json::object();
    if (from_card) r["copied_from_card"] = true;
    r["name"] = name;
    r["outcome"] = outcome;
    return r;
}

TEST_F(CardAudio, AFileOnACardIsCopiedIntoTheStoreAndBoundThereNeverToTheCard) {
    const auto take = sound("take.wav");
    const auto other = sound("other.wav", "synth 0.25 square 220");
    // The volume's name reaches the disk tool as one argument, never through a shell.
    const std::string name = "MG \"it's\" $(id) `id` " + std::to_string(::getpid());
    auto& mg = card({{"TAKE.WAV", bytes_of(take)}, {"OTHER.WAV", bytes_of(other)}}, {}, {.name = name});
    // The mount folder must carry the name with its quotes, $() and backticks intact, which shell
    // expansion would have altered.
    ASSERT_EQ(fs::path(mg.mount_path()).filename(), name);
    const fs::path mount = mg.mount_path();
    // A link on this computer into the card's folder leads to the card as well.
    const fs::path link = folder_.path() / "to-card";
    // Importing through this link must still count as importing from the card.
    fs::create_directory_symlink(mount, link);

    // Both paths lead to the card, so both rows are marked copied from it and become sources 1 and
    // 2.
    const auto done = import({(mount / "TAKE.WAV").string(), (link / "OTHER.WAV").string()});
    ASSERT_EQ(done["state"], "finished") << done.dump();
    EXPECT_EQ(done["files"], Json({row("TAKE.WAV", added(1, false), true), row("OTHER.WAV", added(2, false), true)}));

    // Digests are taken of the local originals; blobs hashing to the same values show the store
    // copies are byte-exact.
    const std::string digests[] = {tessal_test::sha256sum(take), tessal_test::sha256sum(other)};
    const std::string names[] = {"TAKE.WAV", "OTHER.WAV"};
    const auto rows = sources();
    ASSERT_EQ(rows.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(rows[i]["sha256"], digests[i]);
        EXPECT_EQ(rows[i]["managed_audio"], true) << rows[i].dump();
        // The source's file is the blob named by its digest; the source is
        // named by the card file it came from.
        EXPECT_EQ(rows[i]["name"], names[i]);
        EXPECT_EQ(tessal_test::sha256sum(blob_of(digests[i]).string()), digests[i]);
    }

    // With the card gone the reel still renders from its copies.
    mg.detach();
    // The export starts at the client's current position and renders from the store copies, since
    // the card is detached by now.
    const auto exported =
        client().result({{"op", "reel.export"}, {"at", client().at()}, {"destination", folder_ / "out.wav"}});
    ASSERT_EQ(exported["outcome"]["outcome"], "started") << exported.dump();
    Json state;
    // Polls every 5 ms while the export is "working"; any other state ends the wait and is checked
    // below.
    for (;;) {
        state = client().result({{"op", "reel.export_job"}, {"job", exported["outcome"]["job"]}})["state"];
        if (state["state"] != "working") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(state["state"], "exported") << state.dump();

    // Saved and opened again, the names stay and the copies are still read.
    const Json project = save_and_reopen("Takes");
    const auto reopened = sources();
    ASSERT_EQ(reopened.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(reopened[i]["name"], names[i]);
        EXPECT_EQ(reopened[i]["managed_audio"], true) << reopened[i].dump();
        // The saved locator is the canonical blob path in the store, never a path on the card;
        // canonical resolves any links in the store's own path.
        EXPECT_EQ(project["sources"]["items"][i]["locator"]["path"], fs::canonical(blob_of(digests[i])).string());
    }
}

TEST_F(CardAudio, BytesAlreadyOnThisComputersOwnDiskKeepTheirFile) {
    std::string why;
    // A 16 MiB tmpfs (16 << 20 = 16,777,216 bytes) counts as this computer's own disk, not as a
    // card.
    auto tmpfs = tessal_platform::testing::Tmpfs::mount(16 << 20, std::nullopt, why);
    ASSERT_TRUE(tmpfs) << why;
    const auto take = sound("take.wav");
    const fs::path loop = tmpfs->path() / "loop.wav";
    fs::copy_file(sound("loop.wav", "synth 0.3 sawtooth 110"), loop);
    const auto hum = sound("hum.wav", "synth 0.2 sine 60");
    // A FAT16 stick is read in place, and its file is not on this computer.
    auto& stick = card({{"HUM.WAV", bytes_of(hum)}}, {.fat = 16});
    // The card holds the same three byte sequences as the files imported first, so the second
    // import meets bytes already known.
    auto& mg = card({{"TAKE.WAV", bytes_of(take)}, {"LOOP.WAV", bytes_of(loop)}, {"HUM.WAV", bytes_of(hum)}});
    const fs::path stick_hum = fs::path(stick.mount_path()) / "HUM.WAV", mount = mg.mount_path();

    // take comes from the test folder, loop from the tmpfs and hum from the FAT16 stick; none is
    // marked copied from a card.
    auto first = import({take, loop.string(), stick_hum.string()});
    EXPECT_EQ(first["files"], Json({row("take.wav", added(1, false)), row("loop.wav", added(2, false)),
                                    row("HUM.WAV", added(3, false))}));

    // Re-importing from the card keeps sources 1 to 3 and reports each as already known, still
    // marked copied from the card.
    auto second = import({(mount / "TAKE.WAV").string(), (mount / "LOOP.WAV").string(), (mount / "HUM.WAV").string()});
    EXPECT_EQ(second["files"], Json({row("TAKE.WAV", added(1, true), true), row("LOOP.WAV", added(2, true), true),
                                     row("HUM.WAV", added(3, true), true)}));
    const auto rows = sources();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["name"], "take.wav");
    // Sources whose bytes were already on own disk keep reading their original files, so they are
    // not marked managed.
    EXPECT_FALSE(rows[0].contains("managed_audio"));
    EXPECT_EQ(rows[1]["name"], "loop.wav");
    EXPECT_FALSE(rows[1].contains("managed_audio"));
    // The stick's source now reads the verified copy.
    const auto hum_digest = tessal_test::sha256sum(hum);
    EXPECT_EQ(rows[2]["name"], "HUM.WAV");
    EXPECT_EQ(rows[2]["managed_audio"], true);
    EXPECT_EQ(tessal_test::sha256sum(blob_of(hum_digest).string()), hum_digest);
    // The copies of the other two were made and verified all the same.
    EXPECT_TRUE(fs::is_regular_file(blob_of(tessal_test::sha256sum(take))));
}

TEST_F(CardAudio, OtherVolumesAreReadInPlaceAndWithoutAStoreCardFilesAreRefused) {
    ::unsetenv("TESSAL_SNAPSHOT_STORE");
    const auto take = sound("take.wav"), hum = sound("hum.wav", "synth 0.2 sine 60"),
               loop = sound("loop.wav", "synth 0.3 sawtooth 110");
    auto& mg = card({{"TAKE.WAV", bytes_of(take)}});
    auto& stick = card({{"HUM.WAV", bytes_of(hum)}}, {.fat = 16});
    // The card attached with fixed set is read in place, like the FAT16 stick.
    auto& fixed = card({{"LOOP.WAV", bytes_of(loop)}}, {}, {.fixed = true});
    const auto done = import({(fs::path(mg.mount_path()) / "TAKE.WAV").string(),
                              (fs::path(stick.mount_path()) / "HUM.WAV").string(),
                              (fs::path(fixed.mount_path()) / "LOOP.WAV").string(), take});
    // Only the FAT32 card's file is refused, for lack of copy storage; it takes no source number,
    // so the rest are numbered 1 to 3 in order.
    EXPECT_EQ(done["files"], Json({row("TAKE.WAV", refused("copy_storage")), row("HUM.WAV", added(1, false)),
                                   row("LOOP.WAV", added(2, false)), row("take.wav", added(3, false))}));
    const auto rows = sources();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["name"], "HUM.WAV");
    EXPECT_EQ(rows[1]["name"], "LOOP.WAV");
    for (const auto& r : rows) EXPECT_FALSE(r.contains("managed_audio")) << r.dump();
    // No store folder is ever created when the variable is unset.
    EXPECT_FALSE(fs::exists(store_));
}

TEST_F(CardAudio, AHostKilledDuringACopyLeavesNoPartialBlobUnderADigestName) {
    // Sixty seconds of stereo 32-bit float at 48 kHz is 60 × 48,000 × 2 × 4 = 23,040,000 bytes of
    // samples, long enough for kills to land mid-copy.
    const auto long_take = sound("long.wav", "synth 60 pinknoise", "-r 48000 -c 2 -e floating-point -b 32");
    const auto digest = tessal_test::sha256sum(long_take);
    const auto size = fs::file_size(long_take);
    // The 96 MiB image leaves room for that file on the card.
    auto& mg = card({{"LONG.WAV", bytes_of(long_take)}}, {.mib = 96});
    const std::string on_card = (fs::path(mg.mount_path()) / "LONG.WAV").string();

    // The bytes the store has staged so far.
    auto staged = [&]() -> std::uintmax_t {
        std::error_code none;
        std::uintmax_t most = 0;
        for (const auto& entry : fs::directory_iterator(store_ / "tmp", none))
            most = std::max(most, entry.file_size(none));
        return most;
    };
    // Killed while it decodes, as staging begins, halfway through staging,
    // and once everything is staged.
    for (const std::uintmax_t reached : {std::uintmax_t{0}, std::uintmax_t{1}, size / 2, size}) {
        auto& c = fresh_client();
        const auto started = c.result({{"op", "reel.import"}, {"files", {on_card}}});
        ASSERT_EQ(started["outcome"]["outcome"], "started");
        // Waits until staging reaches the threshold or the job stops running, whichever comes
        // first, so a fast job may already be done when killed.
        while (reached > 0 && staged() < reached &&
               c.result({{"op", "reel.job"}, {"job", started["outcome"]["job"]}})["state"]["state"] == "running")
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(c.host().pid(), SIGKILL);
        // The dead host's client is dropped without the contract check, so the next fresh_client
        // has no earlier host to check.
        client_.reset();
        // Whatever lies under a digest name holds those bytes.
        std::error_code none;
        // Every regular file under blobs must hash to its own name, so a partly written file filed
        // under a digest name fails here.
        for (const auto& entry : fs::recursive_directory_iterator(store_ / "blobs", none)) {
            if (entry.is_regular_file()) {
                EXPECT_EQ(tessal_test::sha256sum(entry.path().string()), entry.path().filename().string())
                    << "killed at " << reached << " bytes staged";
            }
        }
    }
    // A new host then imports the file in full; it is source 1 because no earlier host's session
    // carries over.
    const auto done = fresh_client().import({on_card});
    EXPECT_EQ(done["files"], Json({row("LONG.WAV", added(1, false), true)}));
    EXPECT_EQ(tessal_test::sha256sum(blob_of(digest).string()), digest);
    EXPECT_EQ(sources()[0]["managed_audio"], true);
}

// A Morphagene reel of three splices, the second and third labelled.
std::string labelled_reel() {
    namespace mg = tessal_morphagene::testing;
    // Markers at frames 12,000 and 30,000 within 48,000 frames split the reel into three splices.
    auto [bytes, written] = mg::write_reel(mg::markers_of(48'000, {12'000, 30'000}), mg::noise(48'000, 5));
    // The two labels take indices 0 and 1; the test below expects them on the second and third
    // splices.
    const auto list = mg::list_body("adtl", {mg::label_entry(0, mg::text_bytes("Kick")),
                                             mg::label_entry(1, mg::text_bytes("Snare"))});
    // A LIST chunk is appended as its four-byte id, a 32-bit body size, then the body.
    mg::put_id(bytes, "LIST");
    mg::put_u32(bytes, static_cast<std::uint32_t>(list.size()));
    bytes.insert(bytes.end(), list.begin(), list.end());
    // The RIFF size at byte offset 4 counts everything after the first 8 bytes: a 1,000-byte file
    // stores 992.
    mg::set_u32(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8));
    return std::string(bytes.begin(), bytes.end());
}

// The copy of a card reel: `card.volumes`, `card.contents`, then `card.open_copy`.
class CardCopy : public CardAudio {
protected:
    // Matches the listing's device_identifier against device() without its first five characters;
    // on no match it records a failure and returns an empty key.
    std::string key_of(const AttachedCard& card) {
        const auto listing = client().ask({{"op", "card.volumes"}});
        for (const auto& v : listing["result"]["volumes"])
            if (v.value("device_identifier", "") == card.device().substr(5)) return v["key"];
        ADD_FAILURE() << "card " << card.device() << " not listed in " << listing.dump();
        return "";
    }
    // The reels `card.contents` lists, by slot.
    std::map<int, Json> contents(const std::string& key) {
        // Starts a contents job and polls every 5 ms while it is "working".
        const auto started = client().result({{"op", "card.contents"}, {"volume", key}})["outcome"];
        EXPECT_EQ(started["outcome"], "started") << started.dump();
        Json state;
        for (;;) {
            state = client().result({{"op", "card.contents_status"}, {"job", started["job"]}})["state"];
            if (state["state"] != "working") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(state["state"], "listed") << state.dump();
        std::map<int, Json> reels;
        // Reels are keyed by slot, so tests index them by slot number; a repeated slot would keep
        // the last entry listed.
        for (const auto& r : state["reels"]) reels[r["slot"]] = r;
        return reels;
    }
    // Sends the reel's slot, name and version as listed, plus a position; ask returns the whole
    // answer, so callers read "result" or "refusal".
    Json open_copy(const std::string& key, const Json& reel, const Json& at) {
        return client().ask({{"op", "card.open_copy"},
                             {"volume", key},
                             {"slot", reel["slot"]},
                             {"name", reel["name"]},
                             {"version", reel["version"]},
                             {"at", at}});
    }
    // Starts a copy that must start; its job number.
    std::uint32_t started_copy(const std::string& key, const Json& reel) {
        // A single-reel copy must start with exactly one file; a missing job number yields 0.
        const auto answer = open_copy(key, reel, client().at());
        EXPECT_EQ(answer["result"]["op"], "card.open_copy") << answer.dump();
        EXPECT_EQ(answer["result"]["outcome"]["outcome"], "started") << answer.dump();
        EXPECT_EQ(answer["result"]["outcome"]["files"], 1);
        return answer["result"]["outcome"].value("job", 0u);
    }
    // Writes a new file through the mount (FAT keeps its lower-case name).
    static void write_on(const AttachedCard& card, const std::string& name, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are flushed before
        // the next step reads the card.
        std::ofstream(fs::path(card.mount_path()) / name, std::ios::binary) << bytes;
    }
};

// Expected outcome when a copied reel opens as a new reel: a new source, its splice count and the
// reel's number.
Json new_reel(std::uint32_t source, std::uint32_t splices, std::uint32_t reel) {
    return {{"outcome", "new_reel"},
            {"source", source},
            {"splices", splices},
            {"already_known", false},
            {"reel", reel}};
}

TEST_F(CardCopy, ASlotReelOpensAsAReelOfItsOwnWithItsSplicesAndLabels) {
    auto& mg = card({});
    write_on(mg, "mg1.wav", labelled_reel());
    write_on(mg, "mga.wav", bytes_of(sound("tenth.wav")));
    const std::string key = key_of(mg);
    auto reels = contents(key);
    ASSERT_EQ(reels.size(), 2u);
    // The position before any copy, used later to ask for a revision no longer current.
    const auto before = client().at();

    const std::uint32_t job = started_copy(key, reels[1]);
    const auto done = client().wait(job);
    ASSERT_EQ(done["state"], "finished") << done.dump();
    // The labelled reel becomes source 1 with three splices and opens as reel 2.
    EXPECT_EQ(done["files"], Json({row("mg1.wav", new_reel(1, 3, 2))}));
    const auto state = client().state();
    EXPECT_EQ(state["at"]["reel"], 2);
    EXPECT_EQ(state["splices"], 3);
    EXPECT_EQ(done["reel"], state);
    const auto rows = client().splices()["rows"];
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1]["label"], "Kick");
    // The second splice starts at the first marker, frame 12,000.
    EXPECT_EQ(rows[1]["start"], 12'000);
    EXPECT_EQ(rows[2]["label"], "Snare");
    const auto source = sources()[0];
    const std::string version = reels[1]["version"];
    // The listed version is the file's sha256, and the store copy is filed under it.
    EXPECT_EQ(source["sha256"], version);
    EXPECT_EQ(source["name"], "mg1.wav");
    EXPECT_EQ(source["managed_audio"], true);
    EXPECT_EQ(tessal_test::sha256sum(blob_of(version).string()), version);

    // A revision that is no longer current is refused, and leaves no card act held.
    EXPECT_EQ(open_copy(key, reels[10], before)["refusal"], Json({{"code", "stale_revision"}}));
    // The card can still be listed after the stale refusal.
    EXPECT_EQ(contents(key).size(), 2u);

    // The second copy becomes source 2 and opens as reel 3.
    const auto tenth = client().wait(started_copy(key, reels[10]));
    EXPECT_EQ(tenth["files"], Json({row("mga.wav", new_reel(2, 1, 3))}));
    EXPECT_EQ(client().state()["at"]["reel"], 3);

    // Saved and opened again, the sources keep their card names and still
    // read the stored copies.
    const Json project = save_and_reopen("Copies");
    const std::string tenth_version = reels[10]["version"];
    const auto reopened = sources();
    ASSERT_EQ(reopened.size(), 2u);
    EXPECT_EQ(reopened[0]["name"], "mg1.wav");
    EXPECT_EQ(reopened[1]["name"], "mga.wav");
    // The project's page of checked sources names them the same way.
    const auto checked = client().result({{"op", "project.sources"}, {"start", 0}, {"count", 128}})["rows"];
    ASSERT_EQ(checked.size(), 2u) << checked.dump();
    EXPECT_EQ(checked[0]["name"], "mg1.wav");
    EXPECT_EQ(checked[1]["name"], "mga.wav");
    const auto items = project["sources"]["items"];
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["name"], "mg1.wav");
    EXPECT_EQ(items[0]["locator"]["path"], fs::canonical(blob_of(version)).string());
    EXPECT_EQ(items[1]["locator"]["path"], fs::canonical(blob_of(tenth_version)).string());
    for (const auto& r : reopened) EXPECT_EQ(r["managed_audio"], true) << r.dump();
}

TEST_F(CardCopy, ASlotFileRewrittenOrACardPulledIsNotCopied) {
    auto& mg = card({});
    write_on(mg, "mg1.wav", labelled_reel());
    write_on(mg, "mg2.wav", labelled_reel() + "tail");
    const std::string key = key_of(mg);
    auto reels = contents(key);
    ASSERT_EQ(reels.size(), 2u);
    const auto before = client().state();

    // Replaced after it was listed: a new file renamed over it.
    write_on(mg, "new.tmp", bytes_of(sound("other.wav")));
    fs::rename(fs::path(mg.mount_path()) / "new.tmp", fs::path(mg.mount_path()) / "mg1.wav");
    // The file replaced after listing no longer matches the listed version, so it is refused as
    // changed.
    EXPECT_EQ(client().wait(started_copy(key, reels[1]))["files"], Json({row("mg1.wav", refused("changed"))}));

    // With the card detached the copy is refused as unavailable, and the reel state stays as it
    // was before.
    mg.detach();
    const auto pulled = client().wait(started_copy(key, reels[2]));
    EXPECT_EQ(pulled["files"], Json({row("mg2.wav", refused("unavailable"))}));
    EXPECT_EQ(pulled["reel"], before);
    EXPECT_EQ(client().state(), before);
}

TEST_F(CardCopy, WithoutASnapshotStoreTheCopyIsRefusedBeforeAnyJobExists) {
    ::unsetenv("TESSAL_SNAPSHOT_STORE");
    auto& mg = card({});
    write_on(mg, "mg1.wav", labelled_reel());
    const std::string key = key_of(mg);
    const Json reel = {{"slot", 1}, {"name", "mg1.wav"}, {"version", std::string(64, 'a')}};
    EXPECT_EQ(open_copy(key, reel, client().at())["refusal"], Json({{"code", "unavailable"}}));
    // Job 1 is unknown, so the refused copy created no job.
    EXPECT_EQ(client().result({{"op", "reel.job"}, {"job", 1}})["state"], Json({{"state", "unknown"}}));
    // No job number was drawn, and no card act is held.
    const auto started = client().result({{"op", "reel.import"}, {"files", {mg.mount_path() + "/mg1.wav"}}});
    // The next import draws job 1, showing the refusal consumed no job number.
    EXPECT_EQ(started["outcome"], Json({{"outcome", "started"}, {"job", 1}, {"files", 1}}));
    EXPECT_EQ(client().wait(1)["files"], Json({row("mg1.wav", refused("copy_storage"))}));
}

TEST_F(CardCopy, WhileACopyRunsAnotherStartIsBusyAnEditWinsAndACancelStopsIt) {
    // Large enough that the copy is still running after a few requests.
    auto& mg = card({{"MG1.WAV", std::string(48 << 20, 'm')}}, {.mib = 128});
    const std::string key = key_of(mg);
    auto reels = contents(key);
    const auto local = sound("take.wav");

    const std::uint32_t job = started_copy(key, reels[1]);
    // A second start while the copy runs is answered busy, naming the running job.
    const Json busy = {{"outcome", "busy"}, {"job", job}};
    EXPECT_EQ(open_copy(key, reels[1], client().at())["result"]["outcome"], busy);
    EXPECT_EQ(client().result({{"op", "reel.import"}, {"files", {local}}})["outcome"], busy);
    // An edit is applied while the copy runs; the copy then ends refused with editor_changed,
    // leaving reel 1 with its one splice.
    EXPECT_EQ(client().gesture({{"gesture", "insert_silence"}, {"index", 0}, {"frames", 480}})["outcome"], "applied");
    ASSERT_EQ(client().result({{"op", "reel.job"}, {"job", job}})["state"]["state"], "running");
    const auto done = client().wait(job);
    EXPECT_EQ(done["files"], Json({row("MG1.WAV", refused("editor_changed"))}));
    EXPECT_EQ(done["reel"]["at"]["reel"], 1);
    EXPECT_EQ(done["reel"]["splices"], 1);

    const std::uint32_t second = started_copy(key, reels[1]);
    // A cancelled copy ends in the cancelled state and leaves the current reel unchanged.
    EXPECT_EQ(client().result({{"op", "reel.cancel"}, {"job", second}})["cancelled"], true);
    EXPECT_EQ(client().wait(second), Json({{"state", "cancelled"}}));
    EXPECT_EQ(client().state()["at"]["reel"], 1);
}

}  // namespace

}  // namespace reel_card_mounted_test
