/*
 * Table-driven check of compare(). Each case builds two inventories from helper-made Items and
 * expects the exact list of Changed, Appeared and Vanished display paths in byte order. The cases
 * cover ignored clutter, a one-nanosecond or serial-number change, and an empty file whose serial
 * alone changed. They also cover changes of kind, folders and links whose facts are ignored, byte
 * order with prefixes and multibyte names, and a repeated path where the later item counts.
 */
#include "card/inventory/compare.hpp"

#include <gtest/gtest.h>

namespace tessal_card::inventory::compare {
// Lets gtest print a Difference in failure messages as its kind number and path, e.g. "2:d/y" for
// a Vanished entry.
void PrintTo(const Difference& d, std::ostream* out) { *out << static_cast<int>(d.kind) << ":" << d.path; }
}  // namespace tessal_card::inventory::compare

namespace compare_test {

using namespace tessal_card::inventory;
using compare::Difference;
using Kind = Difference::Kind;

namespace {

// The one-component path and the display path are both the given text, so display order equals the
// order of these strings.
Item file(std::string path, std::uint64_t size, std::int64_t seconds, std::int64_t nanos, std::uint64_t inode) {
    Item item;
    item.path = {path};
    item.display = std::move(path);
    item.kind = ItemKind::File;
    item.size = size;
    item.modified_seconds = seconds;
    item.modified_nanos = nanos;
    item.inode = inode;
    return item;
}

// A zero-fact file with its kind replaced: size, times and inode are all 0, so only kind and
// clutter set such items apart.
Item of_kind(std::string path, ItemKind kind, bool clutter = false) {
    Item item = file(std::move(path), 0, 0, 0, 0);
    item.kind = kind;
    item.clutter = clutter;
    return item;
}

// Takes the item by value and changes the copy, so shared bases such as `reel` stay the same
// across cases.
Item with(Item item, auto change) {
    change(item);
    return item;
}

// The byte total is 0 because compare never reads it.
Inventory of(std::vector<Item> items) { return Inventory{std::move(items), 0}; }

}  // namespace

TEST(InventoryCompare, NamesWhatChangedAppearedAndVanishedInPathOrder) {
    const Item reel = file("mg1.wav", 100, 1'700'000'000, 5, 42);
    // Size 0 is what makes its serial change from 7 to 8 go unnoticed in the "empty file with a
    // new serial" case.
    const Item empty = file("empty.txt", 0, 1'700'000'000, 0, 7);
    struct Case {
        const char* name;
        std::vector<Item> first, second;
        std::vector<Difference> expected;
    };
    // Expected lists follow byte order. For example, "a" precedes "ab", and the lead byte 0xC3
    // sorts after every ASCII byte, so the two-byte name comes last.
    const Case cases[] = {
        {"equal", {reel, empty}, {reel, empty}, {}},
        {"only clutter differs",
         {reel, with(file("._mg1.wav", 1, 1, 1, 1), [](Item& i) { i.clutter = true; })},
         {reel, with(file("._mg1.wav", 2, 2, 2, 2), [](Item& i) { i.clutter = true; }),
          of_kind(".Trashes", ItemKind::Directory, true)},
         {}},
        {"one nanosecond", {reel}, {with(reel, [](Item& i) { i.modified_nanos = 6; })}, {{Kind::Changed, "mg1.wav"}}},
        {"new serial, same size and time", {reel}, {with(reel, [](Item& i) { i.inode = 43; })},
         {{Kind::Changed, "mg1.wav"}}},
        {"empty file with a new serial", {empty}, {with(empty, [](Item& i) { i.inode = 8; })}, {}},
        {"file became a folder", {reel}, {of_kind("mg1.wav", ItemKind::Directory)}, {{Kind::Changed, "mg1.wav"}}},
        {"file became LookupFailed", {reel}, {of_kind("mg1.wav", ItemKind::LookupFailed)},
         {{Kind::Changed, "mg1.wav"}}},
        {"folders and links are never changed by their facts",
         {of_kind("d", ItemKind::Directory), of_kind("l", ItemKind::Symlink)},
         {with(of_kind("d", ItemKind::Directory), [](Item& i) { i.size = 9; i.inode = 9; }),
          with(of_kind("l", ItemKind::Symlink), [](Item& i) { i.modified_seconds = 9; })},
         {}},
        {"a folder's children, not the folder",
         {of_kind("d", ItemKind::Directory), file("d/x", 1, 1, 1, 1), file("d/y", 1, 1, 1, 2)},
         {of_kind("d", ItemKind::Directory), file("d/x", 2, 1, 1, 1), file("d/z", 1, 1, 1, 3)},
         {{Kind::Changed, "d/x"}, {Kind::Vanished, "d/y"}, {Kind::Appeared, "d/z"}}},
        {"a before b whatever their kinds", {of_kind("a", ItemKind::Fifo)}, {file("b", 1, 1, 1, 1)},
         {{Kind::Vanished, "a"}, {Kind::Appeared, "b"}}},
        {"byte order, a prefix first",
         {file("ab", 1, 1, 1, 1), file("\xC3\xA9", 1, 1, 1, 1)},
         {file("a", 1, 1, 1, 1), file("ab", 1, 1, 1, 1)},
         {{Kind::Appeared, "a"}, {Kind::Vanished, "\xC3\xA9"}}},
        {"of two items with one path the later counts",
         {file("p", 1, 1, 1, 1), file("p", 2, 2, 2, 2)},
         {file("p", 2, 2, 2, 2)},
         {}},
    };
    for (const auto& c : cases) {
        // The case name is streamed so that a failure identifies its row.
        EXPECT_EQ(compare::compare(of(c.first), of(c.second)), c.expected) << c.name;
    }
}

}  // namespace compare_test
