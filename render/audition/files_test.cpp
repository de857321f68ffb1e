// The cache folder's layout: the marker's claim, shard names, the record's
// one encoding and its durable writing, and the machine class.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "media/testing/audio_fixtures.hpp"
#include "render/audition/files.hpp"
#include "render/audition/layout.hpp"
#include "render/audition/machine.hpp"
#include "render/audition/testing/plans.hpp"

namespace audition_files_test {

namespace {

namespace fs = std::filesystem;
namespace fx = tessal_media::testing::fixtures;
namespace au = tessal_render::audition;
using au::testing::read_all;
using au::testing::write_all;

// The names are sorted so that comparisons do not depend on the order in which the directory
// yields them.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AuditionFiles, AnEmptyFolderIsClaimedWithTheMarkerAlone) {
    fx::TempDir dir;
    ASSERT_TRUE(au::files::claim(dir.path()));
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{".tessal-audition-cache"});
    EXPECT_EQ(read_all(dir / ".tessal-audition-cache"), "tessal.audition-cache/1\n");
    // 24 is the marker's byte count with its line feed, so nothing else was written.
    EXPECT_EQ(fs::file_size(dir / ".tessal-audition-cache"), 24u);
    // A claimed folder stays claimed, whatever it holds by then.
    write_all(dir / "other", "x");
    EXPECT_TRUE(au::files::claim(dir.path()));
}

TEST(AuditionFiles, OtherMarkersAndUnmarkedContentsAreForeignOrFail) {
    struct Case {
        const char* what;
        std::string marker;  // empty: no marker, a hidden file instead
        bool foreign;
    };
    // The first four cases are Foreign. The last fails as Io because the marker is checked as
    // UTF-8 before its bytes are compared.
    const std::vector<Case> cases = {
        {"a hidden file and no marker", "", true},
        {"no line feed", "tessal.audition-cache/1", true},
        {"a carriage return", "tessal.audition-cache/1\r\n", true},
        {"a second line", "tessal.audition-cache/1\nmore\n", true},
        {"bytes that are not UTF-8", std::string("tessal.audition-cache/1\n\xff", 25), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fx::TempDir dir;
        if (c.marker.empty())
            write_all(dir / ".hidden", "");
        else
            write_all(dir / ".tessal-audition-cache", c.marker);
        const auto before = listing(dir.path());
        auto claimed = au::files::claim(dir.path());
        ASSERT_FALSE(claimed);
        if (c.foreign)
            EXPECT_EQ(claimed.error(), au::CacheError(au::cache_error::Foreign{}));
        else
            EXPECT_TRUE(claimed.error().is<au::cache_error::Io>());
        // A refused claim writes nothing, so the listing before and after must match.
        EXPECT_EQ(listing(dir.path()), before);
    }
    fx::TempDir dir;
    // A directory in the marker's place fails the read as IsADirectory instead of passing for a
    // missing marker.
    fs::create_directory(dir / ".tessal-audition-cache");
    auto claimed = au::files::claim(dir.path());
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error(), au::CacheError(au::cache_error::Io{tessal_platform::IoKind::IsADirectory}));
}

TEST(AuditionFiles, KeysLieInTheShardOfTheirFirstTwoDigits) {
    // This is a 64-digit key as is_key requires, and its shard is its first two bytes.
    const std::string key = "3f" + std::string(62, 'a');
    EXPECT_EQ(au::layout::wav_path("/c", key), fs::path("/c/3f/" + key + ".wav"));
    EXPECT_EQ(au::layout::record_path("/c", key), fs::path("/c/3f/" + key + ".json"));
    // Keys shorter than two bytes fall back to the "00" shard.
    EXPECT_EQ(au::layout::shard_name("a"), "00");
    EXPECT_EQ(au::layout::shard_name("a\xc3\xa9"), "00");  // the third byte continues "é"
    // Here the third byte begins a two-byte character rather than continuing one, so the first two
    // bytes stand.
    EXPECT_EQ(au::layout::shard_name("ab\xc3\xa9"), "ab");
}

