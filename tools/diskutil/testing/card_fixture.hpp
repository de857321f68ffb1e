#pragma once
// Card images and simulated cards for tests, through the disk-tool stand-in.
//
//   auto image = tessal_testing::make_card_image(dir + "/card.img", {.serial = 0x4D470001});
//   ASSERT_TRUE(image) << image.error();
//   ASSERT_TRUE(tessal_testing::put_file(*image, "mg1.wav", bytes));  // before attaching only
//   auto card = tessal_testing::AttachedCard::attach(*image, {.name = "MGCARD"});
//   ASSERT_TRUE(card) << card.error();
//   card->mount_path();  // "/Volumes/MGCARD", or "/Volumes/MGCARD 1" when that is taken
//   card->device();      // "/dev/disk4s1"
//   card->move_to(dir + "/volumes/A");  // a folder of volumes of the test's own
//   // the card is detached when `card` goes, also when the test fails
//
// - An image is `mkfs.vfat -F 32 -i SERIAL` (or -F 16, -F 12, or mkfs.exfat)
//   on a file of at least 64 MiB. The volume name is the stand-in's, never in
//   the image (a boot-sector label shows through FUSE as a 0-byte file).
// - Put files in with put_file (mcopy) before attaching, or through the mount
//   as new files only: rewriting a file in place through the FUSE server
//   corrupts the image.
// - Tests that attach cards or list /Volumes go in *_mounted_test.cpp files,
//   whose cards are kept apart from other tests' (tests/support/
//   cards_apart.hpp). Where that falls back to the machine-wide lock, cards
//   of other worktrees' benchmarks may still be attached: find your own card
//   in a listing by its mount path or device, never by counting.
// - A card put back after `yank` (its volume marked as not cleanly unmounted)
//   is repaired with fsck before it is mounted; one the checker cannot repair
//   is attached with an empty mount path (tools/diskutil/check.hpp).
// - The stand-in itself: `diskutil({"fault", "info", card->mount_path(), "hang"})`
//   and the other verbs of tools/diskutil/verbs.hpp.
#include "platform/testing/programs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessal_testing {

inline constexpr const char* diskutil_tool = TESSAL_DISKUTIL_TOOL;

// Programs run without a shell, their output collected.
using tessal_platform::testing::ProgramRun;
using tessal_platform::testing::run_program;

// The stand-in with these arguments.
inline ProgramRun diskutil(std::vector<std::string> args) {
    args.insert(args.begin(), diskutil_tool);
    return run_program(args);
}

struct ImageOptions {
    std::uint32_t serial = 0x4D470001;
    std::uint32_t mib = 64;
    int fat = 32;  // 12, 16 or 32; 0 for exFAT (whose serial mkfs.exfat draws itself)
};

// A fresh card image at `path`; the path, or why it could not be made.
inline std::expected<std::string, std::string> make_card_image(const std::string& path, ImageOptions options = {}) {
    std::remove(path.c_str());
    {
        std::ofstream file(path, std::ios::binary);
        if (!file) return std::unexpected("cannot create " + path);
    }
    if (::truncate(path.c_str(), static_cast<off_t>(options.mib) * 1024 * 1024) != 0)
        return std::unexpected("cannot size " + path);
    char serial[9];
    std::snprintf(serial, sizeof serial, "%08X", options.serial);
    const ProgramRun made =
        options.fat == 0 ? run_program({"/usr/sbin/mkfs.exfat", path})  // its serial is random
                      : run_program({"/usr/sbin/mkfs.vfat", "-F", std::to_string(options.fat), "-i", serial, path});
    if (made.status != 0) return std::unexpected("formatting " + path + " failed: " + made.err);
    return path;
}

