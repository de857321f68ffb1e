/*
 * Tests the return import end to end. Each case writes a returned reel, and optionally a known
 * reel, into a test store and calls prepare_gesture against an open revision. It then checks the
 * error, the edit commands, the labels those commands insert and how many sources the registry
 * gained. Prepared keeps one store and one registry across its calls, so later imports in a test
 * see the sources that earlier ones registered. revision_of turns an outcome into the revision
 * that applying it would give, so a test can import again against the reel that an earlier import
 * produced.
 */
#include "store/returns/import.hpp"

#include "store/testing/returns_kit.hpp"

#include <gtest/gtest.h>

namespace returns_import_test {

using namespace tessal_store::returns;
using namespace tessal_store::returns::import;
namespace kit = tessal_store::returns::testing;
namespace names = tessal_store::returns::names;
using tessal_reel::edit::EditCommand;

namespace {

tessal_reel::TargetProfile mg204() {
    return *tessal_reel::TargetProfile::make("mg204-reel-w1", "tessal-render-v1", 8'388'608, 48'000, 300);
}

// Reel 1 at revision 1 with no splices; revision_of builds revision 2 of the same reel.
tessal_reel::ReelRevision empty_revision() {
    return *tessal_reel::ReelRevision::make(tessal_reel::ReelId::issued(1), tessal_reel::RevisionId::issued(1), {});
}

// The revision that applying the outcome's inserts to an empty reel gives.
tessal_reel::ReelRevision revision_of(const ImportOutcome& outcome, std::vector<std::string> labels = {}) {
    std::vector<tessal_reel::Splice> splices;
    for (const auto& command : outcome.commands) {
        // Every command must be an insert, since the pointer is used without a check; when labels
        // are given, entry k relabels the k-th insert, so there must be one per command.
        const auto* insert = command.get<EditCommand::Insert>();
        auto label = labels.empty() ? insert->label : *tessal_reel::SpliceLabel::make(labels[splices.size()]);
        // Splice ids are issued from 1 in insert order, which is why a later import that replaces
        // this revision removes ids 1, 2 and 3.
        splices.push_back(*tessal_reel::Splice::make(tessal_reel::SpliceId::issued(splices.size() + 1), label,
                                                     insert->spans));
    }
    return *tessal_reel::ReelRevision::make(tessal_reel::ReelId::issued(1), tessal_reel::RevisionId::issued(2),
                                            std::move(splices));
}

std::vector<std::string> inserted_labels(const ImportOutcome& outcome) {
    std::vector<std::string> out;
    for (const auto& command : outcome.commands)
        if (const auto* insert = command.get<EditCommand::Insert>()) out.push_back(insert->label.text());
    return out;
}

// Each call puts the returned bytes, and the known bytes when given, into the shared store and
// passes their stored paths to prepare_gesture with the test target profile.
struct Prepared {
    kit::Store store;
    tessal_store::sources::SourceRegistry registry;

    std::expected<ImportOutcome, ReturnImportError> operator()(const kit::Bytes& returned,
                                                               std::optional<kit::Bytes> known = std::nullopt,
                                                               How how = How::revision,
                                                               const tessal_reel::ReelRevision& revision = empty_revision(),
                                                               std::optional<std::vector<kit::Sha256>> audio = std::nullopt) {
        std::optional<std::filesystem::path> known_path;
        if (known) known_path = store.path_of(store.put(*known));
        return prepare_gesture(registry, revision, audio, store.path_of(store.put(returned)), known_path, how, mg204());
    }
};

// Two boundaries make three splices; in a 4800-frame reel they are frames [0,1200), [1200,3000)
// and [3000,4800), the ranges the last test digests.
const std::vector<std::uint64_t> three = {1200, 3000};

}  // namespace

TEST(ReturnImport, DamagedEmptyAndUnreadableReelsAreRefused) {
    struct Case {
        const char* what;
        kit::Bytes returned;
        std::optional<kit::Bytes> known;
        ReturnImportError want;
    };
    const auto text = kit::Bytes{'n', 'o', 't', ' ', 'a', ' ', 'r', 'e', 'e', 'l'};
    const Case cases[] = {
        {"cut to a 44-byte header", kit::reels::cut_to_header(), std::nullopt, {error::Damaged{false}}},
        {"its markers in its audio", kit::reels::markers_in_audio(4800, 1), std::nullopt, {error::Damaged{true}}},
        {"the module's empty reel", kit::reels::empty(), std::nullopt, {error::Empty{}}},
        {"a frameless file of another format", kit::reels::pcm16(0), std::nullopt, {error::Empty{}}},
        // Damage is told before anything about the known reel.
        {"damaged, with a known reel that is no reel", kit::reels::cut_to_header(), text, {error::Damaged{false}}},
        {"no reel", text, std::nullopt, {error::NotAReel{}}},
        {"a known reel that is no reel", kit::reels::module_reel(4800, three, 1), text, {error::NotAReel{}}},
    };
    for (const auto& c : cases) {
        // A fresh Prepared for each case, so a source count of zero shows that a refused import
        // registers nothing.
        Prepared prepare;
        EXPECT_EQ(prepare(c.returned, c.known), std::unexpected(c.want)) << c.what;
        EXPECT_EQ(prepare.registry.source_count(), 0u) << c.what;
    }
    Prepared prepare;
    // A path in the store's folder that was never written: a file that cannot be opened is refused
    // as NotAReel, not as damage.
    const auto missing = prepare_gesture(prepare.registry, empty_revision(), std::nullopt, prepare.store.folder() / "gone",
                                         std::nullopt, How::revision, mg204());
    EXPECT_EQ(missing, std::unexpected(ReturnImportError{error::NotAReel{}}));
}

TEST(ReturnImport, NamesComeBackFromTheKnownReel) {
    const auto samples = kit::reels::samples(4800, 5);
    const auto known = kit::reels::reel_of(samples, {1200, 3000, 4000}, {"", "Kick", "Snare", "Hat"});
    struct Case {
        const char* what;
        kit::Bytes returned;
        std::vector<names::Reattach> reattached;
        std::vector<std::string> labels;
    };
    // Samples sit at twice the frame index, so doubled repeats frames [0,1200) after frame 4800;
    // its fifth splice [4800,6000) has the first splice's audio, which now appears twice in the
    // return, so that splice is Ambiguous while the first stays Kept.
    auto doubled = samples;
    doubled.insert(doubled.end(), samples.begin(), samples.begin() + 2 * 1200);
    // The second splice first, then the first.
    std::vector<float> swapped(samples.begin() + 2 * 1200, samples.begin() + 2 * 3000);
    // Frames [1200,3000) now fill [0,1800) and frames [0,1200) fill [1800,3000), so with
    // boundaries 1800, 3000 and 4000 the first two splices come back as Moved{1} and Moved{0} and
    // take the labels "Kick" and "".
    swapped.insert(swapped.end(), samples.begin(), samples.begin() + 2 * 1200);
    swapped.insert(swapped.end(), samples.begin() + 2 * 3000, samples.end());
    const Case cases[] = {
        {"every splice kept", kit::reels::reel_of(samples, {1200, 3000, 4000}),
         {names::Kept{0}, names::Kept{1}, names::Kept{2}, names::Kept{3}}, {"", "Kick", "Snare", "Hat"}},
        {"its own label wins", kit::reels::reel_of(samples, {1200, 3000, 4000}, {"", "Mine", "", ""}),
         {names::Kept{0}, names::Kept{1}, names::Kept{2}, names::Kept{3}}, {"", "Mine", "Snare", "Hat"}},
        {"two splices joined lend no name", kit::reels::reel_of(samples, {1200, 4000}),
         {names::Kept{0}, names::Joined{1, 2}, names::Kept{3}}, {"", "", "Hat"}},
        {"a splice again at the end", kit::reels::reel_of(doubled, {1200, 3000, 4000, 4800}),
         {names::Kept{0}, names::Kept{1}, names::Kept{2}, names::Kept{3}, names::Ambiguous{{0}}},
         {"", "Kick", "Snare", "Hat", ""}},
        {"moved and swapped", kit::reels::reel_of(swapped, {1800, 3000, 4000}),
         {names::Moved{1}, names::Moved{0}, names::Kept{2}, names::Kept{3}}, {"Kick", "", "Snare", "Hat"}},
        {"other audio", kit::reels::module_reel(4800, three, 6, {"", "Own", ""}),
         {names::NewAudio{}, names::NewAudio{}, names::NewAudio{}}, {"", "Own", ""}},
    };
    for (const auto& c : cases) {
        Prepared prepare;
        auto outcome = prepare(c.returned, known);
        ASSERT_TRUE(outcome) << c.what;
        EXPECT_EQ(outcome->reattached, c.reattached) << c.what;
        EXPECT_EQ(inserted_labels(*outcome), c.labels) << c.what;
        // named is the number of inserted labels that are not empty.
        EXPECT_EQ(outcome->named, static_cast<std::uint64_t>(std::count_if(
                                      c.labels.begin(), c.labels.end(), [](const auto& l) { return !l.empty(); })))
            << c.what;
        EXPECT_EQ(outcome->kind, ImportKind::revision) << c.what;
    }
}

TEST(ReturnImport, AKnownReelOfAnotherFormatLendsNoName) {
    Prepared prepare;
    // The known reel is in another sample format, so it lends no name: both returned splices are
    // NewAudio and keep their own labels.
    auto outcome = prepare(kit::reels::module_reel(2205, {1000}, 7, {"", "Own"}),
                           kit::reels::sox("-r 44100 -c 2 -b 32 -e floating-point"));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->reattached, (std::vector<names::Reattach>{names::NewAudio{}, names::NewAudio{}}));
    EXPECT_EQ(inserted_labels(*outcome), (std::vector<std::string>{"", "Own"}));
    EXPECT_EQ(outcome->named, 1u);
}

TEST(ReturnImport, AnInvalidNameEndsTheImport) {
    Prepared prepare;
    // A 300-character label makes the whole import fail with a Label error.
    auto outcome = prepare(kit::reels::module_reel(4800, {100}, 8, {"", std::string(300, 'x')}));
    ASSERT_FALSE(outcome);
    const auto* label = std::get_if<error::Label>(&outcome.error().value);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->debug, "InvalidLabel");
}

