// The settings memory: which file each slot gives, the once-only fallback,
// and what stored snapshots say about `options.txt`.
#include "host/protocol/settings/card_file.hpp"

#include "host/protocol/settings/source.hpp"
#include "host/protocol/settings/testing/snapshots.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace settings_card_file_test {

using namespace tessal_host::protocol::settings;
using namespace tessal_host;
using card_file::CardOrigin;
using card_file::Learned;
using card_file::Memory;
using samples::CardSnapshot;
using tessal_store::snapshots::Sha256;
using tessal_store::snapshots::SnapshotStore;

namespace {

// A fresh folder, removed with everything in it.
class ScratchDir {
public:
    // mkdtemp replaces the XXXXXX in place and creates the folder; if it fails, path_ stays empty.
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessal-settings-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    // The error_code overload of remove_all keeps the destructor from throwing.
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Two distinct volume keys of 64 hex characters, the length of a SHA-256 in hex.
const auto key_a = *text::Digest::make(std::string(64, 'a'));
const auto key_b = *text::Digest::make(std::string(64, 'b'));

// A card-read file has no snapshot digest and a fixed time, so two calls with the same label and
// bytes compare equal.
Learned card_file_of(const char* label, std::optional<std::string> bytes) {
    return Learned{{text::Detail::lossy(label), std::nullopt, 1700000000}, std::move(bytes)};
}

// A memory whose fallback counts its runs.
struct CountedMemory {
    // The lambda captures this to count runs, so tests can check that Memory calls its fallback at
    // most once; it returns the given file on each run.
    explicit CountedMemory(std::optional<Learned> fallback = std::nullopt)
        : memory([this, fallback] {
              ++runs;
              return fallback;
          }) {}
    int runs = 0;
    Memory memory;
};

// No volume stands for a request without a card key.
source::Source choose(Memory& memory, std::optional<text::Digest> volume = std::nullopt) {
    return source::choose_source(memory, volume);
}

// Null when the source is None or Missing.
const std::string* bytes_of(const source::Source& s) {
    const auto* file = std::get_if<source::kind::File>(&s);
    return file ? &file->bytes : nullptr;
}

const CardOrigin* origin_of(const source::Source& s) {
    if (const auto* file = std::get_if<source::kind::File>(&s)) return &file->origin;
    if (const auto* missing = std::get_if<source::kind::Missing>(&s)) return &missing->origin;
    return nullptr;
}

class StoredSnapshots : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = SnapshotStore::open(dir_.path());
        ASSERT_TRUE(opened) << opened.error().text();
        store_.emplace(std::move(*opened));
    }
    // A store failure is recorded as a test failure and a default Sha256 is returned, so the test
    // goes on.
    Sha256 stored(const CardSnapshot& card) {
        auto id = samples::store_snapshot(*store_, card);
        EXPECT_TRUE(id) << id.error();
        return id.value_or(Sha256{});
    }
    tessal_store::snapshots::Manifest manifest(const Sha256& id) { return *store_->load(id); }
    // Rewrites the stored blob of these bytes with one extra byte, so its content no longer
    // matches the digest the manifest records.
    void alter_blob_of(const std::string& bytes) {
        std::ofstream(store_->blobs.path_under(Sha256::of(bytes)), std::ios::binary | std::ios::trunc) << bytes << "!";
    }

    ScratchDir dir_;
    std::optional<SnapshotStore> store_;
};

}  // namespace

// Before anything is learned, an unkeyed choice runs the fallback. The second choice reuses its
// empty result, and a file learned later wins without running it again.
TEST(SettingsMemory, AtStartNoSourceAndTheFallbackRunsOnceEvenWhenEmpty) {
    CountedMemory counted;
    EXPECT_EQ(choose(counted.memory), source::Source{source::kind::None{}});
    EXPECT_EQ(choose(counted.memory), source::Source{source::kind::None{}});
    EXPECT_EQ(counted.runs, 1);
    // A card read with a key never consults the fallback.
    EXPECT_EQ(choose(counted.memory, key_a), source::Source{source::kind::None{}});
    EXPECT_EQ(counted.runs, 1);

    counted.memory.learn(card_file_of("LATER", "1 2 3\n"));
    EXPECT_EQ(*bytes_of(choose(counted.memory)), "1 2 3\n");
    EXPECT_EQ(counted.runs, 1);
}

// The fallback is consulted only while the last-learned slot is empty, so here it never runs. A
// fallback without bytes gives Missing with its origin, not None.
TEST(SettingsMemory, TheFallbackServesOnlyWhileNothingWasLearned) {
    CountedMemory counted(card_file_of("OLD", "old"));
    counted.memory.learn(card_file_of("NEW", "new"));
    EXPECT_EQ(*bytes_of(choose(counted.memory)), "new");
    EXPECT_EQ(counted.runs, 0);

    CountedMemory fresh(card_file_of("OLD", std::nullopt));
    EXPECT_EQ(choose(fresh.memory), source::Source{source::kind::Missing{card_file_of("OLD", {}).origin}});
    EXPECT_EQ(fresh.runs, 1);
}

