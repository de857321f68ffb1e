// Opening a cache folder: its checks, its claim, the sweep of leftovers and
// strangers, and the index rebuilt in the order the entries were last used.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "media/testing/audio_fixtures.hpp"
#include "platform/testing/tmpfs.hpp"
#include "render/audition/cache.hpp"
#include "render/audition/layout.hpp"
#include "render/audition/sweep.hpp"
#include "render/audition/testing/plans.hpp"

namespace audition_open_test {

namespace {

namespace fs = std::filesystem;
namespace fx = tessal_media::testing::fixtures;
namespace au = tessal_render::audition;
using au::AuditionCache;
using au::testing::write_all;

// 2^30 bytes, a byte limit these tests never reach.
constexpr std::uint64_t gib = 1'073'741'824;

// A 64-character key: n as eight lowercase hex digits, then 56 'e's. key_of(1) starts "00000001",
// so its first two characters, "00", name its shard, as they do for every n used here.
std::string key_of(int n) {
    char head[9];
    std::snprintf(head, sizeof head, "%08x", n);
    return std::string(head) + std::string(56, 'e');
}

// Sets a file's modification time `seconds` before now (after, when negative).
void age(const fs::path& path, double seconds) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The cast truncates toward zero, so fractions of a second are dropped and the nanoseconds are
    // kept from now. A negative value puts the time in the future.
    const auto whole = static_cast<time_t>(seconds);
    timespec then{now.tv_sec - whole, now.tv_nsec};
    const timespec times[2] = {then, then};
    // AT_SYMLINK_NOFOLLOW sets the time of a link itself, not of its target.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void set_time(const fs::path& path, time_t seconds) {
    // Access and modification times are both set to an exact second, so the order among entries
    // does not depend on when the test runs.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A complete entry of made-up bytes: the sweep looks at names and sizes only.
void fake_entry(const fs::path& root, const std::string& key, std::size_t wav_bytes = 10) {
    // The entry's size is wav_bytes plus the two bytes of "{}", which is 12 by default.
    fs::create_directories(au::layout::shard_path(root, key));
    write_all(au::layout::wav_path(root, key), std::string(wav_bytes, 'w'));
    write_all(au::layout::record_path(root, key), "{}");
}

// Makes the root and writes the claim marker by hand, so a test starts from an already claimed
// folder without calling open.
fs::path claimed(const fx::TempDir& dir) {
    const auto root = dir / "cache";
    fs::create_directory(root);
    write_all(root / ".tessal-audition-cache", "tessal.audition-cache/1\n");
    return root;
}

TEST(AuditionOpen, FoldersThatCannotBeACacheAreRefusedBeforeAnythingIsMade) {
    fx::TempDir dir;
    EXPECT_EQ(AuditionCache::open("", gib, 32).error(), au::CacheError(au::cache_error::InvalidPath{}));
    EXPECT_EQ(AuditionCache::open("relative/cache", gib, 32).error(), au::CacheError(au::cache_error::InvalidPath{}));
    // A refused relative path must not have been created relative to the working directory.
    EXPECT_FALSE(fs::exists("relative"));
    for (const char* path : {"/Volumes", "/Volumes/CARD/cache", "/System/Volumes/Data/Volumes/x"})
        EXPECT_EQ(AuditionCache::open(path, gib, 32).error(), au::CacheError(au::cache_error::OutsideDataVolume{}))
            << path;
    // /VolumesX is not the volumes folder: it is made like any other folder.
    if (fs::exists("/Volumes")) {
        // The link's path does not begin with /Volumes, so the textual check passes. The later
        // check of the nearest existing ancestor must still refuse it, and nothing may appear in
        // /Volumes.
        fs::create_directory_symlink("/Volumes", dir / "link");
        EXPECT_EQ(AuditionCache::open(dir / "link" / "cache", gib, 32).error(),
                  au::CacheError(au::cache_error::OutsideDataVolume{}));
        EXPECT_FALSE(fs::exists("/Volumes/cache"));
    }
    std::string why;
    // Mounting may fail, for example without privileges; the case is then skipped and the reason
    // is left in why.
    auto tmpfs = tessal_platform::testing::Tmpfs::mount(1 << 20, std::nullopt, why);
    if (tmpfs) {
        EXPECT_EQ(AuditionCache::open(tmpfs->path() / "a" / "cache", gib, 32).error(),
                  au::CacheError(au::cache_error::OutsideDataVolume{}));
        // The refusal comes from the existing ancestor, before the missing folder "a" is made.
        EXPECT_FALSE(fs::exists(tmpfs->path() / "a"));
    }
    write_all(dir / "file", "x");
    // A regular file in place of the folder fails with a Render error, not InvalidPath.
    EXPECT_TRUE(AuditionCache::open(dir / "file", gib, 32).error().is<au::cache_error::Render>());

    fs::create_directory(dir / "foreign");
    write_all(dir / "foreign" / "notes.txt", "mine");
    // A non-empty folder without the marker is Foreign. Its files stay, and no marker is written
    // into it.
    EXPECT_EQ(AuditionCache::open(dir / "foreign", gib, 32).error(), au::CacheError(au::cache_error::Foreign{}));
    EXPECT_EQ(au::testing::read_all(dir / "foreign" / "notes.txt"), "mine");
    EXPECT_FALSE(fs::exists(dir / "foreign" / ".tessal-audition-cache"));
}

TEST(AuditionOpen, AMissingFolderIsMadeWithItsParentsAndClaimed) {
    fx::TempDir dir;
    auto cache = AuditionCache::open(dir / "a" / "b" / "cache", gib, 32);
    ASSERT_TRUE(cache) << cache.error().debug();
    // The root is reported in canonical form.
    EXPECT_EQ(cache->root(), fs::canonical(dir / "a" / "b" / "cache"));
    // A new cache holds only its claim marker.
    std::vector<fs::path> held(fs::directory_iterator(dir / "a" / "b" / "cache"), {});
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].filename(), ".tessal-audition-cache");
    // The limits come back as given; the three counts after them are zero for an empty cache.
    EXPECT_EQ(cache->usage(), (au::cache::Usage{gib, 32, 0, 0, 0}));
}