TEST(ReturnImport, RevisionSourceAndAlreadyCurrent) {
    const auto samples = kit::reels::samples(4800, 9);
    const auto known = kit::reels::reel_of(samples, three, {"", "Snare", "Hat"});
    const auto returned = kit::reels::reel_of(samples, three);
    Prepared prepare;
    auto first = prepare(returned, known);
    ASSERT_TRUE(first);
    EXPECT_EQ(prepare.registry.source_count(), 1u);
    ASSERT_EQ(first->commands.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(first->commands[k].get<EditCommand::Insert>()->index, k);

    // The reel now is the return.
    const auto current = revision_of(*first);
    // The same bytes imported against the revision they produced give already_current with no
    // commands, the same source and the same version; named is 2 because "Snare" and "Hat" came
    // back.
    auto again = prepare(returned, known, How::revision, current);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind, ImportKind::already_current);
    EXPECT_TRUE(again->commands.empty());
    EXPECT_EQ(again->named, 2u);
    EXPECT_EQ(again->source, first->source);
    EXPECT_EQ(again->version, first->version);

    // As a source, the same return is added after the reel's own splices.
    auto added = prepare(returned, known, How::source, current);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->kind, ImportKind::added);
    ASSERT_EQ(added->commands.size(), 3u);
    // The inserts land at indexes 3, 4 and 5, after the three splices of current.
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(added->commands[k].get<EditCommand::Insert>()->index, 3 + k);

    // Another return as the next revision removes every splice, then inserts.
    auto other = prepare(kit::reels::reel_of(samples, {2000}), known, How::revision, current);
    ASSERT_TRUE(other);
    ASSERT_EQ(other->commands.size(), 5u);
    for (std::uint64_t k = 0; k < 3; ++k)
        EXPECT_EQ(other->commands[k], EditCommand(EditCommand::Remove{tessal_reel::SpliceId::issued(k + 1)}));
    EXPECT_EQ(other->commands[3].get<EditCommand::Insert>()->index, 0u);
    EXPECT_EQ(other->commands[4].get<EditCommand::Insert>()->index, 1u);
    // Two sources: the three imports of returned share one, and the other return adds the second.
    EXPECT_EQ(prepare.registry.source_count(), 2u);
}

