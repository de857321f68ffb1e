/*
 * Tests SourceDigest against real files in a temporary directory. The cases cover stepwise hashing
 * of a three-step file (checked against the system sha256sum tool), the single step an empty file
 * needs, refusal after each kind of change to the file or its path, and independence from the
 * caller's descriptor. Each test opens the file itself, records its identity, and builds the
 * digest from that descriptor and identity.
 */
#include "media/decoding/digest.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/testing/audio_fixtures.hpp"

namespace decoding_digest_test {

namespace {

using namespace tessal_media::decoding;
using namespace tessal_media::testing::fixtures;

struct Opened {
    OwnedFd fd;
    FileIdentity identity;
};

// A failed identity read fails the test but still returns a default identity, so the test runs on
// and fails again at the first check.
Opened open_file(const std::filesystem::path& path) {
    OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    auto identity = identity_of(fd.get());
    EXPECT_TRUE(identity);
    return {std::move(fd), identity.value_or(FileIdentity{})};
}

// sha256sum prints the hex digest and then the file name, so the first 64 characters are the
// reference digest.
std::string sha256sum(const std::filesystem::path& path) {
    return run_output("sha256sum '" + path.string() + "'").substr(0, 64);
}

class Digest : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(Digest, ThreeMebibytesInThreeStepsThenRepeats) {
    Bytes file(3 * 1'048'576);
    // The bytes vary with the index and also shift every 4096 bytes, so hashing a wrong range in
    // any step changes the result.
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 31 + (i >> 12));
    write_file(dir / "big", file);
    auto opened = open_file(dir / "big");
    auto digest = SourceDigest::create(opened.fd.get(), (dir / "big").string(), opened.identity);
    ASSERT_TRUE(digest);
    // Reading the stream's own descriptor does not disturb the digest.
    ASSERT_GE(::lseek(opened.fd.get(), 12345, SEEK_SET), 0);
    auto step = digest->advance();
    ASSERT_TRUE(step);
    EXPECT_FALSE(*step);
    // One step covers exactly step_bytes, 1,048,576 of the 3,145,728 bytes, and the third step
    // finishes.
    EXPECT_EQ(digest->position(), 1'048'576u);
    step = digest->advance();
    ASSERT_TRUE(step);
    EXPECT_FALSE(*step);
    step = digest->advance();
    ASSERT_TRUE(step);
    ASSERT_TRUE(*step);
    EXPECT_EQ(**step, sha256sum(dir / "big"));
    // Advancing after the digest is complete returns the same digest again, not an error or an
    // absent value.
    auto again = digest->advance();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *step);
}

TEST_F(Digest, EmptyFileIsOneStep) {
    write_file(dir / "empty", {});
    auto opened = open_file(dir / "empty");
    // Without a path, only the descriptor's identity is checked.
    auto digest = SourceDigest::create(opened.fd.get(), std::nullopt, opened.identity);
    ASSERT_TRUE(digest);
    auto step = digest->advance();
    ASSERT_TRUE(step);
    // A zero-byte file is complete on its first advance, with no empty step before the digest.
    EXPECT_EQ(*step, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Each case hashes a 1000-byte file fully in one step and then changes it; verify and a following
// advance must then fail with the same error.
TEST_F(Digest, ChangedSourcesAreRefused) {
    enum class Change { Touch, RenameOver, Delete, Directory, Truncate, Append };
    struct Case {
        const char* what;
        Change change;
        bool with_path;
        DecodeError want;
    };
    // A folder at the path gives Unreadable because the path's identity is not a regular file.
    // Deletion makes the stat fail, which gives SourceChanged. Touch, truncate and append without
    // a path are caught through the descriptor's own mtime or size.
    const Case cases[] = {
        {"touched after finishing", Change::Touch, true, DecodeError::SourceChanged},
        {"touched, no path", Change::Touch, false, DecodeError::SourceChanged},
        {"renamed over", Change::RenameOver, true, DecodeError::SourceChanged},
        {"deleted", Change::Delete, true, DecodeError::SourceChanged},
        {"replaced by a folder", Change::Directory, true, DecodeError::Unreadable},
        {"truncated", Change::Truncate, false, DecodeError::SourceChanged},
        {"grown", Change::Append, false, DecodeError::SourceChanged},
    };
    for (const auto& c : cases) {
        const auto path = dir / "f";
        // remove_all clears the folder that the Directory case leaves behind.
        std::filesystem::remove_all(path);
        write_file(path, Bytes(1000, 5));
        auto opened = open_file(path);
        auto digest = SourceDigest::create(
            opened.fd.get(), c.with_path ? std::optional(path.string()) : std::nullopt, opened.identity);
        ASSERT_TRUE(digest) << c.what;
        ASSERT_TRUE(digest->advance()) << c.what;
        switch (c.change) {
        case Change::Touch: {
            // UTIME_OMIT keeps the access time, so only the modification time changes, to 12345 s
            // and 678 ns; size and inode stay the same.
            struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
            break;
        }
        case Change::RenameOver:
            // The new file has the same bytes and size but a different inode. The open descriptor
            // still sees the old file, so only the path check notices.
            write_file(dir / "other", Bytes(1000, 5));
            std::filesystem::rename(dir / "other", path);
            break;
        case Change::Delete: std::filesystem::remove(path); break;
        case Change::Directory:
            std::filesystem::remove(path);
            std::filesystem::create_directory(path);
            break;
        case Change::Truncate: ASSERT_EQ(::truncate(path.c_str(), 10), 0); break;
        case Change::Append: {
            std::FILE* f = std::fopen(path.c_str(), "ab");
            std::fputc(1, f);
            std::fclose(f);
            break;
        }
        }
        auto verdict = digest->verify();
        ASSERT_FALSE(verdict) << c.what;
        EXPECT_EQ(verdict.error(), c.want) << c.what;
        auto step = digest->advance();
        ASSERT_FALSE(step) << c.what;
        EXPECT_EQ(step.error(), c.want) << c.what;
    }
}

TEST_F(Digest, UsesItsOwnCloseOnExecDescriptor) {
    write_file(dir / "f", Bytes(10, 1));
    auto opened = open_file(dir / "f");
    auto digest = SourceDigest::create(opened.fd.get(), std::nullopt, opened.identity);
    ASSERT_TRUE(digest);
    // The caller's descriptor is closed before the first step.
    opened.fd.reset();  // the stream's descriptor going away does not matter
    auto step = digest->advance();
    ASSERT_TRUE(step);
    EXPECT_TRUE(*step);
}

}  // namespace

}  // namespace decoding_digest_test