TEST(AuditionFiles, ARecordIsOneCompactObjectInItsFixedOrder) {
    auto m = au::testing::made(1000, 48'000, 1, 2);
    tessal_render::receipt::RenderReceipt r;
    r.plan_digest = m.key;
    r.audio_digest = std::string(64, 'b');
    r.renderer = "tessal-render-v1";
    r.source_profile = "velmar-5.0.1-aligned1-bh2-ratio512-cubic64-cutoff095-v2";
    r.writer_profile = "mg204-reel-w1";
    r.file_sha256 = std::string(64, 'c');
    r.file_bytes = 8100;
    r.frames = 1000;
    const auto record = au::Record::make(*m.plan, r, "x86_64+avx+fma+sse3");
    // The fields appear in one fixed order with no whitespace. The splice table comes from the
    // plan, here two splices of 500 frames each.
    const std::string expected =
        R"({"schema":"tessal.audition-entry/1","plan_digest":")" + m.key + R"(","audio_digest":")" +
        std::string(64, 'b') +
        R"(","renderer_profile":"tessal-render-v1","src_profile":"velmar-5.0.1-aligned1-bh2-ratio512-cubic64-cutoff095-v2",)"
        R"("writer_profile":"mg204-reel-w1","converted":false,"machine":"x86_64+avx+fma+sse3","file_sha256":")" +
        std::string(64, 'c') +
        R"(","file_bytes":8100,"frames":1000,"splices":[{"id":1,"start":0,"frames":500},{"id":2,"start":500,"frames":500}]})";
    EXPECT_EQ(record.encode(), expected);
    // Parsing the canonical bytes gives back the same record, so encode and parse round-trip.
    EXPECT_EQ(au::Record::parse(expected), record);

    auto empty = record;
    empty.splices.clear();
    // An empty splice table is still written, as an empty array.
    EXPECT_NE(empty.encode().find(R"("splices":[]})"), std::string::npos);

    // What the reader refuses outright, and what it reads but is not canonical.
    std::string extra = expected;
    // Unknown members, repeated members, negative counts and extra splice members are all refused,
    // and so are a non-object and empty input.
    extra.insert(extra.size() - 1, R"(,"more":1)");
    std::string twice = expected;
    twice.insert(1, R"("frames":1000,)");
    std::string negative = expected;
    negative.replace(negative.find("\"frames\":1000"), 13, "\"frames\":-1");
    std::string splice_member = expected;
    splice_member.replace(splice_member.find(R"("frames":500})"), 13, R"("frames":500,"x":1})");
    for (const auto& bad : {extra, twice, negative, splice_member, std::string("[]"), std::string("")})
        EXPECT_FALSE(au::Record::parse(bad)) << bad;
    // A splice written as an array of id, start and frames is accepted and reads as the same
    // record, but its encoding differs from the bytes that were read. Lookup compares the encoding
    // with the file, so it refuses such a record.
    std::string as_array = expected;
    as_array.replace(as_array.find(R"({"id":1,"start":0,"frames":500})"), 31, "[1,0,500]");
    auto read = au::Record::parse(as_array);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, record);
    EXPECT_NE(read->encode(), as_array);
}

TEST(AuditionFiles, ARecordIsPublishedOnlyWhereNoFileStands) {
    fx::TempDir dir;
    au::Record record;
    record.plan_digest = std::string(64, 'a');
    const auto path = dir / (std::string(64, 'a') + ".json");
    ASSERT_TRUE(au::files::write_record(path, record));
    EXPECT_EQ(read_all(path), record.encode());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);  // the partial's name is gone

    // A file standing at the path makes the link fail, and that file's bytes stay untouched.
    write_all(path, "theirs");
    auto again = au::files::write_record(path, record);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), au::CacheError(au::cache_error::RecordWrite{tessal_platform::IoKind::AlreadyExists}));
    EXPECT_EQ(read_all(path), "theirs");
    // The failed write still removed its partial, so only the record's name remains.
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{path.filename().string()});

    // A path ending in a separator has an empty file name.
    EXPECT_EQ(au::files::write_record(dir.path() / "", record).error(), au::CacheError(au::cache_error::InvalidPath{}));
}

