/*
 * Tests that `folders` makes the record folders beneath an absolute root and refuses bad values,
 * that `words` turns host paths into words, and that `RunHooks` counts only recorded read-backs.
 * `Environment` sets a variable for one scope and restores it afterwards.
 */
#include "host/protocol/write/world.hpp"

#include "card/journal/testing/files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace world_test {

namespace world = tessal_host::protocol::write::world;
namespace fs = std::filesystem;
namespace engine = tessal_card::publish::engine;

namespace {

// Sets a variable for its lifetime and restores the earlier state on destruction.
class Environment {
public:
    Environment(const char* name, const std::string& value) : name_(name) {
        if (const char* was = std::getenv(name)) was_ = was;
        // An empty value unsets the variable, which `folders` and `words` treat the same as empty.
        if (value.empty()) ::unsetenv(name);
        else ::setenv(name, value.c_str(), 1);
    }
    // Restores the earlier value, or unsets the variable if it had none.
    ~Environment() {
        if (was_) ::setenv(name_, was_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> was_;
};

}  // namespace

TEST(WriteRecords, AreMadeBeneathAnAbsoluteFolderOffTheVolumes) {
    tessal_card::testing::TempDir dir;
    // Two missing levels, so the parents must be created too.
    const fs::path root = dir / "not" / "yet";
    {
        Environment writes("TESSAL_CARD_WRITES", root.string());
        auto first = world::folders();
        ASSERT_TRUE(first);
        EXPECT_TRUE(fs::is_directory(root / "renders"));
        EXPECT_TRUE(fs::is_directory(root / "journals"));
        EXPECT_EQ(first->renders, root / "renders");
        // The store reports the canonical form of its folder, so the expected path is
        // canonicalised as well.
        EXPECT_EQ(first->journals.path(), fs::canonical(root / "journals"));
        // A second call on folders that already exist still succeeds.
        EXPECT_TRUE(world::folders());
    }
    // Empty, relative, and two roots that reach the volumes folder are all refused.
    for (const std::string bad : {"", "relative/writes", "/Volumes/CARD/writes", "/System/Volumes/Data/Volumes/x"}) {
        Environment writes("TESSAL_CARD_WRITES", bad);
        EXPECT_FALSE(world::folders()) << bad;
        // A refused relative value must not create a folder relative to the working directory.
        if (!bad.empty() && bad.front() != '/') {
            EXPECT_FALSE(fs::exists(bad));
        }
    }
}

TEST(WriteRecords, WordsReplaceEveryPathOfThisMac) {
    Environment writes("TESSAL_CARD_WRITES", "/home/me/writes");
    Environment store("TESSAL_SNAPSHOT_STORE", "/home/me/store");
    struct Case {
        std::string text, mount, label, words;
    };
    const Case cases[] = {
        {"journal /home/me/writes/journals/ab.journal: denied", "", "",
         "journal Tessal's write records: denied"},
        {"blob /home/me/store/blobs/ab/cd missing", "", "", "blob Tessal's snapshots missing"},
        {"cannot read (/Users/me/My Music/take.wav) now", "", "", "cannot read (a file on this Mac) now"},
        {"open /tmp/x failed. Retry: /tmp/y: gone.", "", "", "open a file on this Mac failed. Retry: a file on this Mac: gone."},
        {"device /dev/disk4s1 and a/b and x/y", "", "", "device /dev/disk4s1 and a/b and x/y"},
        {"reading /Volumes/MG CARD/mg1.wav: I/O error", "/Volumes/MG CARD", "MG CARD",
         "reading MG CARD/mg1.wav: I/O error"},
        {"caf\xc3\xa9", "", "", "caf?"},
        {"/", "", "", "a file on this Mac"},
    };
    for (const auto& c : cases) EXPECT_EQ(world::words(c.text, c.mount, c.label).str(), c.words) << c.text;
    // A 300-character text is cut to 256.
    EXPECT_EQ(world::words(std::string(300, 'x'), "", "").str(), std::string(256, 'x'));
}

// Without the variables the host's own folders are unknown, so every path becomes "a file on this
// Mac".
TEST(WriteRecords, WordsWithoutTheVariablesNameEveryPathAFileOnThisMac) {
    Environment writes("TESSAL_CARD_WRITES", "");
    Environment store("TESSAL_SNAPSHOT_STORE", "");
    EXPECT_EQ(world::words("at /home/me/writes/journals/x.journal.", "", "").str(), "at a file on this Mac.");
}

TEST(WriteRecords, RunHooksCountEachReadBackAndNeverStop) {
    std::vector<std::uint32_t> seen;
    world::RunHooks hooks([&](std::uint32_t n) { seen.push_back(n); });
    const auto target = tessal_card::plan::slot::Target::settings();
    for (int i = 0; i < 3; ++i) {
        // Of the three steps only ReadBackRecorded counts, so three rounds report 1, 2 and 3, and
        // every step answers false.
        EXPECT_FALSE(hooks.at({1, engine::Step::ReadBack, target}));
        EXPECT_FALSE(hooks.at({1, engine::Step::ReadBackRecorded, target}));
        EXPECT_FALSE(hooks.at({1, engine::Step::WrittenRecorded, std::nullopt}));
    }
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2, 3}));
}

}  // namespace world_test