// Copies bytes into the image's root folder as `name` (the card must not be attached).
inline std::expected<void, std::string> put_file(const std::string& image, const std::string& name,
                                                 std::string_view bytes) {
    const std::string staged = image + ".put";
    {
        std::ofstream file(staged, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!file) return std::unexpected("cannot write " + staged);
    }
    const ProgramRun copied = run_program({"/usr/bin/mcopy", "-i", image, "-o", staged, "::" + name});
    std::remove(staged.c_str());
    if (copied.status != 0) return std::unexpected("mcopy of " + name + " failed: " + copied.err);
    return {};
}

struct AttachOptions {
    std::string name = "MGCARD";
    bool fixed = false;       // not removable media
    bool whole_disk = false;  // no slice: the volume on /dev/diskN itself
};

// A card inserted through the stand-in, detached when it goes.
class AttachedCard {
public:
    static std::expected<AttachedCard, std::string> attach(const std::string& image, const AttachOptions& options = {}) {
        static const bool cleaned = [] {
            diskutil({"reset"});  // cards left by test processes that were killed
            return true;
        }();
        (void)cleaned;
        std::vector<std::string> args = {"attach", image, "--name", options.name};
        if (options.fixed) args.push_back("--fixed");
        if (options.whole_disk) args.push_back("--whole-disk");
        const ProgramRun run = diskutil(args);
        if (run.status != 0) return std::unexpected("attach failed: " + run.err);
        // "diskN<TAB>DEVICE<TAB>MOUNT PATH\n"
        const std::size_t tab1 = run.out.find('\t');
        const std::size_t tab2 = run.out.find('\t', tab1 + 1);
        const std::size_t end = run.out.find('\n', tab2 + 1);
        if (tab1 == std::string::npos || tab2 == std::string::npos || end == std::string::npos)
            return std::unexpected("attach printed " + run.out);
        return AttachedCard(run.out.substr(0, tab1), run.out.substr(tab1 + 1, tab2 - tab1 - 1),
                            run.out.substr(tab2 + 1, end - tab2 - 1));
    }

    AttachedCard(AttachedCard&& other) noexcept
        : disk_(std::exchange(other.disk_, {})), device_(other.device_), mount_path_(other.mount_path_) {}
    AttachedCard& operator=(AttachedCard&& other) noexcept {
        if (this != &other) {
            detach();
            disk_ = std::exchange(other.disk_, {});
            device_ = other.device_;
            mount_path_ = other.mount_path_;
        }
        return *this;
    }
    AttachedCard(const AttachedCard&) = delete;
    AttachedCard& operator=(const AttachedCard&) = delete;
    ~AttachedCard() { detach(); }

    const std::string& disk() const { return disk_; }              // "disk4"
    std::string whole_device() const { return "/dev/" + disk_; }   // "/dev/disk4"
    const std::string& device() const { return device_; }          // the volume's: "/dev/disk4s1"
    // Where it was mounted when attached; tests that remount it ask the stand-in again.
    const std::string& mount_path() const { return mount_path_; }

    // Mounts the card at `folder` (an existing folder) in place of where it
    // is: a private folder of volumes, listed without other tests' cards.
    std::expected<void, std::string> move_to(const std::string& folder) {
        auto unmounted = diskutil({"unmount", device_});
        if (unmounted.status != 0) return std::unexpected("unmount failed: " + unmounted.err);
        auto mounted = diskutil({"mount", "-mountPoint", folder, device_});
        if (mounted.status != 0) return std::unexpected("mount failed: " + mounted.err);
        mount_path_ = folder;
        return {};
    }

    // Removes the card now, whatever state it is in.
    void detach() {
        if (disk_.empty()) return;
        diskutil({"detach", "/dev/" + disk_});
        disk_.clear();
    }

private:
    AttachedCard(std::string disk, std::string device, std::string mount_path)
        : disk_(std::move(disk)), device_(std::move(device)), mount_path_(std::move(mount_path)) {}

    std::string disk_;
    std::string device_;
    std::string mount_path_;
};

}  // namespace tessal_testing
