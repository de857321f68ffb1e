/*
 * Tests the plan compiler as a whole and in parts: the text of every refusal, which step refuses
 * first when several rules break, how targets, plan lines, sidecars, writers and consent come from
 * a card and an intent, and the hex, contiguity and space helpers. The fixtures build a card whose
 * manifest and binding fields agree, with 32 MiB free in 512-byte clusters, and reel writes known
 * only by size and SHA-256, so each test changes just the fields it is about.
 */
#include "card/plan/compile.hpp"

#include "card/plan/testing/plans.hpp"

#include <gtest/gtest.h>

namespace tessal_card::plan::compile::plan_compile_test {
namespace {

namespace manifest = tessal_store::snapshots::manifest;
using testing::digest_of;
using types::Expected;
using types::Line;
using types::Writer;

Slot slot(std::uint8_t n) { return *Slot::from_number(n); }
Target reel(std::uint8_t n) { return Target::reel(slot(n)); }

// The options.txt bytes of the fixture card; the tests expect vsop on its second line and pmod on
// its third.
const std::string options_file =
    "1 45875 0\r\n"
    "vsop\t0\t// speed\r\n"
    "pmod 1\r\n";

Entry file(std::string path, std::string_view content) {
    return manifest::entry::File{std::move(path), content.size(), Sha256::of(content)};
}
Entry folder(std::string path) { return manifest::entry::Directory{std::move(path)}; }

// Entries are sorted by path, so tests may list them in any order; options_bytes is set only for
// an entry spelled exactly options.txt, so a folder named Options.txt leaves it unset.
CardView card_with(std::vector<Entry> entries, std::vector<ClutterEntry> clutter = {}) {
    CardView card;
    card.manifest.volume = {"4D47-0001", 67108864, "msdos", "MGCARD", true};
    card.manifest.completion = manifest::Complete{};
    card.manifest.content_digest = digest_of("content");
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return manifest::path_of(a) < manifest::path_of(b); });
    card.manifest.entries = std::move(entries);
    card.manifest.clutter = std::move(clutter);
    card.snapshot_id = digest_of("manifest");
    card.volume_uuid = "4D47-0001";
    card.media_bytes = 67108864;
    card.content_digest = digest_of("content");
    // 32 MiB, more than any test writes, so no space refusal appears unless a test lowers it.
    card.free_bytes = 32 << 20;
    card.cluster_bytes = 512;
    for (const auto& entry : card.manifest.entries)
        if (manifest::path_of(entry) == "options.txt") card.options_bytes = options_file;
    return card;
}

// The content string gives only size and digest; the path defaults to an absolute one and is never
// read.
ReelWrite reel_write(std::uint8_t n, std::string_view content, std::string path = "/renders/r.wav") {
    return {types::ReelRevision{"1", 2, std::string(64, 'c')}, std::move(path), content.size(), Sha256::of(content),
            slot(n)};
}

// The card set digest is 64 lowercase hex digits, so it passes the digest check unless a test
// replaces it; the revision is 4.
Intent intent_of(std::vector<ReelWrite> reels, std::vector<tessal_morphagene::options::patch::Change> settings = {}) {
    return {{std::string(32, 'a'), 4, std::string(64, 'd')}, std::move(reels), std::move(settings), {}};
}

// "(plan)" on success, otherwise the refusal text, so a step answering out of turn shows in the
// failure message.
std::string refusal(const std::expected<types::WritePlan, PlanError>& plan) {
    return plan ? "(plan)" : plan.error().text();
}

