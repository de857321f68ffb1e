/*
 * Tests the card walk, its display paths and the clutter rule against real trees built in
 * temporary folders. A shared routine builds one tree holding every entry kind the walk tells
 * apart. It runs on the system temporary directory and on a freshly mounted tmpfs, and compares
 * each item, in byte order of display path, with an expected row. Display paths of non-UTF-8 names
 * are checked against a separate python3 computation. The other tests probe each bound at its
 * value and one past it, listing without recursion, and peak memory at 50,000 entries in a forked
 * child.
 */
#include "card/inventory/walk.hpp"

#include "card/inventory/clutter.hpp"
#include "card/testing/temp_tree.hpp"
#include "platform/sha256.hpp"
#include "platform/testing/tmpfs.hpp"
#include "tools/diskutil/testing/card_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace inventory_walk_test {

namespace fs = std::filesystem;
using namespace tessal_card::inventory;
using tessal_card::testing::TempTree;

namespace {

// The display path of raw parts as python3 computes it on its own.
std::string python_display(const std::vector<std::string>& parts) {
    // Each raw part reaches python3 as hex, so bytes that are not UTF-8 survive the command line.
    // The script decodes with 'replace' (U+FFFD for malformed stretches), joins with "/", then
    // appends "#" and the first eight hex digits of the SHA-256 of the raw parts joined by "/". It
    // always appends the digest, so it is only compared with paths whose `exact` is false.
    std::vector<std::string> argv{"/usr/bin/python3", "-c",
                                  "import sys,hashlib\n"
                                  "p=[bytes.fromhex(h) for h in sys.argv[1:]]\n"
                                  "s='/'.join(x.decode('utf-8','replace') for x in p)\n"
                                  "sys.stdout.write(s+'#'+hashlib.sha256(b'/'.join(p)).hexdigest()[:8])\n"};
    for (const auto& part : parts) argv.push_back(tessal_platform::to_hex(std::span(
                                       reinterpret_cast<const std::uint8_t*>(part.data()), part.size())));
    auto run = tessal_testing::run_program(argv);
    // EXPECT rather than ASSERT because the function returns a value; on failure the output is
    // still returned and the later comparison fails too.
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

// Binding a Unix stream socket to a path leaves a socket entry there, which the walk must report
// as Socket. snprintf copies at most sizeof sun_path - 1 bytes and always terminates the string.
void make_socket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    ::close(fd);
}

// One expected item; clutter defaults to false and exact to true, so most rows give only a display
// path and a kind.
struct Expected {
    std::string display;
    ItemKind kind;
    bool clutter = false;
    bool exact = true;
};

// One tree with every kind of entry the walk tells apart, walked on the
// file system that `parent` lies on.
void walk_a_tree_of_every_kind(const fs::path& parent) {
    TempTree tree(parent);
    ASSERT_FALSE(tree.path().empty());
    // Five bytes, checked later against `size` and the byte total.
    tree.write("mg1.wav", "12345");
    tree.write("Reel.wav", "a");
    // Reel.wav and REEL.WAV differ only in ASCII case, so both are expected as DuplicateName with
    // all status facts zero.
    tree.write("REEL.WAV", "bb");
    // "straße" and "STRASSE" are also expected as DuplicateName, so the walk treats more than
    // ASCII case as a collision; the two "café" spellings are still kept apart.
    tree.write("stra\xC3\x9F" "e", "c");
    tree.write("STRASSE", "d");
    tree.write("caf\xC3\xA9", "e");       // é precomposed
    tree.write("cafe\xCC\x81", "f");      // e + combining acute: not ambiguous
    tree.write("Dup/inside.txt", "g");    // Dup and DUP: neither is entered
    tree.write("DUP/inside.txt", "h");
    tree.write(".Trashes/501/old.wav", "i");  // clutter in the root, not entered
    tree.write("sub/.Trashes/kept.txt", "jj");  // an ordinary folder below the root
    tree.write("sub/._mg1.wav", "kkk");          // clutter at any depth
    tree.write("sub/.DS_Store", "l");            // an ordinary file
    // The folder name ends in 0xFF, so the folder and its child get inexact display paths carrying
    // a digest.
    tree.write("bad\xFF/child.txt", "m");
    // A link to a file, a dangling link and a link to a folder are each expected as Symlink, and
    // nothing below linkdir is listed, so links are never followed.
    fs::create_symlink("mg1.wav", tree / "link");
    fs::create_symlink("nowhere", tree / "dangling");
    fs::create_directory_symlink("sub", tree / "linkdir");
    ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0644), 0);
    make_socket(tree / "sock");

    const std::string bad = "bad\xFF";
    // Dup, DUP and the root's .Trashes have no child rows, because ambiguous folders and root
    // clutter are listed but not entered.
    std::vector<Expected> expected{
        {"mg1.wav", ItemKind::File},
        {"Reel.wav", ItemKind::DuplicateName},
        {"REEL.WAV", ItemKind::DuplicateName},
        {"stra\xC3\x9F" "e", ItemKind::DuplicateName},
        {"STRASSE", ItemKind::DuplicateName},
        {"caf\xC3\xA9", ItemKind::File},
        {"cafe\xCC\x81", ItemKind::File},
        {"Dup", ItemKind::DuplicateName},
        {"DUP", ItemKind::DuplicateName},
        {".Trashes", ItemKind::Directory, true},
        {"sub", ItemKind::Directory},
        {"sub/.Trashes", ItemKind::Directory},
        {"sub/.Trashes/kept.txt", ItemKind::File},
        {"sub/._mg1.wav", ItemKind::File, true},
        {"sub/.DS_Store", ItemKind::File},
        {python_display({bad}), ItemKind::Directory, false, false},
        {python_display({bad, "child.txt"}), ItemKind::File, false, false},
        {"link", ItemKind::Symlink},
        {"dangling", ItemKind::Symlink},
        {"linkdir", ItemKind::Symlink},
        {"fifo", ItemKind::Fifo},
        {"sock", ItemKind::Socket},
    };
    // std::string compares through char_traits<char>, which orders bytes as unsigned char. That is
    // the inventory's byte order, so row i lines up with item i.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Expected& a, const Expected& b) { return a.display < b.display; });

    auto root = Root::open(tree.path().string());
    ASSERT_TRUE(root);
    auto inventory = walk::walk_inventory(*root, CARD_LIMITS, true);
    ASSERT_TRUE(inventory) << inventory.error().text();
    // Checking the count first keeps the indexed loop below inside `items`.
    ASSERT_EQ(inventory->items.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& item = inventory->items[i];
        SCOPED_TRACE(expected[i].display);
        EXPECT_EQ(item.display, expected[i].display);
        EXPECT_EQ(item.kind, expected[i].kind);
        EXPECT_EQ(item.clutter, expected[i].clutter);
        EXPECT_EQ(item.exact, expected[i].exact);
        if (item.kind == ItemKind::DuplicateName) {
            EXPECT_EQ(item.size, 0u);
            EXPECT_EQ(item.modified_seconds, 0);
            EXPECT_EQ(item.modified_nanos, 0);
            EXPECT_EQ(item.inode, 0u);
        }
    }
    // The raw components stay as the listing gave them.
    auto child = std::find_if(inventory->items.begin(), inventory->items.end(),
                              [](const Item& item) { return item.path.size() == 2 && !item.exact; });
    ASSERT_NE(child, inventory->items.end());
    EXPECT_EQ(child->path, (std::vector<std::string>{bad, "child.txt"}));

    // Facts from the status record; bytes of every regular file, clutter included.
    struct stat status {};
    ASSERT_EQ(::stat((tree / "mg1.wav").c_str(), &status), 0);
    const auto& mg1 = *std::find_if(inventory->items.begin(), inventory->items.end(),
                                    [](const Item& item) { return item.display == "mg1.wav"; });
    EXPECT_EQ(mg1.size, 5u);
    EXPECT_EQ(mg1.inode, status.st_ino);
    EXPECT_EQ(mg1.modified_seconds, status.st_mtim.tv_sec);
    EXPECT_EQ(mg1.modified_nanos, status.st_mtim.tv_nsec);
    // The total is 5+1+1+2+3+1+1 = 14. The DuplicateName files are never looked up, and the files
    // inside Dup, DUP and the root's .Trashes are never reached, so none of them add bytes.
    EXPECT_EQ(inventory->bytes, 5u + 1 + 1 + 2 + 3 + 1 + 1);  // mg1, café ×2, kept, ._mg1, .DS_Store, child
}

