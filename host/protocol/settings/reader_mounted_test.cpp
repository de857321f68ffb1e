// The card read of `settings.read_card` over real card images in a folder of
// the test's own: what it learns, and that every other answer leaves the
// memory as it was and the card act free.
#include "host/protocol/settings/reader.hpp"

#include "host/protocol/card/act.hpp"
#include "host/protocol/card/volumes.hpp"
#include "host/protocol/settings/source.hpp"
#include "host/protocol/settings/testing/options_text.hpp"
#include "tools/diskutil/testing/card_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>

namespace reader_mounted_test {

using namespace tessal_host::protocol::settings;
using namespace tessal_host;
using namespace std::chrono_literals;
using tessal_testing::AttachedCard;
namespace card = tessal_host::protocol::card;
namespace fs = std::filesystem;

namespace {

// Truncated to whole seconds like the reader's own stamp, so it can bound the learned time.
std::uint32_t now_s() {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// A memory whose fallback yields nothing, so whatever it holds comes from the reads under test.
struct NoFallback {
    card_file::Memory memory{[] { return std::optional<card_file::Learned>(); }};
};

class CardRead : public ::testing::Test {
protected:
    // Each test gets its own temporary folder. `canonical` resolves it so it matches the mount
    // paths the listing reports, which `key_of` compares as strings.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessal-settings-read-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = fs::canonical(pattern).string();
        fs::create_directory(dir_ + "/volumes");
    }
    // The cards are dropped before their folder is removed.
    void TearDown() override {
        cards_.clear();
        fs::remove_all(dir_);
    }

    // A card in the test's own folder of volumes; `prepare` puts files into its image first.
    AttachedCard& card(const std::string& folder, std::uint32_t serial,
                       const std::function<void(const std::string&)>& prepare = {},
                       tessal_testing::ImageOptions image_options = {}, tessal_testing::AttachOptions attach = {}) {
        // Each card gets its own serial, and `prepare` writes into the image before it is
        // attached.
        image_options.serial = serial;
        auto image = tessal_testing::make_card_image(dir_ + "/" + folder + ".img", image_options);
        EXPECT_TRUE(image) << image.error();
        if (prepare) prepare(*image);
        // The name carries the process id and the folder, which the tests then expect as the
        // learned card label.
        attach.name = "SET" + std::to_string(::getpid()) + folder;
        auto attached = AttachedCard::attach(*image, attach);
        EXPECT_TRUE(attached) << attached.error();
        // A `deque` keeps references to earlier cards valid when later ones are added, so callers
        // may hold the returned reference.
        cards_.push_back(std::move(*attached));
        fs::create_directory(dir_ + "/volumes/" + folder);
        auto moved = cards_.back().move_to(dir_ + "/volumes/" + folder);
        EXPECT_TRUE(moved) << moved.error();
        return cards_.back();
    }

    // Lists the test's folder as `card.volumes` would list /Volumes; the key of the card in `folder`.
    text::Digest key_of(const std::string& folder) {
        // Lists the test's folder with a 20-second timeout through the test's disk tool, by the
        // same path `card.volumes` takes for /Volumes.
        auto listed = card::volumes_in_with(dir_ + "/volumes", 20s, [](const std::string& path, auto timeout) {
            return tessal_card::volume::diskutil::disk_info_with(tessal_testing::diskutil_tool, path, timeout);
        });
        EXPECT_TRUE(listed);
        // Picks the volume whose listed mount path is the card's folder. The same listing fills
        // what `reader::read_card` later looks up by key.
        for (const auto& v : *listed)
            if (card::listed(v.key.str())->mount_path == dir_ + "/volumes/" + folder) return v.key;
        // Records a failure when no listed volume is mounted at that folder.
        ADD_FAILURE() << "no volume in " << folder;
        return *text::Digest::make(std::string(64, '0'));
    }

    static void put(const std::string& image, const std::string& name, const std::string& bytes) {
        auto put = tessal_testing::put_file(image, name, bytes);
        ASSERT_TRUE(put) << put.error();
    }

    // Taking another act succeeds only if the reader left none held. The lease taken here is
    // dropped at the end of the expression.
    static bool act_is_free() {
        return card::act::process::ACTS()->take(card::act::CardAct::capture).has_value();
    }

    std::string dir_;
    std::deque<AttachedCard> cards_;
};

}  // namespace

// Reading a card that has `options.txt` answers `found` true and frees the act. The file then
// becomes the memory's source both for that key and for no key, with the card's label and a time
// between the two clock reads.
TEST_F(CardRead, TheCardsSettingsFileIsLearnedWithItsCardAndTime) {
    const std::string bytes = samples::options_text();
    card("A", 0xA1, [&](const std::string& image) { put(image, "options.txt", bytes); });
    const auto key = key_of("A");
    NoFallback m;
    const std::uint32_t before = now_s();
    EXPECT_EQ(reader::read_card(m.memory, key), (wire::CardRead{wire::card_read::Read{true}}));
    EXPECT_TRUE(act_is_free());

    const auto keyed = source::choose_source(m.memory, key);
    const auto* file = std::get_if<source::kind::File>(&keyed);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->bytes, bytes);
    EXPECT_EQ(file->origin.card.str(), "SET" + std::to_string(::getpid()) + "A");
    EXPECT_FALSE(file->origin.snapshot);
    EXPECT_GE(file->origin.time, before);
    EXPECT_LE(file->origin.time, now_s());
    EXPECT_EQ(source::choose_source(m.memory, std::nullopt), keyed);
}