TEST(PlanErrors, TextsOfEveryVariant) {
    using tessal_morphagene::options::patch::Refusal;
    const std::vector<std::pair<PlanError, std::string>> cases = {
        {{error::SnapshotIncomplete{}}, "the snapshot is not complete, so it cannot support a plan"},
        {{error::OtherCard{}}, "the snapshot is of another card"},
        {{error::TwoReels{slot(32)}}, "two reels for slot 32"},
        {{error::EmptyReel{slot(10)}}, "the reel for slot 10 has no bytes"},
        {{error::RelativeReelPath{slot(3)}}, "the reel for slot 3 is not an absolute path"},
        {{error::NotAFile{"MG1.WAV"}}, "MG1.WAV on the card is not a file"},
        {{error::NoOptionsFile{}}, "the card has no options.txt to patch"},
        {{error::OptionsMismatch{}}, "the settings bytes are not the snapshot's options.txt"},
        {{error::Settings{Refusal{tessal_morphagene::options::patch::refusal::UnknownKey{"VSOP"}}}},
         "settings: `VSOP` is not a key in this firmware profile"},
        {{error::Gap{slot(2)}}, "the card would have no reel in slot 2, and the module renumbers a card with a gap"},
        {{error::NoSpace{65536, 65535}}, "the write needs 65536 bytes free at its peak and the card has 65535"},
        {{error::NoClusterSize{}}, "the card reported no cluster size"},
        {{error::NothingToWrite{}}, "the plan writes nothing"},
        {{error::BadRevisionDigest{}}, "the card set's revision digest is not 64 lowercase hex digits"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

// The pairs pin digest before completeness, completeness before the card binding, that before
// cluster size, then duplicate slot, empty reel, path and not-a-file, and later options bytes,
// keys, nothing to write and gap.
TEST(Compile, RefusalsComeInStepOrder) {
    const CardView card = card_with({file("mg1.wav", "one"), folder("mg2.wav"), file("options.txt", options_file)});
    auto with = [&](auto change) {
        CardView c = card;
        Intent i = intent_of({reel_write(3, "three")});
        change(c, i);
        return refusal(compile(c, i, {}));
    };
    // Each case breaks one more rule than the next; the earliest step speaks.
    EXPECT_EQ(with([](CardView& c, Intent& i) {
                  i.card_set.digest = std::string(64, 'D');
                  c.manifest.completion = manifest::Partial{};
              }),
              "the card set's revision digest is not 64 lowercase hex digits");
    EXPECT_EQ(with([](CardView& c, Intent&) {
                  c.manifest.completion = manifest::Partial{};
                  c.volume_uuid = "other";
              }),
              "the snapshot is not complete, so it cannot support a plan");
    // A content digest unlike the manifest's also counts as an incomplete snapshot, not as another
    // card.
    EXPECT_EQ(with([](CardView& c, Intent&) { c.content_digest = digest_of("else"); }),
              "the snapshot is not complete, so it cannot support a plan");
    // Media size is part of the card binding, and that check runs before the cluster size one.
    EXPECT_EQ(with([](CardView& c, Intent&) {
                  c.media_bytes += 1;
                  c.cluster_bytes = 0;
              }),
              "the snapshot is of another card");
    // A zero cluster size is refused before the duplicate slot 3 is seen.
    EXPECT_EQ(with([](CardView& c, Intent& i) {
                  c.cluster_bytes = 0;
                  i.reels.push_back(reel_write(3, "x"));
              }),
              "the card reported no cluster size");
    // The first reel is already on the card; the second names its slot again.
    EXPECT_EQ(with([](CardView&, Intent& i) { i.reels = {reel_write(1, "one"), reel_write(1, "x"), reel_write(4, "")}; }),
              "two reels for slot 1");
    // The empty reel in slot 4 is refused before the relative path in slot 5 is looked at.
    EXPECT_EQ(with([](CardView&, Intent& i) { i.reels = {reel_write(4, ""), reel_write(5, "x", "rel.wav")}; }),
              "the reel for slot 4 has no bytes");
    // The path check covers every reel before any is matched to the card, so slot 5 is refused
    // though slot 2 would meet the folder mg2.wav.
    EXPECT_EQ(with([](CardView&, Intent& i) { i.reels = {reel_write(5, "x", "rel.wav"), reel_write(2, "x")}; }),
              "the reel for slot 5 is not an absolute path");
    EXPECT_EQ(with([](CardView&, Intent& i) { i.reels = {reel_write(5, "x", "")}; }),
              "the reel for slot 5 is not an absolute path");
    EXPECT_EQ(with([](CardView&, Intent& i) { i.reels = {reel_write(2, "x")}; }), "mg2.wav on the card is not a file");
    // Bytes that differ from the snapshot's options.txt are refused before any key is checked, and
    // here the key is valid anyway.
    EXPECT_EQ(with([](CardView& c, Intent& i) {
                  c.options_bytes = "other";
                  i.settings = {{"vsop", "1"}};
              }),
              "the settings bytes are not the snapshot's options.txt");
    // Missing bytes while the manifest lists options.txt give the same refusal, not the one for a
    // card without the file.
    EXPECT_EQ(with([](CardView& c, Intent& i) {
                  c.options_bytes.reset();
                  i.settings = {{"vsop", "1"}};
              }),
              "the settings bytes are not the snapshot's options.txt");
    // Keys match by case: VSOP is unknown though vsop is in the file.
    EXPECT_EQ(with([](CardView&, Intent& i) { i.settings = {{"VSOP", "1"}}; }),
              "settings: `VSOP` is not a key in this firmware profile");
    // Slot 1 already holds exactly these bytes, so the plan would change nothing.
    EXPECT_EQ(with([](CardView&, Intent& i) { i.reels = {reel_write(1, "one")}; }), "the plan writes nothing");
    // The folder mg2.wav does not fill slot 2, so writing slot 3 leaves a gap; contiguity is
    // checked before space, so free_bytes of 0 never gets to speak.
    EXPECT_EQ(with([](CardView& c, Intent&) { c.free_bytes = 0; }),
              "the card would have no reel in slot 2, and the module renumbers a card with a gap");
}

// With settings only, the options file must exist at the root as a file, in any case of its name.
TEST(Compile, SettingsNeedTheCardsOwnOptionsFile) {
    auto refused = [](CardView card) { return refusal(compile(card, intent_of({}, {{"vsop", "1"}}), {})); };
    EXPECT_EQ(refused(card_with({file("mg1.wav", "one")})), "the card has no options.txt to patch");
    EXPECT_EQ(refused(card_with({file("mg1.wav", "one"), folder("Options.txt")})), "Options.txt on the card is not a file");
    // Values written exactly as the file has them change no byte.
    const CardView card = card_with({file("mg1.wav", "one"), file("options.txt", options_file)});
    EXPECT_EQ(refusal(compile(card, intent_of({}, {{"vsop", "0"}}), {})), "the plan writes nothing");
}

// The reel for slot 1 matches the card byte for byte, so only the settings target is left.
TEST(Compile, AReelAlreadyOnTheCardLeavesOnlyTheSettings) {
    const CardView card = card_with({file("mg1.wav", "one"), file("options.txt", options_file)});
    Written written;
    // Written maps a slot to digests recorded for it; listing mg1.wav's digest under slot 1 makes
    // the untouched file count as Tessal's.
    written[slot(1)].insert(Sha256::of(std::string_view("one")));
    auto plan = compile(card, intent_of({reel_write(1, "one")}, {{"pmod", "0"}, {"vsop", "0"}}), written);
    ASSERT_TRUE(plan) << plan.error().text();
    ASSERT_EQ(plan->targets.size(), 1u);
    const auto& settings = plan->targets[0];
    EXPECT_EQ(settings.target, Target::settings());
    // The settings target is bound to the current options.txt by size and digest.
    EXPECT_EQ(settings.expected, Expected::of(options_file.size(), Sha256::of(options_file)));
    const std::string patched = "1 45875 0\r\nvsop\t0\t// speed\r\npmod 0\r\n";
    // Patched bytes travel inline as lowercase hex, not as a path.
    EXPECT_EQ(settings.new_file, (types::NewFile{patched.size(), Sha256::of(patched), types::content::Bytes{to_hex(patched)}}));
    // The unchanged key keeps its edit, since another byte changes.
    EXPECT_EQ(settings.edits, (std::vector<types::SettingsEdit>{{"vsop", 2, "0", "0"}, {"pmod", 3, "1", "0"}}));
    EXPECT_FALSE(settings.replaces);
    EXPECT_FALSE(settings.consented);
    const std::vector<Line> lines = {
        types::line::Replace{Target::settings(), Sha256::of(options_file), Sha256::of(patched), std::nullopt, false},
        types::line::Untouched{"mg1.wav", Sha256::of(std::string_view("one")), Writer::Tessal},
    };
    EXPECT_EQ(plan->lines, lines);
    // The plan's header binds it to the card's volume, its snapshot and the card set revision.
    EXPECT_EQ(plan->format, "tessal.write-plan");
    EXPECT_EQ(plan->schema, 1u);
    EXPECT_EQ(plan->volume, (types::VolumeBinding{"4D47-0001", 67108864}));
    EXPECT_EQ(plan->snapshot, (types::SnapshotBinding{digest_of("manifest"), digest_of("content")}));
    EXPECT_EQ(plan->card_set.revision, 4u);
}

TEST(Compile, TargetsLinesSidecarsAndWriters) {
    const std::vector<ClutterEntry> clutter = {
        {"._MG1.WAV", tessal_store::snapshots::ClutterKind::File, 4096, std::nullopt},
        {"._mg2.wav", tessal_store::snapshots::ClutterKind::Directory, 0, std::nullopt},
        {"._mg3.wav", tessal_store::snapshots::ClutterKind::File, 4096, std::nullopt},
        {"sub/._mg4.wav", tessal_store::snapshots::ClutterKind::File, 4096, std::nullopt},
    };
    const CardView card = card_with({file("Mg1.wav", "old one"), file("mg2.wav", "old two"), file("sub/mg1.wav", "deep"),
                                     folder("sub"), file("mg4.wav", "four")},
                                    clutter);
    Written written;
    written[slot(2)].insert(Sha256::of(std::string_view("old one")));  // another slot's bytes
    Intent intent = intent_of({reel_write(3, "three"), reel_write(1, "one"), reel_write(2, "two")});
    intent.consent = {slot(2), slot(3)};
    auto plan = compile(card, intent, written);
    ASSERT_TRUE(plan) << plan.error().text();
    ASSERT_EQ(plan->targets.size(), 3u);
    EXPECT_EQ(plan->targets[0].target, reel(1));
    EXPECT_EQ(plan->targets[0].sidecar, "._MG1.WAV");
    EXPECT_EQ(plan->targets[0].replaces, Writer::NotTessal);
    EXPECT_FALSE(plan->targets[0].consented);
    EXPECT_EQ(plan->targets[1].sidecar, std::nullopt);  // a folder is no sidecar
    EXPECT_TRUE(plan->targets[1].consented);
    EXPECT_EQ(plan->targets[2].expected, Expected::absent());
    EXPECT_FALSE(plan->targets[2].replaces);
    EXPECT_TRUE(plan->targets[2].consented);
    EXPECT_EQ(plan->targets[2].sidecar, "._mg3.wav");
    EXPECT_EQ(plan->targets[2].new_file.content, types::Content{types::content::File{"/renders/r.wav"}});
    EXPECT_EQ(plan->targets[2].reel, (types::ReelRevision{"1", 2, std::string(64, 'c')}));
    EXPECT_EQ(plan->unconsented(), std::vector<Target>{reel(1)});

    const auto s = [](std::string_view text) { return Sha256::of(text); };
    // Each target's line is followed by its sidecar's removal; the other entries follow as
    // untouched in path order, where a folder has neither digest nor writer and a file outside the
    // root has no writer.
    const std::vector<Line> lines = {
        types::line::Replace{reel(1), s("old one"), s("one"), Writer::NotTessal, false},
        types::line::MacosRemoves{"._MG1.WAV", reel(1)},
        types::line::Replace{reel(2), s("old two"), s("two"), Writer::NotTessal, true},
        types::line::Add{reel(3), 5, s("three")},
        types::line::MacosRemoves{"._mg3.wav", reel(3)},
        types::line::Untouched{"mg4.wav", s("four"), Writer::NotTessal},
        types::line::Untouched{"sub", std::nullopt, std::nullopt},
        types::line::Untouched{"sub/mg1.wav", s("deep"), std::nullopt},
    };
    EXPECT_EQ(plan->lines, lines);
}

// The content is known only by the size and digest in the write, so a path that does not exist
// still compiles.
TEST(Compile, ReelPathsAreNeverOpened) {
    const CardView card = card_with({});
    auto plan = compile(card, intent_of({reel_write(1, "one", "/no/such/file.wav")}), {});
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(plan->lines, (std::vector<Line>{types::line::Add{reel(1), 3, Sha256::of(std::string_view("one"))}}));
}

TEST(Compile, SameInputsSamePlan) {
    const CardView card = card_with({file("mg1.wav", "old"), file("options.txt", options_file)});
    const Intent intent = intent_of({reel_write(1, "one"), reel_write(2, "two")}, {{"vsop", "2"}});
    auto a = compile(card, intent, {});
    auto b = compile(card, intent, {});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a->id(), *b->id());
}

// Two lowercase digits per byte; from_hex refuses uppercase, an odd count of digits and any
// non-hex character.
TEST(Hex, BothWays) {
    EXPECT_EQ(to_hex(std::string("\x00\xff", 2)), "00ff");
    EXPECT_EQ(to_hex(""), "");
    EXPECT_EQ(from_hex(""), "");
    EXPECT_EQ(from_hex("00ff7a"), std::string("\x00\xff\x7a", 3));
    EXPECT_EQ(from_hex("00FF"), std::nullopt);
    EXPECT_EQ(from_hex("0"), std::nullopt);
    EXPECT_EQ(from_hex("0g"), std::nullopt);
}

TEST(Contiguity, TheWholeCardAfterTheWrite) {
    // root_entries makes the root map from the entries; each slot number becomes a reel target,
    // and the flag appends a default TargetPlan.
    auto gap = [](std::vector<Entry> entries, std::vector<std::uint8_t> slots, bool settings = false) -> std::string {
        const auto root = root_entries(entries);
        std::vector<TargetPlan> targets;
        for (auto n : slots) targets.push_back(testing::reel_target(n, 1, digest_of("x")));
        if (settings) targets.push_back(TargetPlan{});
        auto checked = check_contiguous(root, targets);
        return checked ? "passes" : checked.error().text();
    };
    const std::string gap1 = "the card would have no reel in slot 1, and the module renumbers a card with a gap";
    const std::string gap2 = "the card would have no reel in slot 2, and the module renumbers a card with a gap";
    const std::vector<Entry> one_and_three = {file("mg1.wav", "1"), file("MG3.WAV", "3")};
    // mg1.wav and MG3.WAV plus slot 4 leave slot 2 empty, and a default TargetPlan in place of
    // slot 4 leaves the same gap.
    EXPECT_EQ(gap(one_and_three, {4}), gap2);
    EXPECT_EQ(gap(one_and_three, {}, true), gap2);
    EXPECT_EQ(gap(one_and_three, {2}), "passes");
    EXPECT_EQ(gap({}, {1}), "passes");
    EXPECT_EQ(gap({}, {2}), gap1);
    EXPECT_EQ(gap({}, {}, true), "passes");
    // A folder named like a reel, or the same name in a subfolder, fills no slot, but an empty
    // file does.
    EXPECT_EQ(gap({folder("mg1.wav")}, {2}), gap1);
    EXPECT_EQ(gap({file("sub/mg1.wav", "1")}, {2}), gap1);
    EXPECT_EQ(gap({file("mg1.wav", "")}, {2}), "passes");
}

// SpaceEstimate lists cluster bytes, free bytes, peak bytes and final change, in that order.
TEST(Estimate, WholeClustersInPublishingOrder) {
    auto target = [](std::uint64_t old_size, std::uint64_t new_size, bool settings = false) {
        TargetPlan t = testing::reel_target(1, new_size, digest_of("n"));
        if (settings) t.target = Target::settings();
        t.expected = old_size ? Expected::of(old_size, digest_of("o")) : Expected::absent();
        return t;
    };
    const std::vector<TargetPlan> one_byte = {target(0, 1)};
    // One byte takes a whole 32768-byte cluster, and one spare cluster makes 65536 needed: exactly
    // that much free passes, one byte less fails.
    EXPECT_EQ(estimate(65536, 32768, one_byte), (types::SpaceEstimate{32768, 65536, 32768, 32768}));
    EXPECT_EQ(estimate(65535, 32768, one_byte).error(), (PlanError{error::NoSpace{65536, 65535}}));
    EXPECT_EQ(estimate(1, 0, one_byte).error(), (PlanError{error::NoClusterSize{}}));

    const std::vector<TargetPlan> smaller = {target(100000, 50000)};
    // 100000 old bytes free four clusters and 50000 new bytes take two; the new file comes first,
    // so the peak is 65536 while the card ends 65536 bytes emptier.
    EXPECT_EQ(estimate(1 << 20, 32768, smaller), (types::SpaceEstimate{32768, 1 << 20, 65536, -65536}));
    const std::vector<TargetPlan> then_settings = {target(100000, 50000), target(1000, 1200, true)};
    // The settings file after it adds 32768 while the running total is -65536, so the peak stays
    // 65536 and 98304 are needed.
    EXPECT_EQ(estimate(98304, 32768, then_settings), (types::SpaceEstimate{32768, 98304, 65536, -65536}));
    EXPECT_EQ(estimate(98303, 32768, then_settings).error(), (PlanError{error::NoSpace{98304, 98303}}));

    // Figures past 64 bits saturate instead of wrapping.
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // Each file rounds to 2^64 bytes, so the peak and the change both exceed 64 bits and stop at
    // their maxima.
    const std::vector<TargetPlan> huge = {target(0, max), target(0, max)};
    EXPECT_EQ(estimate(max - 1, 512, huge).error(), (PlanError{error::NoSpace{max, max - 1}}));
    EXPECT_EQ(estimate(max, 512, huge),
              (types::SpaceEstimate{512, max, max, std::numeric_limits<std::int64_t>::max()}));
}

}  // namespace
}  // namespace tessal_card::plan::compile::plan_compile_test