TEST(AuditionOpen, PartialFilesOfOtherProcessesGoOnlyAfterAMinute) {
    fx::TempDir dir;
    const auto root = claimed(dir);
    const std::string key = key_of(1);
    const auto shard = root / key.substr(0, 2);
    fs::create_directories(shard);
    const std::string own = std::to_string(::getpid());
    // Any pid other than our own; 1, unless this process is 1.
    const std::string other = std::to_string(::getpid() == 1 ? 2 : 1);
    struct Case {
        std::string name;
        double age;
        bool kept;
    };
    // Removed: another process's wav or json partial at 60 seconds or more, including one whose
    // pid and counter carry a leading plus. Kept: one at 59 seconds, our own pid, a future time,
    // an empty counter or pid, a pid beyond 32 bits, another extension, and a counter with
    // trailing text.
    const std::vector<Case> cases = {
        {"." + key + ".wav.tessal-partial-" + other + "-0", 60, false},
        {"." + key + ".json.tessal-partial-" + other + "-1", 61, false},
        {"." + key + ".wav.tessal-partial-+" + other + "-+2", 3600, false},
        {"." + key + ".wav.tessal-partial-" + other + "-3", 59, true},
        {"." + key + ".wav.tessal-partial-" + own + "-4", 3600, true},
        {"." + key + ".wav.tessal-partial-" + other + "-5", -3600, true},
        {"." + key + ".wav.tessal-partial-" + other + "-", 3600, true},
        {"." + key + ".wav.tessal-partial--6", 3600, true},
        {"." + key + ".wav.tessal-partial-4294967296-7", 3600, true},
        {"." + key + ".mp3.tessal-partial-" + other + "-8", 3600, true},
        {"." + key + ".wav.tessal-partial-" + other + "-9x", 3600, true},
    };
    for (const auto& c : cases) write_all(shard / c.name, "p");
    // Ages are set after all files are written, so writing one file does not disturb another's
    // time.
    for (const auto& c : cases) age(shard / c.name, c.age);
    ASSERT_TRUE(AuditionCache::open(root, gib, 32));
    for (const auto& c : cases) EXPECT_EQ(fs::exists(shard / c.name), c.kept) << c.name;
}