// nested(3) gives "d1/d2/d3/", a prefix of three folder components.
std::string nested(int levels) {
    std::string path;
    for (int i = 1; i <= levels; ++i) path += "d" + std::to_string(i) + "/";
    return path;
}

}  // namespace

// Runs on whatever file system holds the system temporary directory.
TEST(InventoryWalk, TellsEveryKindOfEntryApartOnExt4) { walk_a_tree_of_every_kind(fs::temp_directory_path()); }

TEST(InventoryWalk, TellsEveryKindOfEntryApartOnTmpfs) {
    std::string why;
    // Mounts a 16 MiB (16 << 20 bytes) tmpfs. When the mount fails the test is skipped with the
    // reason left in `why`.
    auto tmpfs = tessal_platform::testing::Tmpfs::mount(16 << 20, std::nullopt, why);
    if (!tmpfs) GTEST_SKIP() << why;
    walk_a_tree_of_every_kind(tmpfs->path());
}

TEST(InventoryWalk, AnEmptyCardGivesAnEmptyInventory) {
    TempTree tree;
    auto root = Root::open(tree.path().string());
    auto inventory = walk::walk_inventory(*root, CARD_LIMITS, true);
    ASSERT_TRUE(inventory);
    EXPECT_TRUE(inventory->items.empty());
    EXPECT_EQ(inventory->bytes, 0u);
}

