/*
 * Checks the editable helpers on plain folders with no mounted card. These cover listing and
 * selecting slot files in a root, refusing a root with too many entries, the placement and layout
 * rules of `open_store`, and how `digest` maps pass outcomes. `volume_at` describes a card mounted
 * at a test folder from a device that nothing here is mounted from, so the store placement tests
 * turn on paths alone.
 */
#include "card/snapshot/editable.hpp"

#include "card/testing/temp_tree.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace editable_test {

namespace fs = std::filesystem;
using namespace tessal_card::snapshot::editable;
using tessal_card::inventory::Root;
using tessal_card::testing::TempTree;
namespace classify = tessal_card::volume::classify;

namespace {

// Every reel here has the digest of "x". `selected` is tested on name and slot only, never on the
// version.
ObservedReel reel(std::uint8_t slot, std::string name) {
    return ObservedReel{std::move(name), Sha256::of("x"), *Slot::of(slot)};
}

// A volume record standing for a card mounted at `mount` from a device that
// nothing here is mounted from.
Volume volume_at(const fs::path& mount) {
    // The verdict is Supported and the media size is 1 byte; only the mount path matters to the
    // tests that use this record.
    Volume v;
    v.mount_path = mount.string();
    v.device = "/dev/disk99s1";
    v.uuid = "U";
    v.media_bytes = 1;
    v.type_name = "msdos";
    v.classification = classify::Classification{classify::filesystem::Fat32{}, classify::Supported{}, false};
    return v;
}

}  // namespace

// Excluded are a folder named like a slot, a file in a subfolder, a non-slot name, a "._" clutter
// file and a symlink. What remains is ordered by slot number, with mga.wav listed last as slot 10.
TEST(CardSlots, RootFilesNamedLikeSlotsInSlotOrder) {
    TempTree card;
    card.write("mga.wav", "10");
    card.write("MG1.WAV", "1");
    card.write("mg2.wav", "2");
    card.write("mg3.wav/inside", "a folder named like a slot");
    card.write("sub/mg4.wav", "not in the root");
    card.write("options.txt", "o");
    card.write("._mg1.wav", "clutter");
    fs::create_symlink("mg2.wav", card / "mg5.wav");
    auto root = Root::open(card.path().string());
    auto listed = slots(*root);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].slot.number(), 1);
    EXPECT_EQ((*listed)[0].item.display, "MG1.WAV");
    EXPECT_EQ((*listed)[1].item.display, "mg2.wav");
    EXPECT_EQ((*listed)[2].slot.number(), 10);

    EXPECT_EQ(selected(*root, reel(1, "MG1.WAV"))->display, "MG1.WAV");
    // Names are compared byte for byte, and a folder is never a slot file, so each mismatch is
    // `Changed`.
    EXPECT_EQ(selected(*root, reel(1, "mg1.wav")).error(), EditableFailure::Changed);  // another case
    EXPECT_EQ(selected(*root, reel(2, "mg1.wav")).error(), EditableFailure::Changed);
    EXPECT_EQ(selected(*root, reel(3, "mg3.wav")).error(), EditableFailure::Changed);  // a folder

    // Two names that differ only in case make the whole listing ambiguous. Both listing and
    // selection of an unrelated slot fail as `Unavailable`.
    card.write("Mg2.wav", "twin");  // two names the card could confuse
    EXPECT_EQ(slots(*root).error(), EditableFailure::Unavailable);
    EXPECT_EQ(selected(*root, reel(1, "MG1.WAV")).error(), EditableFailure::Unavailable);
}

TEST(CardSlots, ARootPastTheLimitsCannotBeListed) {
    TempTree card;
    card.write("mg1.wav", "1");
    // 50,000 extra entries in the root exceed what `slots` will list, so the listing fails.
    for (int i = 0; i < 50'000; ++i) {
        const int fd = ::open((card / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    auto root = Root::open(card.path().string());
    EXPECT_EQ(slots(*root).error(), EditableFailure::Unavailable);
}

TEST(EditableStore, OnlyAnAbsoluteFolderOffTheCardWhosePartsHaveTheirTypes) {
    TempTree tree;
    fs::create_directories(tree / "card");
    const Volume card = volume_at(tree / "card");
    const Sha256 digest = Sha256::of("reel");
    const std::string hex = digest.to_hex();

    // Neither new nor deeper exists, so the card check runs on their nearest existing parent, and
    // the store's folders are then created.
    EXPECT_TRUE(open_store(card, tree / "new" / "deeper", digest));  // made from its nearest parent
    EXPECT_TRUE(fs::is_directory(tree / "new" / "deeper" / "blobs"));
    EXPECT_FALSE(open_store(card, "relative/store", digest));
    EXPECT_FALSE(open_store(card, "", digest));
    EXPECT_FALSE(open_store(card, "/Volumes/x/store", digest));
    EXPECT_FALSE(open_store(card, tree / "card" / "store", digest));
    fs::create_directory_symlink(tree / "card", tree / "to-card");
    EXPECT_FALSE(open_store(card, tree / "to-card" / "store", digest));

    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
    };
    // Each case spoils one part of a fresh store folder, giving that part the wrong type, so only
    // that rule refuses it.
    const Case cases[] = {
        {"blobs a link", [](const fs::path& s) { fs::create_directory_symlink(s / "elsewhere", s / "blobs"); }},
        {"tmp a file", [](const fs::path& s) { std::ofstream(s / "tmp") << "x"; }},
        {"manifests a file", [](const fs::path& s) { std::ofstream(s / "manifests") << "x"; }},
        {"the blob a folder",
         [&](const fs::path& s) { fs::create_directories(s / "blobs" / hex.substr(0, 2) / hex); }},
        {"the blob's folder a file",
         [&](const fs::path& s) {
             fs::create_directories(s / "blobs");
             std::ofstream(s / "blobs" / hex.substr(0, 2)) << "x";
         }},
    };
    for (const auto& c : cases) {
        const fs::path store = tree / c.name;
        fs::create_directories(store);
        c.spoil(store);
        EXPECT_FALSE(open_store(card, store, digest)) << c.name;
    }
}

// `stop` turns even a successful hash into `Cancelled`. Both a pass outcome and a stage outcome
// yield their digest when they succeed.
TEST(EditableDigest, TheUntilTestFirstThenTheOutcome) {
    const Until never = [] { return false; };
    const Until stop = [] { return true; };
    using namespace tessal_card::snapshot::passes;
    EXPECT_EQ(digest(PassOutcome(outcome::Hashed{Sha256::of("a"), true}), never), Sha256::of("a"));
    EXPECT_EQ(digest(PassOutcome(outcome::Hashed{Sha256::of("a"), true}), stop).error(), EditableFailure::Cancelled);
    EXPECT_EQ(digest(PassOutcome(outcome::Changed{}), never).error(), EditableFailure::Changed);
    EXPECT_EQ(digest(PassOutcome(outcome::Gone{}), never).error(), EditableFailure::Unavailable);
    EXPECT_EQ(digest(StageOutcome(outcome::Unreadable{cancelled()}), never).error(), EditableFailure::Unavailable);
    EXPECT_EQ(digest(StageOutcome(outcome::Staged{Sha256::of("b"), false}), never), Sha256::of("b"));
}

}  // namespace editable_test