TEST(AuditionOpen, UnpairedFilesGoAndStrangersStay) {
    fx::TempDir dir;
    const auto root = claimed(dir);
    // Four distinct keys, all in shard "00".
    const std::string lone_wav = key_of(1), lone_record = key_of(2), young_wav = key_of(3), pair = key_of(4);
    fake_entry(root, pair);
    fs::create_directories(root / "00");
    write_all(au::layout::wav_path(root, lone_wav), "w");
    // A WAV file without a record goes once it is older than a minute; the young one below is
    // kept.
    age(au::layout::wav_path(root, lone_wav), 61);
    // A record without a WAV file goes whatever its age.
    write_all(au::layout::record_path(root, lone_record), "r");
    write_all(au::layout::wav_path(root, young_wav), "w");  // another host may be about to record it

    std::string upper = key_of(5);
    // One upper-case hex digit makes the name no valid key, so both of its files are strangers.
    upper[10] = 'E';
    std::string wrong_shard = key_of(6);
    // Each stranger is aged an hour yet must survive: a key in the wrong shard, an unknown
    // extension, a non-hex shard, a three-character shard, and a file at the root.
    std::vector<fs::path> strangers = {
        root / "00" / (upper + ".wav"),
        root / "00" / (upper + ".json"),
        root / "01" / (wrong_shard + ".wav"),  // its key names shard 00
        root / "00" / (key_of(7) + ".flac"),
        root / "0g" / (key_of(8) + ".wav"),
        root / "ab0" / ("ab" + key_of(9).substr(2) + ".wav"),
        root / "notes.txt",
    };
    for (const auto& s : strangers) {
        fs::create_directories(s.parent_path());
        write_all(s, "s");
        age(s, 3600);
    }
    fx::TempDir elsewhere;
    const std::string linked = "cd" + std::string(62, '1');
    write_all(elsewhere / (linked + ".wav"), "w");
    age(elsewhere / (linked + ".wav"), 3600);
    // A shard that is a link to another folder: the sweep must not delete the lone, old WAV file
    // reached through it.
    fs::create_directory_symlink(elsewhere.path(), root / "cd");

    auto cache = AuditionCache::open(root, gib, 32);
    ASSERT_TRUE(cache);
    EXPECT_FALSE(fs::exists(au::layout::wav_path(root, lone_wav)));
    EXPECT_FALSE(fs::exists(au::layout::record_path(root, lone_record)));
    EXPECT_TRUE(fs::exists(au::layout::wav_path(root, young_wav)));
    for (const auto& s : strangers) EXPECT_TRUE(fs::exists(s)) << s;
    EXPECT_TRUE(fs::exists(elsewhere / (linked + ".wav")));
    const auto state = cache->state();
    // Only the complete pair enters the index.
    ASSERT_EQ(state.entries.size(), 1u);
    EXPECT_EQ(state.entries.begin()->first, pair);
    EXPECT_EQ(state.entries.begin()->second.bytes, 12u);  // "{}" and ten bytes
}

TEST(AuditionOpen, EntriesAreStampedInTheOrderTheirRecordsWereTouched) {
    fx::TempDir dir;
    const auto root = claimed(dir);
    const time_t ten = 1'700'000'000;
    const std::vector<std::pair<std::string, time_t>> entries = {
        {key_of(1), ten + 120}, {key_of(2), ten}, {key_of(3), ten + 60}};
    for (const auto& [key, when] : entries) {
        fake_entry(root, key);
        set_time(au::layout::record_path(root, key), when);
    }
    auto cache = AuditionCache::open(root, gib, 32);
    ASSERT_TRUE(cache);
    const auto state = cache->state();
    EXPECT_EQ(state.clock, 3u);
    EXPECT_EQ(state.entries.at(key_of(1)).stamp, 3u);
    EXPECT_EQ(state.entries.at(key_of(2)).stamp, 1u);
    EXPECT_EQ(state.entries.at(key_of(3)).stamp, 2u);
}

TEST(AuditionOpen, AFolderOverTheLimitsLosesItsOldestEntries) {
    fx::TempDir dir;
    const auto root = claimed(dir);
    // Record times rise with i, so key 0 is the oldest.
    for (int i = 0; i < 40; ++i) {
        fake_entry(root, key_of(i));
        set_time(au::layout::record_path(root, key_of(i)), 1'700'000'000 + i);
    }
    auto cache = AuditionCache::open(root, gib, 32);
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->usage().entries, 32u);
    for (int i = 0; i < 40; ++i) {
        // With an entry limit of 32, the eight oldest (0 to 7) lose both of their files.
        EXPECT_EQ(fs::exists(au::layout::wav_path(root, key_of(i))), i >= 8) << i;
        EXPECT_EQ(fs::exists(au::layout::record_path(root, key_of(i))), i >= 8) << i;
    }
    // The byte limit counts too: 12 bytes each, a limit of 30 keeps two.
    auto small = AuditionCache::open(root, 30, 32);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->usage().entries, 2u);
    EXPECT_TRUE(fs::exists(au::layout::wav_path(root, key_of(39))));
}

TEST(AuditionOpen, PartialNamesAreReadWhole) {
    const std::string key(64, 'a');
    auto p = au::sweep::partial_name("." + key + ".json.tessal-partial-12-34");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->key, key);
    // The pid and counter are read as numbers from the text after "tessal-partial-".
    EXPECT_EQ(p->pid, 12u);
    EXPECT_EQ(p->counter, 34u);
    // The name must start with a dot, and the key must be all 64 characters.
    EXPECT_FALSE(au::sweep::partial_name(key + ".wav.tessal-partial-12-34"));
    EXPECT_FALSE(au::sweep::partial_name("." + key.substr(1) + ".wav.tessal-partial-12-34"));
    // A plus with no digits after it is not a number.
    EXPECT_FALSE(au::sweep::partial_name("." + key + ".wav.tessal-partial-+-34"));
    // The largest 32-bit pid and 64-bit counter are accepted; one past the 64-bit maximum is
    // refused.
    EXPECT_TRUE(au::sweep::partial_name("." + key + ".wav.tessal-partial-4294967295-18446744073709551615"));
    EXPECT_FALSE(au::sweep::partial_name("." + key + ".wav.tessal-partial-1-18446744073709551616"));
}

}  // namespace

}  // namespace audition_open_test
