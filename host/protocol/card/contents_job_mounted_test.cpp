/*
 * Runs `work` on an attached card image with five 3 MiB slot files. In the first run a counter
 * raises the cancel flag when progress reaches 2; the test expects Cancelled with progress stopped
 * at 2. In the second run nothing cancels, and the test expects five listed reels, the third named
 * MG3.WAV with the SHA-256 of its own bytes as its version.
 */
#include "host/protocol/card/contents_job.hpp"

#include "card/testing/cards.hpp"

#include <gtest/gtest.h>

namespace contents_job_mounted_test {

using namespace tessal_host::protocol::card::contents;
using tessal_card::testing::TempTree;
using tessal_testing::AttachedCard;

namespace {

// Records the progress the work reports; raises the cancel flag once the
// work reaches a given count.
class Progress final : public tessal_host::protocol::jobs::Counter {
public:
    // `cancel_at` is the reach count that raises the shared flag. Passing 99 means the flag is
    // never raised for five files.
    Progress(std::atomic<bool>& cancel, std::uint32_t cancel_at) : cancel_(cancel), cancel_at_(cancel_at) {}
    void add(std::uint32_t) override {}
    void reach(std::uint32_t n) override {
        // `done` keeps the highest reach seen, clamped to the last total, so it never rises past
        // the file count.
        done = std::max(done, std::min(n, total_));
        // The flag goes up after the matching reach, so the file in progress at that moment sees
        // the cancel.
        if (n == cancel_at_) cancel_.store(true);
    }
    void total(std::uint32_t n) override { total_ = n; }
    // Commits only while the flag is down, so in `work` a flag raised at any point before commit
    // turns the result into Cancelled.
    bool commit(const std::atomic<bool>& cancel) override { return !cancel.load(); }
    std::uint32_t done = 0;

private:
    std::atomic<bool>& cancel_;
    std::uint32_t cancel_at_;
    std::uint32_t total_ = 0;
};

}  // namespace

TEST(ContentsWork, ACancelWhileTheThirdOfFiveFilesIsReadEndsItThere) {
    TempTree dir;
    std::vector<tessal_card::testing::CardFile> files;
    // Files MG1.WAV to MG5.WAV, each 3 << 20 bytes (3 MiB) filled with its own digit.
    for (char c : std::string("12345")) files.push_back({std::string("MG") + c + ".WAV", std::string(3 << 20, c)});
    auto image = tessal_card::testing::card_image(dir.path(), files);
    ASSERT_TRUE(image) << image.error();
    auto card = AttachedCard::attach(*image, {.name = "MGWORK"});
    ASSERT_TRUE(card) << card.error();
    auto volume = tessal_card::volume::probe::inspect(card->mount_path(), std::chrono::seconds(15));
    ASSERT_TRUE(volume);

    std::atomic<bool> cancel{false};
    // The reach of 2 comes after the second file, so the third file's hash pass sees the flag and
    // stops. `done` stays at 2.
    Progress progress(cancel, 2);
    auto end = work(*volume, std::nullopt, progress, cancel);
    EXPECT_TRUE(std::holds_alternative<tessal_host::protocol::jobs::Cancelled>(end));
    EXPECT_EQ(progress.done, 2u);

    std::atomic<bool> never{false};
    Progress whole(never, 99);
    auto listed = work(*volume, std::nullopt, whole, never);
    ASSERT_TRUE(std::holds_alternative<ContentsState>(listed));
    const auto& reels = std::get<state::Listed>(std::get<ContentsState>(listed)).reels;
    ASSERT_EQ(reels.size(), 5u);
    EXPECT_EQ(reels[2].name.str(), "MG3.WAV");
    // The version is the lowercase hex SHA-256 over the file's bytes.
    EXPECT_EQ(reels[2].version.str(), tessal_store::snapshots::Sha256::of(std::string(3 << 20, '3')).to_hex());
    EXPECT_EQ(whole.done, 5u);
}

}  // namespace contents_job_mounted_test