TEST_F(CardRead, AFolderOrNoEntryNamedOptionsTxtIsACardWithoutOne) {
    // `mmd` makes a folder named `options.txt`, which the reader opens as not a regular file.
    card("F", 0xF1, [](const std::string& image) {
        auto made = tessal_testing::run_program({"/usr/bin/mmd", "-i", image, "::options.txt"});
        ASSERT_EQ(made.status, 0) << made.err;
    });
    // Card E holds a file, but no `options.txt` at all.
    card("E", 0xE1, [](const std::string& image) { put(image, "mg1.wav", "not a reel"); });
    NoFallback m;
    for (const char* folder : {"F", "E"}) {
        const auto key = key_of(folder);
        // Both answer `found` false yet are learned: the source for the key is `Missing`, with the
        // card's label.
        EXPECT_EQ(reader::read_card(m.memory, key), (wire::CardRead{wire::card_read::Read{false}})) << folder;
        const auto chosen = source::choose_source(m.memory, key);
        ASSERT_TRUE(std::holds_alternative<source::kind::Missing>(chosen)) << folder;
        EXPECT_EQ(std::get<source::kind::Missing>(chosen).origin.card.str(),
                  "SET" + std::to_string(::getpid()) + folder);
    }
}

// A 70,000-byte file is cut to its first 65,537 bytes.
TEST_F(CardRead, ALargeFileIsHeldAsItsFirst65537Bytes) {
    std::string bytes = samples::options_text();
    bytes.resize(70'000, 'z');
    card("L", 0x11, [&](const std::string& image) { put(image, "options.txt", bytes); });
    NoFallback m;
    const auto key = key_of("L");
    EXPECT_EQ(reader::read_card(m.memory, key), (wire::CardRead{wire::card_read::Read{true}}));
    const auto chosen = source::choose_source(m.memory, key);
    ASSERT_TRUE(std::holds_alternative<source::kind::File>(chosen));
    EXPECT_EQ(std::get<source::kind::File>(chosen).bytes, bytes.substr(0, 65'537));
}

// Each answer other than a read is checked against a memory seeded with one earlier file: the
// memory must still hold that file and the act must be free.
TEST_F(CardRead, EveryOtherAnswerLeavesTheMemoryAsItWas) {
    auto& yanked_before = card("Y", 0x21, [](const std::string& image) { put(image, "options.txt", "1 2\n"); });
    auto& yanked_while = card("W", 0x22, [](const std::string& image) { put(image, "options.txt", "1 2\n"); });
    card("B", 0x23, [](const std::string& image) { put(image, "options.txt", "1 2\n"); });
    card("S", 0x24, {}, {.fat = 16});
    card("X", 0x25, {}, {}, {.fixed = true});
    const auto key_y = key_of("Y"), key_w = key_of("W"), key_b = key_of("B"), key_s = key_of("S"), key_x = key_of("X");

    NoFallback m;
    const card_file::Learned before{{text::Detail::lossy("EARLIER"), std::nullopt, 1}, "earlier"};
    m.memory.learn(before);
    const auto unchanged = [&](const char* what) {
        EXPECT_EQ(m.memory.last_learned(), before) << what;
        EXPECT_TRUE(act_is_free()) << what;
    };

    {
        // Holding the write act makes the read answer `Busy`; the inner block drops the act before
        // the check.
        auto held = card::act::process::ACTS()->take(card::act::CardAct::write);
        ASSERT_TRUE(held);
        EXPECT_EQ(reader::read_card(m.memory, key_b), (wire::CardRead{wire::card_read::Busy{}}));
    }
    unchanged("busy");

    // A FAT16 card and a fixed medium are both classified as not a card.
    EXPECT_EQ(reader::read_card(m.memory, key_s), (wire::CardRead{wire::card_read::NotACard{}}));
    unchanged("FAT16");
    EXPECT_EQ(reader::read_card(m.memory, key_x), (wire::CardRead{wire::card_read::NotACard{}}));
    unchanged("fixed media");

    // Pulled before the read, card Y is no longer mounted as listed, so the answer is no such
    // card.
    ASSERT_EQ(tessal_testing::diskutil({"yank", yanked_before.device()}).status, 0);
    EXPECT_EQ(reader::read_card(m.memory, key_y), (wire::CardRead{wire::card_read::NoSuchCard{}}));
    unchanged("yanked before");

    // Pulled after the act is taken, card W fails while being opened or read, and the answer is
    // `Unreadable`.
    const auto answer = reader::read_card(m.memory, key_w, [&] {
        ASSERT_EQ(tessal_testing::diskutil({"yank", yanked_while.device()}).status, 0);
    });
    EXPECT_EQ(answer, (wire::CardRead{wire::card_read::Unreadable{}}));
    unchanged("yanked while reading");
    // No card read is recorded for W either.
    EXPECT_FALSE(m.memory.card_read_last(key_w.str()));
}

// Card B is moved into the folder where A was listed. The key still finds A's listing, but the
// device differs, so the answer is no such card and nothing is learned.
TEST_F(CardRead, AnotherCardMountedWhereTheListedOneWasIsNoSuchCard) {
    auto& a = card("A", 0x31, [](const std::string& image) { put(image, "options.txt", "1 2\n"); });
    auto& b = card("B", 0x32, [](const std::string& image) { put(image, "options.txt", "3 4\n"); });
    const auto key_a = key_of("A");
    fs::create_directory(dir_ + "/elsewhere");
    ASSERT_TRUE(a.move_to(dir_ + "/elsewhere"));
    ASSERT_TRUE(b.move_to(dir_ + "/volumes/A"));
    NoFallback m;
    EXPECT_EQ(reader::read_card(m.memory, key_a), (wire::CardRead{wire::card_read::NoSuchCard{}}));
    EXPECT_FALSE(m.memory.last_learned());
}

}  // namespace reader_mounted_test