// 16 components is exactly CARD_LIMITS.max_depth, so it is listed, and 17 is refused.
TEST(InventoryWalk, SixteenLevelsAreListedAndTheSeventeenthIsRefused) {
    TempTree tree;
    // d1…d15 plus f.wav is 16 components. Adding d16 below gives 17 items: 16 folders and one
    // file.
    tree.write(nested(15) + "f.wav", "x");  // 16 components
    fs::create_directories(tree / nested(16));  // an empty folder at the bound
    auto root = Root::open(tree.path().string());
    auto inventory = walk::walk_inventory(*root, CARD_LIMITS, true);
    ASSERT_TRUE(inventory) << inventory.error().text();
    EXPECT_EQ(inventory->items.size(), 17u);

    // d1…d16 plus g.wav is 17 components. The error carries the bound 16 and the full path.
    tree.write(nested(16) + "g.wav", "x");  // 17 components
    auto refused = walk::walk_inventory(*root, CARD_LIMITS, true);
    ASSERT_FALSE(refused);
    const std::string deep = nested(16) + "g.wav";
    EXPECT_EQ(refused.error(), (InventoryError{InventoryError::TooDeep{16, deep}}));
    EXPECT_EQ(refused.error().text(), deep + " is nested deeper than 16 levels");

    // A depth bound above 64 counts as 64.
    walk::InventoryLimits huge = CARD_LIMITS;
    // 1000 counts as 64, so the 17-component tree now passes.
    huge.max_depth = 1000;
    EXPECT_TRUE(walk::walk_inventory(*root, huge, true));
}