TEST(AuditionFiles, TheMachineClassFollowsTheProcessorsFlags) {
    // The class always carries sse3, and avx and fma are added before it, in that order, when
    // present.
    EXPECT_EQ(au::machine::class_of(false, false), "x86_64+sse3");
    EXPECT_EQ(au::machine::class_of(true, false), "x86_64+avx+sse3");
    EXPECT_EQ(au::machine::class_of(false, true), "x86_64+fma+sse3");
    EXPECT_EQ(au::machine::class_of(true, true), "x86_64+avx+fma+sse3");
}

TEST(AuditionFiles, AnotherProcessorHasAClassOfItsOwn) {
    // Its kernels round otherwise than an x86 machine's: sharing an entry
    // with one would hand out samples that this machine does not render.
    EXPECT_EQ(au::machine::class_of_other("aarch64", "NEON"), "aarch64+neon");
    EXPECT_EQ(au::machine::class_of_other("aarch64", "SVE2"), "aarch64+sve2");
#if !defined(__x86_64__) && !defined(__i386__)
    // On other processors the class must not begin with x86_64.
    EXPECT_EQ(au::machine::machine_class().rfind("x86_64", 0), std::string::npos) << au::machine::machine_class();
#endif
}

#if defined(__x86_64__) || defined(__i386__)
TEST(AuditionFiles, TheMachineClassIsTheProcessorsFlags) {
    // Builds the expected class from the first flags line of /proc/cpuinfo and compares it with
    // the class the code computes.
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    bool avx = false, fma = false;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::string word;
        while (words >> word) {
            avx = avx || word == "avx";
            fma = fma || word == "fma";
        }
        // Only the first flags line is read.
        break;
    }
    EXPECT_EQ(au::machine::machine_class(), au::machine::class_of(avx, fma));
}
#endif

// Seeded byte mutations of a stored record: each is parsed or refused, and a
// parse whose encoding equals the bytes is the record those bytes say.
TEST(AuditionFiles, MutatedRecordsAreReadOrRefused) {
    auto m = au::testing::made(1000, 48'000, 1, 3);
    tessal_render::receipt::RenderReceipt r;
    r.plan_digest = m.key;
    r.audio_digest = std::string(64, 'b');
    r.file_sha256 = std::string(64, 'c');
    const std::string good = au::Record::make(*m.plan, r, "x86_64+sse3").encode();
    // A fixed seed keeps the mutations the same on every run.
    std::mt19937 rng(21101);
    const std::string alphabet = "{}[]\",:0123456789 -.aetrufnl\n";
    int canonical = 0;
    for (int round = 0; round < 5'000; ++round) {
        std::string bytes = good;
        // Each round makes one to four edits. An edit replaces a byte, erases up to eight bytes,
        // or inserts a byte, using characters a record's encoding is made of.
        for (int e = 1 + static_cast<int>(rng() % 4); e > 0; --e) {
            const std::size_t at = rng() % bytes.size();
            switch (rng() % 3) {
            case 0: bytes[at] = alphabet[rng() % alphabet.size()]; break;
            case 1: bytes.erase(at, 1 + rng() % 8); break;
            default: bytes.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
            }
            // The string is never left empty, since the next edit takes a position modulo its
            // size.
            if (bytes.empty()) bytes = "{";
        }
        auto parsed = au::Record::parse(bytes);
        // Only a mutation that encodes back to exactly its own bytes is counted, and it must
        // round-trip once more.
        if (parsed && parsed->encode() == bytes) {
            ++canonical;
            EXPECT_EQ(au::Record::parse(parsed->encode()), parsed);
        }
    }
    // Not every mutation can be canonical, so at least one must be refused or must read back as
    // different bytes.
    EXPECT_LT(canonical, 5'000);
}

}  // namespace

}  // namespace audition_files_test
