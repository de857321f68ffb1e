/*
 * Runs the editable copies and splice counts against real card images. Each image is built by
 * `card_image`, attached as a mounted volume and described by a probe. The store lives in a
 * separate `TempTree`, so it is off the card unless a test deliberately links it there. Blob
 * contents are checked with the system's sha256sum program, independently of `Sha256`, and the
 * store's tmp and blobs folders are counted to show what was or was not kept.
 */
#include "card/snapshot/editable.hpp"

#include "card/testing/cards.hpp"
#include "morphagene/testing/reel_writing.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace editable_mounted_test {

namespace fs = std::filesystem;
using namespace tessal_card::snapshot::editable;
using tessal_card::testing::card_image;
using tessal_card::testing::entries_in;
using tessal_card::testing::TempTree;
using tessal_testing::AttachedCard;
namespace probe = tessal_card::volume::probe;
namespace mt = tessal_morphagene::testing;

namespace {

std::string as_text(const mt::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

const Until never = [] { return false; };

// sha256sum prints the hex digest first, so its first 64 characters are compared with `to_hex`.
std::string sha256sum(const fs::path& path) {
    return tessal_testing::run_program({"/usr/bin/sha256sum", path.string()}).out.substr(0, 64);
}

struct Card {
    TempTree dir;
    std::optional<AttachedCard> attached;
    Volume volume;
};

// A card holding `files`, attached and described as the client chose it.
void insert(Card& card, const std::vector<tessal_card::testing::CardFile>& files, std::uint32_t serial = 0x4D470001,
            const std::string& name = "MGEDIT") {
    auto image = card_image(card.dir.path(), files, serial);
    ASSERT_TRUE(image) << image.error();
    auto attached = AttachedCard::attach(*image, {.name = name});
    ASSERT_TRUE(attached) << attached.error();
    card.attached.emplace(std::move(*attached));
    auto described = probe::inspect(card.attached->mount_path(), std::chrono::seconds(15));
    ASSERT_TRUE(described) << described.error().text();
    card.volume = *described;
}

ObservedReel observed(std::uint8_t slot, std::string name, const std::string& bytes) {
    return ObservedReel{std::move(name), Sha256::of(bytes), *Slot::of(slot)};
}

}  // namespace

// The first copy stores the blob. The second finds it already verified and rewrites nothing, which
// the unchanged inode shows.
TEST(EditableCopies, ACopyIsTheVerifiedBlobAndIsMadeOnce) {
    const std::string bytes(1'500'000, 'r');
    Card card;
    insert(card, {{"MG1.WAV", bytes}, {"dir/", ""}, {"dir/take.wav", "source bytes"}});
    TempTree shelf;
    const fs::path store = shelf / "store";

    auto copied = copy(card.volume, observed(1, "MG1.WAV", bytes), store, never);
    ASSERT_TRUE(copied) << static_cast<int>(copied.error());
    EXPECT_EQ(*copied, tessal_store::snapshots::blobs::path_under(store, Sha256::of(bytes)));
    EXPECT_EQ(sha256sum(*copied), Sha256::of(bytes).to_hex());
    struct stat first {};
    ::stat(copied->c_str(), &first);

    auto again = copy(card.volume, observed(1, "MG1.WAV", bytes), store, never);
    ASSERT_TRUE(again);
    struct stat second {};
    ::stat(again->c_str(), &second);
    EXPECT_EQ(second.st_ino, first.st_ino);  // nothing written

    // A stored blob of the right length whose bytes no longer prove its name
    // is copied anew.
    std::string damaged = bytes;
    // One byte is changed and the length is kept, so the blob still passes the size check but
    // fails verification. It is then staged and committed again with the card's bytes.
    damaged[7] = 'X';
    fs::remove(*copied);
    std::ofstream(*copied, std::ios::binary) << damaged;
    ASSERT_TRUE(copy(card.volume, observed(1, "MG1.WAV", bytes), store, never));
    EXPECT_EQ(sha256sum(*copied), Sha256::of(bytes).to_hex());

    // The doubled slash and the inner "." are dropped, so this names dir/take.wav.
    auto source = copy_source(card.volume, "dir//./take.wav", Sha256::of("source bytes"), store, never);
    ASSERT_TRUE(source);
    EXPECT_EQ(sha256sum(*source), Sha256::of("source bytes").to_hex());
    // In order: a parent step, an absolute path, a leading ".", a ".." in the middle, the empty
    // path, and a file that cannot be opened. Each one ends as `Unavailable`.
    for (auto bad : {"../take.wav", "/dir/take.wav", "./dir/take.wav", "dir/../dir/take.wav", "", "dir/none.wav"})
        EXPECT_EQ(copy_source(card.volume, bad, Sha256::of("source bytes"), store, never).error(),
                  EditableFailure::Unavailable)
            << bad;

    // Other bytes than the version named: nothing is stored.
    EXPECT_EQ(copy(card.volume, observed(1, "MG1.WAV", "other"), store, never).error(), EditableFailure::Changed);
    // The slot name is compared byte for byte, so a lower-case name fails as `Changed` even on a
    // card that ignores case.
    EXPECT_EQ(copy(card.volume, observed(1, "mg1.wav", bytes), store, never).error(), EditableFailure::Changed);
    EXPECT_EQ(entries_in(store / "tmp"), 0u);
    // Two blobs, the reel and the source. The failed copies left nothing, either staged or stored.
    EXPECT_EQ(entries_in(store / "blobs"), 2u);
}

// The reel is large enough to be read in more than one chunk, so the until test is asked several
// times during each read.
TEST(EditableCopies, ACancelDuringTheSecondReadLeavesNothing) {
    const std::string bytes(1'500'000, 'c');
    Card card;
    insert(card, {{"MG1.WAV", bytes}});
    TempTree shelf;
    int asked = 0;
    // Two chunks and the digest's check for the first read; the second read
    // is stopped at its first chunk.
    auto cancelled = copy(card.volume, observed(1, "MG1.WAV", bytes), shelf / "store", [&] { return ++asked >= 4; });
    EXPECT_EQ(cancelled.error(), EditableFailure::Cancelled);
    EXPECT_EQ(entries_in(shelf / "store" / "tmp"), 0u);
    EXPECT_FALSE(fs::exists(tessal_store::snapshots::blobs::path_under(shelf / "store", Sha256::of(bytes))));
}

TEST(EditableCopies, TheCardMustBeTheChosenOneAtItsPlaceWithTheStoreOffIt) {
    const std::string bytes = "reel bytes";
    Card card;
    insert(card, {{"MG1.WAV", bytes}});
    TempTree shelf;
    const auto reel = observed(1, "MG1.WAV", bytes);

    // A store that leads onto the card through a link.
    fs::create_directory_symlink(card.attached->mount_path(), shelf / "on-card");
    // The store's nearest existing ancestor resolves through the link onto the card, so
    // `open_store` refuses it.
    EXPECT_EQ(copy(card.volume, reel, shelf / "on-card" / "store", never).error(), EditableFailure::Store);

    // The same card mounted at another place: the chosen path describes nothing.
    const Volume chosen = card.volume;
    fs::create_directories(shelf / "elsewhere");
    // After the move, probing the chosen mount path describes nothing, so the first volume check
    // fails as `Unavailable`.
    ASSERT_TRUE(card.attached->move_to((shelf / "elsewhere").string()));
    EXPECT_EQ(copy(chosen, reel, shelf / "store", never).error(), EditableFailure::Unavailable);
    card.attached->detach();

    // Another card at the chosen place.
    Card other;
    // A different serial at the same mount path and with the same name makes `differs` report a
    // change. The other card's own description still copies.
    insert(other, {{"MG1.WAV", bytes}}, 0x4D470077, "MGEDIT");
    ASSERT_EQ(other.volume.mount_path, chosen.mount_path);
    EXPECT_EQ(copy(chosen, reel, shelf / "store", never).error(), EditableFailure::Changed);
    EXPECT_TRUE(copy(other.volume, reel, shelf / "store", never));
}

TEST(OrganizeCounts, CountsASoundReelAndNothingElse) {
    // Three markers give the four splices counted below, and all four are kept.
    const auto markers = mt::markers_of(4800, {1000, 2500, 4000});
    const std::string written = as_text(mt::write_reel(markers, mt::noise(4800, 5)).first);
    mt::Riff cd_rate;
    cd_rate.chunk("fmt ", mt::fmt_body(3, 2, 44100, 352800, 8, 32));
    cd_rate.chunk("data", mt::zero_samples(100));
    const std::string slow = as_text(cd_rate.bytes());
    // Cut by the module to a bare header under the old RIFF size.
    mt::Riff bare;
    bare.chunk("fmt ", mt::float_stereo_fmt());
    bare.chunk("data", {});
    bare.riff_size(96'000);
    const std::string cut = as_text(bare.bytes());
    // A sound reel of no frames at all.
    mt::Riff none;
    none.chunk("fmt ", mt::float_stereo_fmt());
    none.chunk("data", {});
    const std::string empty = as_text(none.bytes());
    Card card;
    insert(card, {{"MG1.WAV", written}, {"MG2.WAV", slow}, {"MG3.WAV", "not a reel"}, {"MG4.WAV", cut},
                  {"MG5.WAV", empty}});
    TempTree shelf;
    const fs::path store = shelf / "store";

    EXPECT_EQ(organize_counts(card.volume, observed(1, "MG1.WAV", written), store, never),
              OrganizeCounts(organize::Counts{4, 4}));
    // A format other than the module's gives `NoMap`, as do bytes that are not a reel at all.
    EXPECT_EQ(organize_counts(card.volume, observed(2, "MG2.WAV", slow), store, never), OrganizeCounts(organize::NoMap{}));
    EXPECT_EQ(organize_counts(card.volume, observed(3, "MG3.WAV", "not a reel"), store, never),
              OrganizeCounts(organize::NoMap{}));
    // Counts for a sound reel in the module's format only: a damaged one has
    // no map, an empty sound one has no splices.
    EXPECT_EQ(organize_counts(card.volume, observed(4, "MG4.WAV", cut), store, never), OrganizeCounts(organize::NoMap{}));
    EXPECT_EQ(organize_counts(card.volume, observed(5, "MG5.WAV", empty), store, never),
              OrganizeCounts(organize::Counts{0, 0}));
    EXPECT_EQ(organize_counts(card.volume, observed(1, "MG1.WAV", "an older version"), store, never),
              OrganizeCounts(organize::Failure{EditableFailure::Changed}));
    EXPECT_EQ(organize_counts(card.volume, observed(1, "MG1.WAV", written), store, [] { return true; }),
              OrganizeCounts(organize::Failure{EditableFailure::Cancelled}));
    // Nothing is kept.
    EXPECT_EQ(entries_in(store / "tmp"), 0u);
    // `organize_counts` stages a verified copy but never commits it, so both folders stay empty.
    EXPECT_EQ(entries_in(store / "blobs"), 0u);
}

}  // namespace editable_mounted_test
