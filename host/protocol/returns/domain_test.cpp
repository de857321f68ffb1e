/*
 * Exercises dispatch end to end against a scratch snapshot store chosen through
 * TESSAL_SNAPSHOT_STORE, and calls the pages, playback and extract helpers directly. Tests build
 * cards with the store kit, save them at given times and find their snapshot ids by scanning the
 * store. They check listing caps, comparison paging, refusals when no store is set, which reel
 * sides can play, and extraction into the folder named by TESSAL_RETURN_FOLDER. An Environment
 * guard must outlive every dispatch call in its test. Its destructor clears both variables so that
 * one test's settings do not reach the next.
 */
#include "host/protocol/returns/domain.hpp"
#include "host/protocol/returns/extract.hpp"
#include "host/protocol/returns/pages.hpp"
#include "host/protocol/returns/playback.hpp"
#include "host/protocol/returns/store.hpp"
#include "morphagene/testing/riff_fixture.hpp"
#include "platform/sha256.hpp"
#include "store/testing/returns_kit.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tessal_host::protocol::returns::returns_domain_test {
namespace {

namespace kit = tessal_store::returns::testing;
namespace change = tessal_store::returns::change;
namespace fs = std::filesystem;
using tessal_store::snapshots::Sha256;

// The test's store as TESSAL_SNAPSHOT_STORE, for the length of one test.
struct Environment {
    // The overwrite flag of 1 replaces whatever value an earlier test left.
    explicit Environment(const fs::path& store) { ::setenv("TESSAL_SNAPSHOT_STORE", store.c_str(), 1); }
    // The return folder variable is cleared here too, because the extraction tests set it without
    // a guard of their own.
    ~Environment() {
        ::unsetenv("TESSAL_SNAPSHOT_STORE");
        ::unsetenv("TESSAL_RETURN_FOLDER");
    }
};

// Loads each listed id and compares the manifest with m, returning the first match's hex id, or an
// empty string when none matches.
std::string id_of(const kit::Store& store, const tessal_store::snapshots::Manifest& m) {
    auto ids = store.store().list();
    for (const auto& id : *ids)
        if (*store.store().load(id) == m) return id.to_hex();
    return {};
}

// A refusal fails the test through EXPECT_TRUE, but a default result is still returned so the
// caller keeps running.
wire::OperationResult answer(wire::Operation op) {
    auto got = dispatch(std::move(op));
    EXPECT_TRUE(got);
    return got ? std::move(*got) : wire::OperationResult{};
}

// The tests only pass 64 hex characters here, and the result of make is dereferenced directly.
text::Digest digest(const std::string& hex) { return *text::Digest::make(hex); }

// The expected key is rebuilt by hand from a tag, a NUL, the UUID exactly as given, a NUL and the
// media size as 8 bytes. Changing the UUID's case changes the key; changing the label does not.
TEST(ReturnStore, TheCardKeyHashesTheUuidAndTheSizeOnly) {
    tessal_store::snapshots::Manifest m;
    m.volume.uuid = "5D1C8A2E-7B44-4F0B-8E21-6A9C3B7D0F14";
    m.volume.media_bytes = 31'914'983'424;
    std::string bytes = "tessal.card.key.v1";
    bytes += '\0';
    bytes += m.volume.uuid;
    bytes += '\0';
    // The loop counts down from i = 7, whose shift is 56, so the size goes in big-endian, most
    // significant byte first.
    for (int i = 7; i >= 0; --i) bytes += static_cast<char>((m.volume.media_bytes >> (8 * i)) & 0xff);
    EXPECT_EQ(store::card_key(m).str(), tessal_platform::sha256_hex(bytes));
    auto lower = m;
    lower.volume.uuid = "5d1c8a2e-7b44-4f0b-8e21-6a9c3b7d0f14";
    EXPECT_NE(store::card_key(lower), store::card_key(m));
    auto elsewhere = m;
    elsewhere.volume.label = "OTHER";
    EXPECT_EQ(store::card_key(elsewhere), store::card_key(m));
}

// 300 saves at 1,000 to 1,299 ms plus one late save make 301 snapshots. The listing keeps 256 of
// them and reports 45 as older.
TEST(ReturnSnapshots, ThreeHundredListSixteenAndAHalfPagesNewestFirst) {
    kit::Store store;
    Environment env(store.store().root);
    for (int i = 0; i < 300; ++i) kit::Card(store).file("f.txt", std::to_string(i)).save(1'000 + i);
    // A snapshot taken past 2^32 seconds, and two in one millisecond.
    kit::Card(store).file("late.txt", "x").save(5'000'000'000'000);
    auto got = std::get<wire::result::Snapshots>(answer(wire::op::Snapshots{}));
    ASSERT_EQ(got.snapshots.size(), 256u);
    EXPECT_EQ(got.older, 45u);
    // 5,000,000,000,000 ms is 5,000,000,000 s, which is past 4,294,967,295, so the seconds field
    // holds the 32-bit maximum.
    EXPECT_EQ(got.snapshots[0].taken_at_unix_s, 4'294'967'295u);
    // 1,299 ms truncates to 1 whole second.
    EXPECT_EQ(got.snapshots[1].taken_at_unix_s, 1u);  // 1,299 ms
    // Many saves share one second, so the order is checked with >= rather than >.
    for (std::size_t i = 2; i < 256; ++i)
        EXPECT_GE(got.snapshots[i - 1].taken_at_unix_s, got.snapshots[i].taken_at_unix_s);
    EXPECT_TRUE(got.snapshots[1].complete);
    EXPECT_EQ(got.snapshots[1].content_group.str().size(), 64u);
    // The content group is a 64-character digest of its own, distinct from the snapshot id.
    EXPECT_NE(got.snapshots[1].content_group, got.snapshots[1].id);
}

// With no store variable, the seven store-backed operations refuse with Unavailable. The three
// status operations still answer, with an unknown state or not cancelled.
TEST(ReturnSnapshots, WithoutAStoreSevenOperationsAreUnavailableAndTheStatusesAnswer) {
    ::unsetenv("TESSAL_SNAPSHOT_STORE");
    const auto h = digest(std::string(64, 'a'));
    const std::vector<wire::Operation> refused = {
        wire::op::Capture{h},          wire::op::Snapshots{},      wire::op::Compare{h, h, 0},
        wire::op::Row{h, h, 0},        wire::op::Extract{h, h, 1}, wire::op::Import{h, h, 1, {1, 1, 1}, {}},
        wire::op::Reference{h},
    };
    for (const auto& op : refused) {
        auto got = dispatch(op);
        ASSERT_FALSE(got) << op.index();
        EXPECT_TRUE(std::holds_alternative<Unavailable>(got.error()));
    }
    ::setenv("TESSAL_SNAPSHOT_STORE", "/Volumes/CARD/store", 1);
    EXPECT_FALSE(dispatch(wire::op::Snapshots{}));
    ::unsetenv("TESSAL_SNAPSHOT_STORE");
    EXPECT_TRUE(std::holds_alternative<wire::capture_state::Unknown>(
        std::get<wire::result::CaptureStatus>(answer(wire::op::CaptureStatus{0})).state));
    EXPECT_FALSE(std::get<wire::result::CaptureCancel>(answer(wire::op::CaptureCancel{1})).cancelled);
    EXPECT_TRUE(std::holds_alternative<wire::import_state::Unknown>(
        std::get<wire::result::ImportStatus>(answer(wire::op::ImportStatus{1})).state));
}

// The earlier card holds one file, and the later one keeps it and adds 299, so there are 300 rows
// and 299 changes. With pages of 256, first = 0 gives rows 0 to 255 and first = 256 gives the 44
// rows 256 to 299. first = 300 is past the end and gives none, yet every page carries the whole
// counts.
TEST(ReturnPages, ThreeHundredRowsComeInPagesOf256WithTheWholeCounts) {
    kit::Store store;
    Environment env(store.store().root);
    auto before = kit::Card(store).file("keep.txt", "same").save(1);
    kit::Card later(store);
    later.file("keep.txt", "same");
    for (int i = 0; i < 299; ++i) later.file("f" + std::to_string(1000 + i) + ".txt", std::to_string(i));
    auto after = later.save(2);
    const auto b = digest(id_of(store, before)), a = digest(id_of(store, after));
    const auto page = [&](std::uint32_t first) {
        auto got = std::get<wire::result::Compare>(answer(wire::op::Compare{b, a, first}));
        return std::get<wire::compare_outcome::Compared>(got.outcome).comparison;
    };
    auto p0 = page(0), p1 = page(256), p2 = page(300);
    EXPECT_EQ(p0.rows.size(), 256u);
    EXPECT_EQ(p0.rows.front().index, 0u);
    EXPECT_EQ(p0.rows.back().index, 255u);
    ASSERT_EQ(p1.rows.size(), 44u);
    EXPECT_EQ(p1.rows.front().index, 256u);
    EXPECT_EQ(p1.rows.back().index, 299u);
    EXPECT_TRUE(p2.rows.empty());
    for (const auto& p : {p0, p1, p2}) {
        EXPECT_EQ(p.row_count, 300u);
        EXPECT_EQ(p.change_count, 299u);
        EXPECT_EQ(p.tessal_record, wire::TessalRecord::unavailable);
    }
    // The same page twice is served from the kept comparison.
    EXPECT_EQ(page(0), p0);
    // Index 300 equals the row count, one past the last row, so the row is not found.
    auto row = std::get<wire::result::Row>(answer(wire::op::Row{b, a, 300}));
    EXPECT_TRUE(std::holds_alternative<wire::row_outcome::NotFound>(row.outcome));

    // A card saved under another UUID counts as a different card: Compare answers DifferentCards
    // and Row answers NotFound.
    auto other = kit::Card(store, "OTHER-UUID").file("x", "y").save(3);
    const auto o = digest(id_of(store, other));
    EXPECT_TRUE(std::holds_alternative<wire::compare_outcome::DifferentCards>(
        std::get<wire::result::Compare>(answer(wire::op::Compare{b, o, 0})).outcome));
    EXPECT_TRUE(std::holds_alternative<wire::row_outcome::NotFound>(
        std::get<wire::result::Row>(answer(wire::op::Row{b, o, 0})).outcome));
    EXPECT_TRUE(std::holds_alternative<wire::compare_outcome::UnknownSnapshot>(
        std::get<wire::result::Compare>(answer(wire::op::Compare{digest(std::string(64, '0')), o, 0})).outcome));
    // The different cards left the kept comparison as it was.
    auto& kept = last::LAST();
    // The kept comparison is state shared through last::LAST(), so its mutex is held while entry
    // is read.
    std::lock_guard lock(kept.mutex);
    ASSERT_TRUE(kept.entry);
    EXPECT_EQ(kept.entry->before, b.str());
}

// A Compared is built by hand: a reel row with 350 splices of 30,000 frames each, 320 added
// boundaries at 48 kHz, and a settings row with 70 changes. Pages cut the lists to 64 setting
// changes and 300 splices and boundaries, while the counts stay 70, 350 and 320.
TEST(ReturnPages, ListsAreCutAndCountedWhole) {
    Compared made;
    change::Row settings;
    settings.path = "options.txt";
    settings.kind = tessal_store::returns::card_file::CardFile::of("options.txt");
    settings.status = change::RowStatus::changed;
    tessal_store::returns::settings::SettingsDiff diff;
    // Every change has no after value, so it shows as Absent.
    for (int i = 0; i < 70; ++i) diff.changes.push_back({"k" + std::to_string(i), "1", std::nullopt});
    settings.explanation.settings = diff;
    change::Row reel;
    reel.path = "mg1.wav";
    reel.kind = tessal_store::returns::card_file::CardFile::of("mg1.wav");
    for (std::uint64_t i = 0; i < 350; ++i)
        reel.explanation.splices.push_back({std::nullopt, tessal_store::returns::names::NewAudio{}, i * 30'000,
                                            (i + 1) * 30'000});
    for (std::uint64_t i = 0; i < 320; ++i) reel.explanation.boundaries_added.push_back(i + 1);
    reel.explanation.rate = 48'000;
    // The reel goes first, so index 0 is mg1.wav in slot 1 and index 1 is the settings file, which
    // reports slot 0 and cannot play.
    made.rows = {reel, settings};

    const auto row = pages::change_row(made, 1);
    const auto& compared = std::get<rows::settings::Compared>(row.settings);
    EXPECT_EQ(compared.changes.size(), 64u);
    EXPECT_EQ(compared.change_count, 70u);
    EXPECT_TRUE(std::holds_alternative<rows::setting_value::Absent>(compared.changes[0].after));
    EXPECT_EQ(row.file, rows::FileKind::settings);
    EXPECT_EQ(row.slot, 0);
    EXPECT_FALSE(row.can_play_before || row.can_play_after);

    const auto detail = pages::row_detail(made, 0);
    EXPECT_EQ(detail.splices.size(), 300u);
    EXPECT_EQ(detail.splice_count, 350u);
    // 30,000 × 279 = 8,370,000 starts below the limit; 280 × 30,000 does not.
    EXPECT_EQ(detail.kept_splice_count, 280u);
    EXPECT_EQ(detail.boundaries_added.size(), 300u);
    EXPECT_EQ(pages::change_row(made, 0).boundaries_added_count, 320u);
    EXPECT_EQ(pages::change_row(made, 0).slot, 1);
}

// The mg2 reel moved to mg5, so mg5's after blob is mg2's before blob, sha(2), and mg5's own
// earlier reel held no audio. There is also a reel cut to its header and a text file marked
// audible on both sides.
TEST(ReturnPlayback, AMovedReelIsHeardWhereItWas) {
    const auto sha = [](int n) { return Sha256::of(std::to_string(n)); };
    const tessal_store::returns::reel::Audible reel{48'000, 2, 900};
    change::Row from, to, damaged, text;
    from.path = "mg2.wav";
    from.kind = tessal_store::returns::card_file::CardFile::of(from.path);
    from.before = sha(2);
    from.explanation.audible_before = reel;
    from.explanation.moved_to = "mg5.wav";
    to.path = "mg5.wav";
    to.kind = tessal_store::returns::card_file::CardFile::of(to.path);
    to.before = sha(5);
    to.after = sha(2);
    to.explanation.audible_after = reel;  // its own earlier reel held no audio
    to.explanation.moved_from = "mg2.wav";
    damaged.path = "mg6.wav";
    damaged.kind = tessal_store::returns::card_file::CardFile::of(damaged.path);
    damaged.before = sha(6);
    damaged.after = sha(7);
    damaged.explanation.audible_before = reel;
    damaged.explanation.damage = change::Damage::cut_to_header;
    text.path = "options.txt";
    text.kind = tessal_store::returns::card_file::CardFile::of(text.path);
    text.before = sha(8);
    text.after = sha(9);
    text.explanation.audible_before = text.explanation.audible_after = reel;
    const std::vector<change::Row> rows = {from, to, damaged, text};
    using playback::audio_for;
    // mg5's before side is heard as the moved reel, sha(2). mg2's after side also plays sha(2),
    // where its audio went.
    EXPECT_EQ(audio_for(rows, to, change::Side::before), sha(2));
    EXPECT_EQ(audio_for(rows, from, change::Side::after), sha(2));
    EXPECT_EQ(audio_for(rows, from, change::Side::before), sha(2));
    // The damaged reel has nothing to play after the change but still plays its intact before
    // blob.
    EXPECT_EQ(audio_for(rows, damaged, change::Side::after), std::nullopt);
    EXPECT_EQ(audio_for(rows, damaged, change::Side::before), sha(6));
    // The settings file gets no audio even though it is marked audible.
    EXPECT_EQ(audio_for(rows, text, change::Side::before), std::nullopt);
    ::unsetenv("TESSAL_SNAPSHOT_STORE");
    // With no store configured there is no preview blob.
    EXPECT_EQ(playback::preview_blob(), std::nullopt);
}

// A side plays only for one or two channels at a nonzero rate, up to 8,388,608 frames inclusive,
// when the samples decode. A 192 kHz reel of one frame is refused too, since it comes to no
// frames.
TEST(ReturnPlayback, ASidePlaysOnlyWhenItsReelPlaysWhole) {
    using tessal_store::returns::reel::Audible;
    const auto blob = Sha256::of("reel");
    struct Case {
        const char* what;
        std::optional<Audible> audible;
        bool plays;
    };
    const Case cases[] = {
        {"a stereo reel", Audible{48'000, 2, 900}, true},
        {"a mono reel at 44.1 kHz", Audible{44'100, 1, 900}, true},
        {"no audio to hear", std::nullopt, false},
        {"three channels", Audible{48'000, 3, 900}, false},
        {"no sample rate", Audible{0, 2, 900}, false},
        {"the module's longest reel", Audible{48'000, 2, 8'388'608}, true},
        {"one frame longer", Audible{48'000, 2, 8'388'609}, false},
        {"one frame at 192 kHz, nothing once converted", Audible{192'000, 2, 1}, false},
        {"samples the decoder refuses", Audible{48'000, 2, 900, true}, false},
    };
    for (const auto& c : cases) {
        change::Row row;
        row.path = "mg1.wav";
        row.kind = tessal_store::returns::card_file::CardFile::of(row.path);
        row.before = row.after = blob;
        row.explanation.audible_before = row.explanation.audible_after = c.audible;
        const std::vector<change::Row> rows = {row};
        EXPECT_EQ(playback::audio_for(rows, rows[0], change::Side::before).has_value(), c.plays) << c.what;
        EXPECT_EQ(playback::audio_for(rows, rows[0], change::Side::after).has_value(), c.plays) << c.what;
        // A plan is made of every reel that plays; the decoder's refusal is
        // judged apart from it.
        if (c.audible && !c.audible->decoder_refuses) {
            EXPECT_EQ(playback::whole_reel(*c.audible, blob).has_value(), c.plays) << c.what;
        }
    }
}

// Both snapshots hold the same two reels, so both rows stay unchanged with no damage shown. Even
// so, mg1, whose markers sit in the audio, plays on neither side, while mg2 plays on both.
TEST(ReturnPlayback, AnUnchangedReelDamagedInBothSnapshotsPlaysOnNeitherSide) {
    kit::Store store;
    Environment env(store.store().root);
    const auto card = [&](std::uint64_t when) {
        return kit::Card(store)
            .file("mg1.wav", kit::reels::markers_in_audio(900, 3))
            .file("mg2.wav", kit::reels::module_reel(900, {300}, 4))
            .save(when);
    };
    const auto b = digest(id_of(store, card(1))), a = digest(id_of(store, card(2)));
    auto got = std::get<wire::result::Compare>(answer(wire::op::Compare{b, a, 0}));
    const auto& rows = std::get<wire::compare_outcome::Compared>(got.outcome).comparison.rows;
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        // Unchanged rows are not judged: the damage is not shown as a change.
        EXPECT_EQ(row.status, rows::RowStatus::unchanged);
        EXPECT_EQ(row.damage, rows::RowDamage::none);
    }
    EXPECT_FALSE(rows[0].can_play_before || rows[0].can_play_after);
    EXPECT_TRUE(rows[1].can_play_before && rows[1].can_play_after);
}

// --- Extraction ---

struct Extraction : ::testing::Test {
    // The first store is the snapshot store set through env; the second kit store only lends its
    // folder to the returns folder.
    kit::Store store;
    Environment env{store.store().root};
    kit::Store returns;  // a scratch folder for the returns folder
    fs::path folder = returns.folder() / "returns";

    // The earlier reel defaults to 900 frames split at 300 and 600, with the middle splice named
    // "Snare". Both snapshots share one UUID, size and label, and are saved at times 1 and 2.
    std::pair<text::Digest, text::Digest> card(const kit::Bytes& later_reel, std::string label = "NO NAME",
                                               const kit::Bytes& earlier = kit::reels::module_reel(900, {300, 600}, 1,
                                                                                                  {"", "Snare", ""})) {
        auto b = kit::Card(store, "5D1C8A2E-7B44-4F0B-8E21-6A9C3B7D0F14", 31'914'983'424, label).file("mg1.wav", earlier).save(1);
        auto a = kit::Card(store, "5D1C8A2E-7B44-4F0B-8E21-6A9C3B7D0F14", 31'914'983'424, label)
                     .file("mg1.wav", later_reel)
                     .save(2);
        ::setenv("TESSAL_RETURN_FOLDER", folder.c_str(), 1);
        return {digest(id_of(store, b)), digest(id_of(store, a))};
    }
    wire::ExtractOutcome run(const std::pair<text::Digest, text::Digest>& ids, std::uint8_t slot = 1) {
        return std::get<wire::result::Extract>(answer(wire::op::Extract{ids.first, ids.second, slot})).outcome;
    }
    std::vector<std::string> listed(const fs::path& at) {
        std::vector<std::string> out;
        // Names are sorted so the checks do not depend on directory order.
        for (const auto& e : fs::directory_iterator(at)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The later reel is unnamed, so the names come from the earlier snapshot's splices. 900 frames
// split at 300 and 600 give three files of 300 frames. File i starts at frame 300 × i, which is
// sample i × 600 of the interleaved stereo data.
TEST_F(Extraction, EverySpliceBecomesANamedReelAndTheFolderNameCounts) {
    // The same audio with the module's rewrite keeps the known names.
    auto ids = card(kit::reels::module_reel(900, {300, 600}, 1));
    auto got = run(ids);
    const auto* done = std::get_if<wire::extract_outcome::Extracted>(&got);
    ASSERT_TRUE(done);
    // The folder name is the label, a space and the first 8 hex characters of the later snapshot's
    // id.
    const std::string base = "NO NAME " + ids.second.str().substr(0, 8);
    EXPECT_EQ(done->folder.str(), base);
    ASSERT_EQ(done->files.size(), 3u);
    EXPECT_EQ(done->files[0].name.str(), "mg1-01.wav");
    EXPECT_EQ(done->files[1].name.str(), "mg1-02 Snare.wav");
    EXPECT_EQ(done->files[2].name.str(), "mg1-03.wav");
    const auto samples = kit::reels::samples(900, 1);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto path = folder / base / done->files[i].name.str();
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(tessal_platform::sha256_hex(bytes), done->files[i].sha256.str());
        EXPECT_EQ(done->files[i].frames, 300u);
        auto opened = tessal_store::returns::extract::ReelSamples::open(path);
        ASSERT_TRUE(opened);
        std::vector<double> read;
        ASSERT_TRUE(opened->read(0, 300, read));
        for (std::size_t k = 0; k < read.size(); ++k) ASSERT_EQ(read[k], samples[i * 600 + k]) << i << " " << k;
    }
    // Each new run takes the next free numbered folder instead of reusing an earlier one.
    EXPECT_EQ(std::get<wire::extract_outcome::Extracted>(run(ids)).folder.str(), base + " 2");
    EXPECT_EQ(std::get<wire::extract_outcome::Extracted>(run(ids)).folder.str(), base + " 3");
    // Slots 0 and 33 name no reel row, so both are not found.
    EXPECT_TRUE(std::holds_alternative<wire::extract_outcome::NotFound>(run(ids, 0)));
    EXPECT_TRUE(std::holds_alternative<wire::extract_outcome::NotFound>(run(ids, 33)));
}

TEST_F(Extraction, ReelsThatCannotBeExtractedAnswerBeforeAnyFolderIsMade) {
    std::vector<std::uint32_t> many;
    // This builds 349 marker positions, enough splices to pass the cap.
    for (std::uint32_t i = 1; i < 350; ++i) many.push_back(i);
    const std::vector<std::pair<kit::Bytes, std::string_view>> cases = {
        {kit::reels::pcm16(900), "This reel is not 32-bit float stereo at 48 kHz. Import it as a source instead."},
        {kit::reels::markers_in_audio(900, 3), "The module damaged this reel, so its splices cannot be extracted."},
        {tessal_morphagene::testing::w1_reel(400, many), "This reel has more splices than a Morphagene reel holds."},
    };
    // After each refusal the returns folder must still not exist, which shows the checks ran
    // before anything was created.
    for (const auto& [bytes, text] : cases) {
        auto got = run(card(bytes));
        const auto* refused = std::get_if<wire::extract_outcome::NotExtractable>(&got);
        ASSERT_TRUE(refused) << text;
        EXPECT_EQ(refused->explanation.str(), text);
        EXPECT_FALSE(fs::exists(folder)) << text;
    }
}

// One byte at offset 200 of the stored blob is overwritten, so the blob no longer matches the
// digest its snapshot recorded.
TEST_F(Extraction, AStoredCopyChangedOnDiskWritesNothing) {
    auto reel = kit::reels::module_reel(900, {300}, 4);
    auto ids = card(reel);
    const auto blob = store.path_of(kit::digest(reel));
    // Owner write permission is added before the blob is opened for update.
    fs::permissions(blob, fs::perms::owner_write, fs::perm_options::add);
    {
        std::fstream f(blob, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(200);
        f.put('\x7f');
    }
    auto got = run(ids);
    const auto* failed = std::get_if<wire::extract_outcome::Failed>(&got);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->explanation.str(),
              "The stored copy of this reel does not match its snapshot, so nothing was written.");
    EXPECT_EQ(failed->published, 0u);
    EXPECT_FALSE(fs::exists(folder));
}

// This wraps the real publisher and spoils the second receipt's digest. The file is already on
// disk by then, so published counts 2 and the third splice is never written.
TEST_F(Extraction, AFileWhoseReceiptNamesNoDigestIsCountedAsPublished) {
    auto reel = kit::reels::module_reel(900, {300, 600}, 5);
    const Sha256 digest = kit::digest(reel);
    store.put(reel);
    int calls = 0;
    const auto real = extract::render_and_publish();
    extract::PublishFile odd = [&](const tessal_reel::RenderPlan& plan, tessal_render::sources::SourceProvider& p,
                                   const fs::path& path) {
        auto receipt = real(plan, p, path);
        if (++calls == 2 && receipt) receipt->file_sha256 = "not a digest";
        return receipt;
    };
    // The label "..:/ \x01" becomes "..-- " once ':' and '/' turn into '-' and the control byte is
    // dropped. Stripping the leading dots gives "-- ", trimming gives "--", and adding the first 8
    // id characters gives "-- cccccccc".
    extract::Request request{store.path_of(digest), digest, "mg1", {}, folder, "..:/ \x01", std::string(64, 'c')};
    auto got = extract::extract(request, odd);
    const auto* failed = std::get_if<wire::extract_outcome::Failed>(&got);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->explanation.str(), "The receipt named no digest.");
    EXPECT_EQ(failed->published, 2u);
    EXPECT_EQ(listed(folder), std::vector<std::string>{"-- cccccccc"});
    EXPECT_EQ(listed(folder / "-- cccccccc"), (std::vector<std::string>{"mg1-01.wav", "mg1-02.wav"}));
}

// Dot-only or blank labels fall back to "Card", and only leading dots are stripped. prefix_of
// removes a ".wav" or ".WAV" suffix and lowercases the rest; a mixed-case suffix such as ".Wav" is
// kept and lowercased.
TEST(ExtractNames, FolderAndPrefixRules) {
    const std::string id = "3f9a0c1d" + std::string(56, '0');
    EXPECT_EQ(extract::base_name("NO NAME", id), "NO NAME 3f9a0c1d");
    EXPECT_EQ(extract::base_name("...", id), "Card 3f9a0c1d");
    EXPECT_EQ(extract::base_name(" \t\x02 ", id), "Card 3f9a0c1d");
    EXPECT_EQ(extract::base_name("..tapes.", id), "tapes. 3f9a0c1d");
    EXPECT_EQ(extract::base_name("A/B:C", id), "A-B-C 3f9a0c1d");
    EXPECT_EQ(extract::base_name("x\xc2\x85y", id), "xy 3f9a0c1d");
    // White space as Unicode has it: no-break, ideographic, line separator.
    EXPECT_EQ(extract::base_name("\xc2\xa0" "Caf\xc3\xa9\xe3\x80\x80", id), "Caf\xc3\xa9 3f9a0c1d");
    EXPECT_EQ(extract::base_name("\xe2\x80\xa8\xc2\xa0 \xe3\x80\x80", id), "Card 3f9a0c1d");
    EXPECT_EQ(extract::base_name("a\xc2\xa0" "b", id), "a\xc2\xa0" "b 3f9a0c1d");
    EXPECT_EQ(extract::prefix_of("mg1.wav"), "mg1");
    EXPECT_EQ(extract::prefix_of("MG1.WAV"), "mg1");
    EXPECT_EQ(extract::prefix_of("mga.Wav"), "mga.wav");
}

// Both snapshots hold a manifest path "../mg1.wav". Extracting slot 1 answers NotFound and leaves
// the returns folder uncreated.
TEST(ExtractNames, APlantedManifestPathNamesNothingOutsideItsFolder) {
    kit::Store store;
    Environment env(store.store().root);
    auto reel = kit::reels::module_reel(900, {300}, 6);
    auto b = kit::Card(store).file("../mg1.wav", reel).save(1);
    auto a = kit::Card(store).file("../mg1.wav", reel).file("mg2.wav", reel).save(2);
    kit::Store scratch;
    ::setenv("TESSAL_RETURN_FOLDER", (scratch.folder() / "r").c_str(), 1);
    auto got = std::get<wire::result::Extract>(
                   answer(wire::op::Extract{digest(id_of(store, b)), digest(id_of(store, a)), 1}))
                   .outcome;
    EXPECT_TRUE(std::holds_alternative<wire::extract_outcome::NotFound>(got));
    EXPECT_FALSE(fs::exists(scratch.folder() / "r"));
}

}  // namespace
}  // namespace tessal_host::protocol::returns::returns_domain_test
