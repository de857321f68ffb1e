/*
 * Tests explain through kit::Return, which holds a before card, an after card and a context. Each
 * test puts slot and settings files on the cards, runs the comparison, and finds rows by path with
 * kit::row_at. It then checks each row's explanation and writer. The tests cover moves, replaced
 * reels, empty and damaged reels, audio, label and splice changes, files that do not read as
 * reels, head-only reading of unchanged files, copies from other cards, the settings file, and the
 * helpers read_settings and difference.
 */
#include "store/returns/explain.hpp"

#include "store/testing/bytes_read.hpp"
#include "store/testing/returns_compare.hpp"

#include <gtest/gtest.h>

namespace explain_test {

using namespace tessal_store::returns;
using namespace tessal_store::returns::change;
namespace kit = tessal_store::returns::testing;
namespace names = tessal_store::returns::names;

namespace {

using E = ModuleEvidence;

// A module writer with its evidence list; EXPECT_EQ on a Writer compares the evidence as well as
// the kind, so each case must name every piece of evidence it expects.
Writer module(std::vector<ModuleEvidence> evidence) { return {WriterKind::module, std::move(evidence)}; }
const Writer unknown{WriterKind::unknown, {}};

// A 2000-frame module reel whose audio is fixed by `seed`. Two calls with the same seed but
// different boundaries give the same audio with other markers, which the replaced-reel cases rely
// on.
kit::Bytes reel_no(std::uint64_t seed, std::vector<std::uint64_t> boundaries = {}) {
    return kit::reels::module_reel(2000, boundaries, seed);
}

// Takes `a` by value so the caller's samples stay whole; used to build an appended reel.
std::vector<float> joined(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// Only a move to a lower slot counts as the module's renumbering; a move upward leaves the writer
// unknown. A fresh recording or a damaged reel adds its own evidence after renumber.
TEST(Explain, AReelMovedToALowerSlotIsTheModuleRenumbering) {
    struct Case {
        const char* what;
        kit::Bytes moved;
        int from, to;
        Writer writer;
    };
    // A 2000-frame fresh recording with one boundary at frame 700.
    const auto fresh = kit::reels::fresh_recording(2000, {700}, 4);
    const Case cases[] = {
        {"a module reel, 5 to 2", reel_no(1), 5, 2, module({E::renumber})},
        {"a 16-bit reel, 5 to 2", kit::reels::pcm16(2000), 5, 2, module({E::renumber})},
        {"a module reel, 2 to 5", reel_no(1), 2, 5, unknown},
        {"a fresh recording, 5 to 2", fresh, 5, 2, module({E::renumber, E::fresh_recording})},
        {"a fresh recording, 2 to 5", fresh, 2, 5, unknown},
        {"a damaged reel, 5 to 2", kit::reels::markers_in_audio(2000, 5), 5, 2, module({E::renumber, E::damaged})},
    };
    for (const auto& c : cases) {
        kit::Return r;
        const std::string from = "mg" + std::to_string(c.from) + ".wav", to = "mg" + std::to_string(c.to) + ".wav";
        // Slot `to` held another reel (seed 9) before, and `from` is empty after, so the pair
        // shows as one changed row and one missing row linked both ways.
        r.before.file(from, c.moved).file(to, reel_no(9));
        r.after.file(to, c.moved);
        const auto changes = r.changes();
        const auto& in = kit::row_at(changes, to);
        const auto& out = kit::row_at(changes, from);
        EXPECT_EQ(in.status, RowStatus::changed) << c.what;
        EXPECT_EQ(in.explanation.moved_from, from) << c.what;
        EXPECT_EQ(in.writer, c.writer) << c.what;
        EXPECT_EQ(out.status, RowStatus::missing) << c.what;
        EXPECT_EQ(out.explanation.moved_to, to) << c.what;
        // Nobody wrote a row whose file is only missing.
        EXPECT_EQ(out.writer.kind, WriterKind::nobody) << c.what;
        // The reel that stood there is nowhere on the card now.
        EXPECT_TRUE(in.explanation.previous_gone) << c.what;
    }
    // Not moved, a fresh recording is the module's.
    kit::Return r;
    // Added in place rather than moved, the fresh recording carries no renumber evidence.
    r.after.file("mg6.wav", fresh);
    EXPECT_EQ(kit::row_at(r.changes(), "mg6.wav").writer, module({E::fresh_recording}));
}

// The reel with seed 1 moves from mg5 to mg1 and replaces `replaced`. That reel counts as gone
// only if neither its audio nor its exact bytes turn up in the added slots.
TEST(Explain, WhetherTheReelAMoveReplacedIsGone) {
    struct Case {
        const char* what;
        kit::Bytes replaced;
        std::vector<kit::Bytes> elsewhere;  // added slots 7 and 8 on the returned card
        bool gone;
    };
    const kit::Bytes text{'t', 'e', 'x', 't'};
    // Same audio with other markers still counts as present; for a file that is not a reel, only
    // identical bytes do.
    const Case cases[] = {
        {"nowhere", reel_no(2), {}, true},
        {"its audio twice, with other markers", reel_no(2), {reel_no(2, {100}), reel_no(2, {200})}, false},
        {"other audio", reel_no(2), {reel_no(3), reel_no(4)}, true},
        {"no reel, its bytes twice", text, {text, text}, false},
        {"no reel, nowhere", text, {}, true},
    };
    for (const auto& c : cases) {
        kit::Return r;
        r.before.file("mg1.wav", c.replaced).file("mg5.wav", reel_no(1));
        r.after.file("mg1.wav", reel_no(1));
        // k = 0 and 1 give slots mg7 and mg8.
        for (std::size_t k = 0; k < c.elsewhere.size(); ++k) r.after.file("mg" + std::to_string(7 + k) + ".wav", c.elsewhere[k]);
        const auto changes = r.changes();
        const auto& row = kit::row_at(changes, "mg1.wav");
        EXPECT_EQ(row.explanation.moved_from, "mg5.wav") << c.what;
        // Even when the replaced audio sits in mg7 and mg8, the mg1 row reports no moved_to.
        EXPECT_FALSE(row.explanation.moved_to) << c.what;
        EXPECT_EQ(row.explanation.previous_gone, c.gone) << c.what;
    }
}

// The empty reel is the module's without being damaged. A 16-bit reel with no frames has no damage
// but is not judged the module's.
TEST(Explain, TheModulesEmptyAndDamagedReels) {
    struct Case {
        const char* what;
        kit::Bytes after;
        Damage damage;
        Writer writer;
    };
    const Case cases[] = {
        {"the empty reel", kit::reels::empty(), Damage::none, module({E::empty_reel})},
        {"cut to its header", kit::reels::cut_to_header(), Damage::cut_to_header, module({E::damaged})},
        {"its markers in its audio", kit::reels::markers_in_audio(2000, 3), Damage::markers_in_audio, module({E::damaged})},
        {"a 16-bit reel without frames", kit::reels::pcm16(0), Damage::none, unknown},
    };
    for (const auto& c : cases) {
        kit::Return r;
        r.before.file("mg1.wav", reel_no(1));
        r.after.file("mg1.wav", c.after);
        const auto changes = r.changes();
        const auto& row = kit::row_at(changes, "mg1.wav");
        EXPECT_EQ(row.explanation.damage, c.damage) << c.what;
        EXPECT_EQ(row.writer, c.writer) << c.what;
        // Every case expects a rate of 48000, the empty and cut reels included.
        EXPECT_EQ(row.explanation.rate, 48'000u) << c.what;
    }
}

// Same samples, one label lost and one boundary added. Splitting the earlier splice 1 at frame
// 1500 gives two later splices, each PartOf{1}, while splice 0 is Kept.
TEST(Explain, AReelRewrittenWithItsAudio) {
    // Samples are interleaved stereo, two floats a frame, so 2000 frames are 4000 values.
    const auto s = kit::reels::samples(2000, 7);
    kit::Return r;
    r.before.file("mg1.wav", kit::reels::reel_of(s, {1000}, {"", "Kick"}));
    r.after.file("mg1.wav", kit::reels::reel_of(s, {1000, 1500}));
    const auto changes = r.changes();
    const auto& e = kit::row_at(changes, "mg1.wav").explanation;
    EXPECT_EQ(kit::row_at(changes, "mg1.wav").writer, module({E::rewrite}));
    EXPECT_EQ(e.audio, (AudioChange{AudioKind::same}));
    EXPECT_EQ(e.boundaries_removed, std::vector<std::uint64_t>{});
    EXPECT_EQ(e.boundaries_added, std::vector<std::uint64_t>{1500});
    EXPECT_EQ(e.labels, (LabelChange{LabelKind::dropped, 1}));
    EXPECT_FALSE(e.layout);
    EXPECT_EQ(e.damage, Damage::none);
    EXPECT_FALSE(e.unreadable);
    EXPECT_EQ(e.splices, (std::vector<SpliceRow>{{std::nullopt, names::Kept{0}, 0, 1000},
                                                 {std::nullopt, names::PartOf{1}, 1000, 1500},
                                                 {std::nullopt, names::PartOf{1}, 1500, 2000}}));
}

// One earlier reel of 2000 frames split at 600 and 1200 and labelled Snare and Hat, against four
// later reels.
TEST(Explain, AudioLabelsAndSplicesOfAChangedReel) {
    const auto s = kit::reels::samples(2000, 8);
    const auto more = kit::reels::samples(1000, 9);
    const auto before = kit::reels::reel_of(s, {600, 1200}, {"", "Snare", "Hat"});
    struct Case {
        const char* what;
        kit::Bytes after;
        AudioChange audio;
        LabelChange labels;
        std::vector<SpliceRow> splices;
        std::vector<std::uint64_t> removed, added;
    };
    // Appended: 2000 + 1000 frames give audio 2000 to 3000, a new boundary at 2000 and a NewAudio
    // splice named New. Shorter: the first 2 × 1200 floats are 1200 frames, so boundary 1200 falls
    // off the end and both labels are dropped. Other audio (seed 10) keeps labels and boundaries
    // but makes every splice NewAudio.
    const Case cases[] = {
        {"appended", kit::reels::reel_of(joined(s, more), {600, 1200, 2000}, {"", "", "", "New"}),
         {AudioKind::appended, 2000, 3000}, {LabelKind::changed},
         {{std::nullopt, names::Kept{0}, 0, 600}, {"Snare", names::Kept{1}, 600, 1200},
          {"Hat", names::Kept{2}, 1200, 2000}, {"New", names::NewAudio{}, 2000, 3000}},
         {}, {2000}},
        {"shorter", kit::reels::reel_of(std::vector<float>(s.begin(), s.begin() + 2 * 1200), {600}),
         {AudioKind::changed, 2000, 1200}, {LabelKind::dropped, 2},
         {{std::nullopt, names::Kept{0}, 0, 600}, {"Snare", names::Kept{1}, 600, 1200}}, {1200}, {}},
        {"other audio", kit::reels::module_reel(2000, {600, 1200}, 10, {"", "Snare", "Hat"}),
         {AudioKind::changed, 2000, 2000}, {LabelKind::same},
         {{std::nullopt, names::NewAudio{}, 0, 600}, {"Snare", names::NewAudio{}, 600, 1200},
          {"Hat", names::NewAudio{}, 1200, 2000}}, {}, {}},
        {"another format", kit::reels::pcm16(2000), {AudioKind::changed, 2000, 2000}, {LabelKind::dropped, 2},
         {{std::nullopt, names::NewAudio{}, 0, 2000}}, {600, 1200}, {}},
    };
    for (const auto& c : cases) {
        kit::Return r;
        r.before.file("mg1.wav", before);
        r.after.file("mg1.wav", c.after);
        const auto changes = r.changes();
        const auto& e = kit::row_at(changes, "mg1.wav").explanation;
        EXPECT_EQ(e.audio, c.audio) << c.what;
        EXPECT_EQ(e.labels, c.labels) << c.what;
        EXPECT_EQ(e.splices, c.splices) << c.what;
        EXPECT_EQ(e.boundaries_removed, c.removed) << c.what;
        EXPECT_EQ(e.boundaries_added, c.added) << c.what;
    }
}

// A reel turned to text is unreadable on the after side and the writer stays unknown. Bytes the
// context records as written make the writer tessal. A `._` sidecar next to the file makes it mac.
TEST(Explain, FilesThatDoNotReadAsReels) {
    const kit::Bytes text{'n', 'o', 'p', 'e'};
    kit::Return r;
    r.before.file("mg1.wav", reel_no(1)).file("mg2.wav", reel_no(2)).file("mg3.wav", kit::Bytes{'o', 'l', 'd'})
        .file("mg4.wav", reel_no(4));
    r.after.file("mg1.wav", text).file("mg2.wav", kit::Bytes{'a'}).file("mg3.wav", reel_no(3)).file("mg4.wav", kit::Bytes{'b'})
        .file("._mg4.wav", "sidecar");
    // The digest of exactly the bytes placed in mg2 after.
    r.context.written["mg2.wav"] = kit::digest(kit::Bytes{'a'});
    const auto changes = r.changes();
    const auto& after = kit::row_at(changes, "mg1.wav");
    EXPECT_EQ(after.explanation.unreadable, (Unreadable{Side::after, reel::ReelUnreadable::not_a_reel}));
    EXPECT_EQ(after.explanation.rate, std::nullopt);
    EXPECT_EQ(after.explanation.audio, AudioChange{});
    EXPECT_EQ(after.explanation.labels, LabelChange{});
    EXPECT_EQ(after.writer, unknown);
    EXPECT_EQ(kit::row_at(changes, "mg2.wav").writer.kind, WriterKind::tessal);
    EXPECT_EQ(kit::row_at(changes, "mg4.wav").writer.kind, WriterKind::mac);
    const auto& before = kit::row_at(changes, "mg3.wav");
    EXPECT_EQ(before.explanation.unreadable, (Unreadable{Side::before, reel::ReelUnreadable::not_a_reel}));
    // Unreadable before, yet the rate comes from the readable later reel. Its whole 2000 frames
    // form one NewAudio splice.
    EXPECT_EQ(before.explanation.rate, 48'000u);
    EXPECT_EQ(before.explanation.audio, AudioChange{});
    EXPECT_EQ(before.explanation.splices, (std::vector<SpliceRow>{{std::nullopt, names::NewAudio{}, 0, 2000}}));
}

// Each stereo float frame is 8 bytes, so 250000 frames are 2,000,000 bytes. Six unchanged slot
// files on both sides must still cost under 64 KiB of reads.
TEST(Explain, UnchangedReelsAreJudgedFromTheirHeadsAlone) {
    kit::Return r;
    constexpr std::uint64_t frames = 250'000;  // 2 MB of audio each
    for (auto* card : {&r.before, &r.after}) {
        for (int slot = 1; slot <= 4; ++slot)
            card->file("mg" + std::to_string(slot) + ".wav", kit::reels::module_reel(frames, {frames / 2}, slot));
        card->file("mg5.wav", kit::reels::markers_in_audio(frames, 5)).file("mg6.wav", "not a reel at all");
    }
    r.before.file("notes.txt", "before");
    r.after.file("notes.txt", "after");
    const auto b = r.before.save(1), a = r.after.save(2);

    using tessal_store::returns::testing::bytes_read;
    const auto start = bytes_read();
    // A zero count would make the bound below meaningless, so the test stops there.
    ASSERT_GT(start, 0u) << "the system gives no count of bytes read";
    // The comparison is called directly between the two counter readings, so only its reads are
    // counted.
    auto changes = compare::compare(b, r.store.blobs(), a, r.store.blobs(), {});
    const auto read = bytes_read() - start;
    ASSERT_TRUE(changes);
    // Six unchanged slot files hold over 12 MB; their heads and the two text
    // files are a few kilobytes.
    EXPECT_LT(read, 64u * 1024) << read << " bytes read";
    for (int slot = 1; slot <= 4; ++slot) {
        const auto& row = kit::row_at(*changes, "mg" + std::to_string(slot) + ".wav");
        EXPECT_EQ(row.status, RowStatus::unchanged);
        // Sample rate, channels and frame count of audio that can be listened to.
        EXPECT_EQ(row.explanation.audible_before, (reel::Audible{48'000, 2, frames})) << slot;
        EXPECT_EQ(row.explanation.audible_after, (reel::Audible{48'000, 2, frames})) << slot;
    }
    // A reel with markers in its audio and a text file both have nothing audible on either side.
    for (const char* silent : {"mg5.wav", "mg6.wav"}) {
        const auto& row = kit::row_at(*changes, silent);
        EXPECT_EQ(row.status, RowStatus::unchanged) << silent;
        EXPECT_EQ(row.explanation.audible_before, std::nullopt) << silent;
        EXPECT_EQ(row.explanation.audible_after, std::nullopt) << silent;
        // Nothing of it is shown as a change.
        EXPECT_EQ(row.explanation.damage, Damage::none) << silent;
        EXPECT_EQ(row.explanation.unreadable, std::nullopt) << silent;
    }
}

// The context lists slot files on other cards: OTHER's mg9 holds seed 6, and LIVE's mg2 holds seed
// 5 with a marker at 300.
TEST(Explain, WhereElseAnAddedReelsAudioIs) {
    kit::Return r;
    const auto other_card = r.store.put(reel_no(5, {300}));
    r.context.elsewhere = {{"OTHER", "mg9.wav", r.store.put(reel_no(6))}, {"LIVE", "mg2.wav", other_card}};
    r.before.file("mg1.wav", reel_no(4));
    r.after.file("mg1.wav", reel_no(4)).file("mg2.wav", reel_no(4, {100})).file("mg3.wav", reel_no(5)).file("mg4.wav", reel_no(7));
    const auto changes = r.changes();
    // The same audio on this card wins over another card's.
    EXPECT_EQ(kit::row_at(changes, "mg2.wav").explanation.copy_of, (CopyOf{"mg1.wav", std::nullopt}));
    // A copy from this card gives no module evidence.
    EXPECT_EQ(kit::row_at(changes, "mg2.wav").writer, unknown);
    // mg3's seed-5 audio matches LIVE's mg2 despite the marker there, so it is a copy from a
    // mounted card.
    EXPECT_EQ(kit::row_at(changes, "mg3.wav").explanation.copy_of, (CopyOf{"mg2.wav", "LIVE"}));
    EXPECT_EQ(kit::row_at(changes, "mg3.wav").writer, module({E::mount_copy}));
    // Seed 7 is on no card.
    EXPECT_EQ(kit::row_at(changes, "mg4.wav").explanation.copy_of, std::nullopt);
    EXPECT_EQ(kit::row_at(changes, "mg4.wav").writer, unknown);
}

// Only the first field of the first line changes in the loaded-reel case, which is the module's.
// Any other setting leaves the writer unknown.
TEST(Explain, TheSettingsFile) {
    const std::string options = "1 45875 0\nvsop 1\ngnd 0\n";
    struct Case {
        const char* what;
        std::optional<std::string> before;
        std::string after;
        Writer writer;
        bool compared;
    };
    // The just-large-enough case pads to exactly options.size() + (1048576 − options.size()) =
    // 1048576 bytes, and is still compared. The too-large case is 10 + 1048576 bytes and is not.
    const Case cases[] = {
        {"only the loaded reel", options, "9 45875 0\nvsop 1\ngnd 0\n", module({E::loaded_reel}), true},
        {"a setting", options, "1 45875 0\nvsop 2\ngnd 0\n", unknown, true},
        {"added", std::nullopt, options, unknown, true},
        {"too large to compare", options, "1 45875 0\n" + std::string(1'048'576, '\n'), unknown, false},
        {"just large enough", options, "9 45875 0\nvsop 1\ngnd 0\n" + std::string(1'048'576 - options.size(), '\n'),
         unknown, true},
    };
    for (const auto& c : cases) {
        kit::Return r;
        // Stored as OPTIONS.TXT before and options.txt after, the two still pair into the one row
        // found at options.txt.
        if (c.before) r.before.file("OPTIONS.TXT", *c.before);
        r.after.file("options.txt", c.after);
        const auto changes = r.changes();
        const auto& row = kit::row_at(changes, "options.txt");
        EXPECT_EQ(row.writer, c.writer) << c.what;
        EXPECT_EQ(row.explanation.settings.has_value(), c.compared) << c.what;
    }
    kit::Return added;
    added.after.file("options.txt", options);
    const auto changes = added.changes();
    const auto& diff = *kit::row_at(changes, "options.txt").explanation.settings;
    // Setting changes are listed by name, gnd before vsop. An added file has no earlier values.
    EXPECT_EQ(diff.changes, (std::vector<settings::SettingChange>{{"gnd", std::nullopt, "0"}, {"vsop", std::nullopt, "1"}}));
    EXPECT_EQ(diff.header->before, std::nullopt);
    EXPECT_EQ(diff.header->after, "1 45875 0");
}

// Sizes straddle 4096-byte steps and the limit itself. Anything up to largest_settings comes back
// byte for byte, and anything over it comes back as none.
TEST(Explain, SettingsBytesAreReadWholeUpToTheLargestSize) {
    kit::Store store;
    constexpr std::size_t largest = explain::largest_settings;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                                   std::size_t{4097}, std::size_t{8193}, largest - 1, largest, largest + 1,
                                   largest + 4096}) {
        std::string bytes(size, '\n');
        // A letter every 997 bytes, for example 'j' at 997 since 997 % 26 is 9, so a read that
        // returned the wrong bytes would not match.
        for (std::size_t k = 0; k < size; k += 997) bytes[k] = static_cast<char>('a' + k % 26);
        const auto read = explain::read_settings(store.blobs(), store.put(std::string_view(bytes)));
        if (size <= largest) EXPECT_EQ(read, bytes) << size;
        else EXPECT_EQ(read, std::nullopt) << size;
    }
    EXPECT_EQ(explain::read_settings(store.blobs(), std::nullopt), std::nullopt);
}

TEST(Explain, TheDifferenceOfTwoLists) {
    // Both 5s stay, since repeats are kept; only 9 is in the second list.
    EXPECT_EQ(explain::difference({5, 1, 5, 9}, {9, 2}), (std::vector<std::uint64_t>{5, 1, 5}));
    EXPECT_EQ(explain::difference({}, {1}), std::vector<std::uint64_t>{});
    EXPECT_EQ(explain::difference({3}, {}), std::vector<std::uint64_t>{3});
}

}  // namespace explain_test