// The tree holds 1+2+3 = 6 bytes in 4 entries (a.wav, b.wav, sub, sub/._c.wav), and its deepest
// path has 2 components. Each refusing case lowers exactly one bound below its total.
TEST(InventoryWalk, RefusesPastEachLimitAndAcceptsExactlyAtIt) {
    TempTree tree;
    tree.write("a.wav", "1");
    tree.write("b.wav", "22");
    tree.write("sub/._c.wav", "333");  // clutter counts like any other file
    auto root = Root::open(tree.path().string());
    struct Case {
        walk::InventoryLimits limits;
        std::optional<InventoryError> error;
    };
    const Case cases[] = {
        {{6, 16, 4}, std::nullopt},
        {{5, 16, 4}, InventoryError{InventoryError::TooManyBytes{5}}},
        {{6, 16, 3}, InventoryError{InventoryError::TooManyEntries{3}}},
        {{6, 1, 4}, InventoryError{InventoryError::TooDeep{1, "sub/._c.wav"}}},
    };
    for (const auto& c : cases) {
        auto walked = walk::walk_inventory(*root, c.limits, true);
        if (!c.error) {
            EXPECT_TRUE(walked) << walked.error().text();
        } else {
            ASSERT_FALSE(walked);
            EXPECT_EQ(walked.error(), *c.error) << walked.error().text();
        }
    }
    EXPECT_EQ((InventoryError{InventoryError::TooManyBytes{68'719'476'736}}).text(),
              "the volume's files hold more than 68719476736 bytes");
    EXPECT_EQ((InventoryError{InventoryError::TooManyEntries{50'000}}).text(),
              "the volume holds more than 50000 files and folders");
    // The error text is the path, ": ", the system message and the error number; an empty path
    // leaves the text starting with ": ".
    EXPECT_EQ((InventoryError{InventoryError::Io{"", {5}}}).text(), ": Input/output error (os error 5)");

    // Without recursion the root's folders are items and nothing below them is.
    auto shallow = walk::walk_inventory(*root, walk::InventoryLimits{6, 16, 4}, false);
    ASSERT_TRUE(shallow);
    ASSERT_EQ(shallow->items.size(), 3u);
    EXPECT_EQ(shallow->items[2].display, "sub");
    EXPECT_EQ(shallow->bytes, 3u);
}

TEST(InventoryWalk, FiftyThousandEntriesPassAndOneMoreIsRefusedInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer keeps freed memory in quarantine and maps its own shadow: memory use is not bounded there";
#endif
    TempTree tree;
    // 49,999 empty files plus "dir" make exactly 50,000 entries, the CARD_LIMITS entry bound.
    for (int i = 0; i < 49'999; ++i) {
        const auto name = tree / ("f" + std::to_string(i));
        const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    fs::create_directory(tree / "dir");
    auto root = Root::open(tree.path().string());
    auto full = walk::walk_inventory(*root, CARD_LIMITS, true);
    ASSERT_TRUE(full) << full.error().text();
    EXPECT_EQ(full->items.size(), 50'000u);

    // The 50,001st entry lies inside a folder, so the walk must recurse before it meets the bound.
    tree.write("dir/one-more", "");
    // In a child, so that its peak memory is its own.
    const pid_t child = ::fork();
    if (child == 0) {
        auto refused = walk::walk_inventory(*root, CARD_LIMITS, true);
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const bool right = !refused && refused.error() == InventoryError{InventoryError::TooManyEntries{50'000}};
        ::_exit(right && usage.ru_maxrss < 256 * 1024 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// As the calls read, the arguments are depth (1 = the root's own entries), whether a folder,
// whether a regular file, and the name. "._" files are clutter at any depth, while the three
// system folder names, in any ASCII case, are clutter only as folders at depth 1.
TEST(InventoryClutter, OnlyUnderscoreFilesAndTheSystemsRootFolders) {
    using tessal_card::inventory::clutter::is_clutter;
    EXPECT_TRUE(is_clutter(1, false, true, "._mg1.wav"));
    EXPECT_TRUE(is_clutter(5, false, true, "._"));
    EXPECT_FALSE(is_clutter(1, true, false, "._folder"));
    EXPECT_FALSE(is_clutter(1, false, true, "_"));
    EXPECT_FALSE(is_clutter(1, false, true, ".DS_Store"));
    for (auto name : {".Trashes", ".TRASHES", ".fseventsd", ".FSEventsD", ".Spotlight-V100", ".spotlight-v100"}) {
        EXPECT_TRUE(is_clutter(1, true, false, name)) << name;
        EXPECT_FALSE(is_clutter(2, true, false, name)) << name;
        EXPECT_FALSE(is_clutter(1, false, true, name)) << name;
    }
}

// No components give an empty, exact text. A tab is valid UTF-8 and is kept as is.
TEST(InventoryDisplay, ExactPathsAreJoinedAndOthersCarryTheirDigest) {
    const std::vector<std::string> none;
    EXPECT_EQ(walk::display(none).text, "");
    EXPECT_TRUE(walk::display(none).exact);
    const std::vector<std::string> parts{"a", "b\tc"};
    EXPECT_EQ(walk::display(parts, "mg1.wav").text, "a/b\tc/mg1.wav");
    const std::vector<std::string> raw{"x\xC3", "y"};
    auto shown = walk::display(raw);
    EXPECT_FALSE(shown.exact);
    EXPECT_EQ(shown.text, python_display(raw));
    // "x\xC3" is a truncated sequence, shown as U+FFFD (bytes EF BF BD). The first seven bytes are
    // "x", those three bytes, then "/y#".
    EXPECT_EQ(shown.text.substr(0, 7), "x\xEF\xBF\xBD/y#");
}

}  // namespace inventory_walk_test