TEST(ReturnImport, TheOpenReelsOwnNamesWinWhenItIsTheKnownReel) {
    const auto samples = kit::reels::samples(4800, 10);
    const auto known = kit::reels::reel_of(samples, three, {"", "Snare", "Hat"});
    Prepared prepare;
    // Importing the known reel itself, with no known reel, gives a revision whose splices are then
    // relabelled "One", "Two" and "Three".
    auto first = prepare(known);
    ASSERT_TRUE(first);
    const auto renamed = revision_of(*first, {"One", "Two", "Three"});
    // What rendering the revision would give: each splice's samples.
    std::vector<kit::Sha256> audio;
    for (const auto& [start, end] : {std::pair{0, 1200}, {1200, 3000}, {3000, 4800}}) {
        kit::Bytes bytes;
        // Each splice's samples are written as f32 bytes and digested, two samples per frame.
        for (int k = 2 * start; k < 2 * end; ++k) tessal_morphagene::testing::put_f32(bytes, samples[k]);
        audio.push_back(kit::digest(bytes));
    }
    const auto returned = kit::reels::reel_of(samples, three);
    auto outcome = prepare(returned, known, How::source, renamed, audio);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(inserted_labels(*outcome), (std::vector<std::string>{"One", "Two", "Three"}));
    // Digests that are not the known reel's leave the known file's labels.
    audio[1] = kit::digest(kit::Bytes{1});
    outcome = prepare(returned, known, How::source, renamed, audio);
    ASSERT_TRUE(outcome);
    // One mismatched digest is enough for all three labels to fall back to the known file's, not
    // only the second.
    EXPECT_EQ(inserted_labels(*outcome), (std::vector<std::string>{"", "Snare", "Hat"}));
}

}  // namespace returns_import_test
