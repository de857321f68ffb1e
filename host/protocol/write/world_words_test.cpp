#include "host/protocol/write/world.hpp"

#include "platform/os_error.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tessal_host::protocol::write::world::world_words_test {
namespace {

TEST(WriteWords, PathsBecomeWhatTheyAre) {
    ::setenv("TESSAL_CARD_WRITES", "/Users/ann/Tessal writes", 1);
    ::setenv("TESSAL_SNAPSHOT_STORE", "/Users/ann/snaps", 1);
    struct Case {
        std::string_view text, mount, label, expected;
    };
    const Case cases[] = {
        {"cannot read /Users/ann/Tessal writes/journals/ab.journal: no such file", "", "",
         "cannot read Tessal's write records: no such file"},
        {"the snapshot store /Users/ann/snaps is on the volume being captured; choose a folder on the Mac", "", "",
         "the snapshot store Tessal's snapshots is on the volume being captured; choose a folder on the Mac"},
        {"open (/tmp/My Folder/sub/x.wav) failed", "", "", "open (a file on this Mac) failed"},
        {"wrote /tmp/x.wav then stopped.", "", "", "wrote a file on this Mac then stopped."},
        {"at /tmp/x: done", "", "", "at a file on this Mac: done"},
        // A cause with a "/" in it stays whole after the path it is about.
        {"/Users/ann/snaps: Input/output error (os error 5)", "", "", "Tessal's snapshots: Input/output error (os error 5)"},
        {"/tmp/x.wav: Input/output error (os error 5)", "", "", "a file on this Mac: Input/output error (os error 5)"},
        {"/Users/ann/Music/Live Set/a.wav: Input/output error (os error 5)", "", "",
         "a file on this Mac: Input/output error (os error 5)"},
        // A folder name may hold a colon and a space (typed "/ " in the Finder).
        {"/Users/ann/Music/Mix: final/a.wav: Permission denied (os error 13)", "", "",
         "a file on this Mac: Permission denied (os error 13)"},
        {"/Users/ann/Music/A: B/C: D/a.wav", "", "", "a file on this Mac"},
        {"on /dev/disk4s1 and a/b", "", "", "on /dev/disk4s1 and a/b"},
        {"cannot open /Volumes/NO NAME/mg1.wav", "/Volumes/NO NAME", "NO NAME", "cannot open NO NAME/mg1.wav"},
        {"caf\xc3\xa9", "", "", "caf?"},
    };
    for (const auto& c : cases) EXPECT_EQ(words(c.text, c.mount, c.label).str(), c.expected) << c.text;
    EXPECT_EQ(words(std::string(300, 'a'), "", "").str().size(), 256u);
    // Whatever the operating system's cause, it stays whole after the path,
    // and a folder name before it with a colon and a space goes with the path.
    for (int err = 0; err <= 255; ++err) {
        const std::string cause = tessal_platform::os_error_text(err);
        EXPECT_EQ(words("/Users/ann/Music/Mix: final/a.wav: " + cause, "", "").str(),
                  "a file on this Mac: " + cause);
    }
    ::unsetenv("TESSAL_CARD_WRITES");
    ::unsetenv("TESSAL_SNAPSHOT_STORE");
    EXPECT_EQ(words("cannot read /Users/ann/snaps/x", "", "").str(), "cannot read a file on this Mac");
}

TEST(WriteFolders, OnlyAnAbsoluteFolderOffTheVolumes) {
    for (const char* value : {"", "relative/writes", "/Volumes/CARD/writes"}) {
        ::setenv("TESSAL_CARD_WRITES", value, 1);
        EXPECT_FALSE(folders()) << value;
    }
    ::unsetenv("TESSAL_CARD_WRITES");
    EXPECT_FALSE(folders());
}

}  // namespace
}  // namespace tessal_host::protocol::write::world::world_words_test