// The second card read replaces the card pair, so key_a now finds nothing. The unkeyed choice
// follows the last-learned slot, which the same read set to B.
TEST(SettingsMemory, ACardReadReplacesTheCardBeforeIt) {
    CountedMemory counted;
    counted.memory.learn_from_card(key_a, card_file_of("A", "file of A"));
    EXPECT_EQ(*bytes_of(choose(counted.memory, key_a)), "file of A");
    counted.memory.learn_from_card(key_b, card_file_of("B", std::nullopt));
    EXPECT_EQ(choose(counted.memory, key_a), source::Source{source::kind::None{}});
    EXPECT_EQ(choose(counted.memory, key_b), source::Source{source::kind::Missing{card_file_of("B", {}).origin}});
    EXPECT_EQ(choose(counted.memory), source::Source{source::kind::Missing{card_file_of("B", {}).origin}});
    EXPECT_EQ(counted.runs, 0);
}

// The snapshot fills only the last-learned slot, so the key of the earlier card read still finds
// card A. Its 1,700,000,123,999 ms become 1,700,000,123 s, and the label's non-ASCII bytes come
// out as a single "?".
TEST_F(StoredSnapshots, ASnapshotRememberedAfterACardReadAnswersWithoutAKey) {
    CountedMemory counted;
    counted.memory.learn_from_card(key_a, card_file_of("A", "file of A"));
    const auto id = stored({.label = "B\xc3\xa9", .taken_at_unix_ms = 1'700'000'123'999, .options = "file of B"});
    card_file::remember_snapshot(counted.memory, "B\xc3\xa9", id, manifest(id), dir_.path());

    const auto unkeyed = choose(counted.memory);
    EXPECT_EQ(*bytes_of(unkeyed), "file of B");
    EXPECT_EQ(origin_of(unkeyed)->wire(),
              (wire::FileOrigin{wire::file_origin::Snapshot{text::Detail::lossy("B?"), *text::Digest::make(id.to_hex()),
                                                            1'700'000'123}}));
    const auto keyed = choose(counted.memory, key_a);
    EXPECT_EQ(*bytes_of(keyed), "file of A");
    EXPECT_FALSE(origin_of(keyed)->snapshot);

    // And a later card read replaces the remembered snapshot.
    counted.memory.learn_from_card(key_b, card_file_of("C", "file of C"));
    EXPECT_EQ(*bytes_of(choose(counted.memory)), "file of C");
}

// Each case stores a sample snapshot and asks what it says about options.txt. A partial snapshot
// that includes the file still gives it, a folder or a name under mg/ gives NoFile, and names that
// only begin alike do not match.
TEST_F(StoredSnapshots, WhatASnapshotSaysAboutTheSettingsFile) {
    using namespace card_file::snapshot_file;
    const auto says = [&](const CardSnapshot& card) { return card_file::in_snapshot(manifest(stored(card)), dir_.path()); };
    const auto file = [](const card_file::SnapshotFile& s) -> std::string {
        const auto* f = std::get_if<File>(&s);
        return f ? f->bytes : "(no bytes)";
    };
    EXPECT_EQ(file(says({.options = "1 2 3\n", .other_files = {"mg1.wav"}})), "1 2 3\n");
    EXPECT_EQ(file(says({.options = "upper\n", .options_name = "OPTIONS.TXT"})), "upper\n");
    EXPECT_EQ(file(says({.options = "partial\n", .partial = true})), "partial\n");
    const std::string large(70'000, 'x');
    EXPECT_EQ(file(says({.options = large})), large);  // whole: the memory cuts it, not this
    EXPECT_TRUE(std::holds_alternative<NoFile>(says({.options_is_folder = true})));
    EXPECT_TRUE(std::holds_alternative<NoFile>(says({.other_files = {"mg1.wav", "options.txt.bak", "options.tx"}})));
    EXPECT_TRUE(std::holds_alternative<NoFile>(says({.options = "deep", .options_name = "mg/options.txt"})));
    // A partial snapshot without the file may have left it out, so it cannot tell.
    EXPECT_TRUE(std::holds_alternative<CannotTell>(says({.partial = true})));

    const auto altered = stored({.options = "altered"});
    alter_blob_of("altered");
    EXPECT_TRUE(std::holds_alternative<CannotTell>(card_file::in_snapshot(manifest(altered), dir_.path())));
    const auto gone = stored({.options = "gone"});
    // A blob that cannot be opened cannot tell either.
    std::filesystem::remove(store_->blobs.path_under(Sha256::of(std::string("gone"))));
    EXPECT_TRUE(std::holds_alternative<CannotTell>(card_file::in_snapshot(manifest(gone), dir_.path())));
}

// Neither a partial snapshot without the file nor one with an altered blob changes the memory. A
// complete snapshot without the file replaces it with Missing, and a 70,000-byte file is held as
// its first 65,537 bytes.
TEST_F(StoredSnapshots, ASnapshotThatCannotTellChangesNothing) {
    CountedMemory counted;
    counted.memory.learn(card_file_of("A", "file of A"));
    const auto partial = stored({.partial = true});
    card_file::remember_snapshot(counted.memory, "P", partial, manifest(partial), dir_.path());
    const auto altered = stored({.options = "altered"});
    alter_blob_of("altered");
    card_file::remember_snapshot(counted.memory, "X", altered, manifest(altered), dir_.path());
    EXPECT_EQ(*bytes_of(choose(counted.memory)), "file of A");

    const auto without = stored({.label = "EMPTY"});
    card_file::remember_snapshot(counted.memory, "EMPTY", without, manifest(without), dir_.path());
    EXPECT_TRUE(std::holds_alternative<source::kind::Missing>(choose(counted.memory)));

    const auto large = stored({.options = std::string(70'000, 'y')});
    card_file::remember_snapshot(counted.memory, "L", large, manifest(large), dir_.path());
    EXPECT_EQ(*bytes_of(choose(counted.memory)), std::string(card_file::most_held_bytes, 'y'));
}

// Milliseconds become whole seconds rounded down, clamped at 4,294,967,295 from 4,294,967,296,000
// ms up. A 300-byte label is cut to 256 by lossy, and the snapshot digest is the id in hex.
TEST(SettingsMemory, TheTimeOfASnapshotInSeconds) {
    const Sha256 id{};
    EXPECT_EQ(CardOrigin::of_snapshot("L", id, 0).time, 0u);
    EXPECT_EQ(CardOrigin::of_snapshot("L", id, 4'294'967'295'999).time, 4'294'967'295u);
    EXPECT_EQ(CardOrigin::of_snapshot("L", id, 4'294'967'296'000).time, 4'294'967'295u);
    EXPECT_EQ(CardOrigin::of_snapshot("L", id, 18'446'744'073'709'551'615ull).time, 4'294'967'295u);
    EXPECT_EQ(CardOrigin::of_snapshot(std::string(300, 'n'), id, 1999).card.str(), std::string(256, 'n'));
    EXPECT_EQ(CardOrigin::of_snapshot("L", id, 1999).snapshot->str(), std::string(64, '0'));
}

// The partial snapshot at 9000 ms is passed over although it is newest. Of the two complete ones
// at 5000 ms the smaller identifier wins, and the test works out which that is since the digests
// are not known in advance. 5000 ms is reported as 5 s.
TEST_F(StoredSnapshots, TheFallbackIsTheNewestCompleteSnapshot) {
    EXPECT_FALSE(card_file::newest_in(*store_));

    stored({.label = "OLD", .taken_at_unix_ms = 1000, .options = "old"});
    stored({.label = "PARTIAL", .taken_at_unix_ms = 9000, .options = "partial", .partial = true});
    const auto first = stored({.label = "TIE1", .taken_at_unix_ms = 5000, .options = "tie one"});
    const auto second = stored({.label = "TIE2", .taken_at_unix_ms = 5000, .options = "tie two"});
    // A manifest that does not load is passed over.
    std::ofstream(store_->manifest_path(Sha256{})) << "{}";

    auto newest = card_file::newest_in(*store_);
    ASSERT_TRUE(newest);
    const bool first_smaller = first < second;
    EXPECT_EQ(newest->bytes, first_smaller ? "tie one" : "tie two");
    EXPECT_EQ(newest->origin.card.str(), first_smaller ? "TIE1" : "TIE2");
    EXPECT_EQ(newest->origin.snapshot->str(), (first_smaller ? first : second).to_hex());
    EXPECT_EQ(newest->origin.time, 5u);
}

// The newest complete snapshot decides alone: its altered blob gives no fallback even though an
// older snapshot is readable. A newer snapshot without the file gives a Learned with no bytes.
TEST_F(StoredSnapshots, TheFallbackStaysEmptyWhenTheNewestCannotTell) {
    stored({.label = "OLD", .taken_at_unix_ms = 1000, .options = "old"});
    stored({.label = "NEW", .taken_at_unix_ms = 2000, .options = "new and altered"});
    alter_blob_of("new and altered");
    EXPECT_FALSE(card_file::newest_in(*store_));

    stored({.label = "NEWEST", .taken_at_unix_ms = 3000});
    auto newest = card_file::newest_in(*store_);
    ASSERT_TRUE(newest);
    EXPECT_FALSE(newest->bytes);
    EXPECT_EQ(newest->origin.card.str(), "NEWEST");
}

}  // namespace settings_card_file_test
