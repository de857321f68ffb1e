#pragma once
// Real FAT32 cards for reconciliation tests: an image made with given root
// files, attached through the disk-tool stand-in and mounted in a folder of
// the test's own; what the image holds as mtools reads it; and plans
// compiled for the card as it was made.
#include "card/plan/compile.hpp"
#include "card/volume/probe.hpp"
#include "platform/mounts.hpp"
#include "tools/diskutil/testing/card_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>

namespace tessal_card::testing {

using Files = std::map<std::string, std::string>;  // root name -> bytes

// An options.txt the settings patcher accepts.
inline const std::string options_file = "1 45875 0\r\nvsop\t0\t// speed\r\npmod 1\r\n";

inline std::string random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(random());
    return out;
}

// The root files of an image as mtools reads them, names as stored.
inline Files files_by_mtools(const std::string& image) {
    Files files;
    const auto listed = tessal_testing::run_program({"/usr/bin/mdir", "-b", "-i", image, "::"});
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("::/")) continue;
        const std::string name = line.substr(3);
        const auto copied = tessal_testing::run_program({"/usr/bin/mcopy", "-n", "-i", image, "::" + name, "-"});
        files[name] = copied.out;
    }
    return files;
}

// A card image with these root files, attached and mounted at `folder`.
class TestCard {
public:
    static std::expected<TestCard, std::string> make(const std::filesystem::path& dir, const Files& files,
                                                     std::uint32_t serial, const std::string& name) {
        const std::string image = (dir / (name + ".img")).string();
        auto made = tessal_testing::make_card_image(image, {.serial = serial});
        if (!made) return std::unexpected(made.error());
        for (const auto& [file, bytes] : files)
            if (auto put = tessal_testing::put_file(image, file, bytes); !put) return std::unexpected(put.error());
        auto card = tessal_testing::AttachedCard::attach(image, {.name = name});
        if (!card) return std::unexpected(card.error());
        const auto folder = dir / (name + "-volume");
        std::filesystem::create_directories(folder);
        if (auto moved = card->move_to(folder.string()); !moved) return std::unexpected(moved.error());
        return TestCard(image, std::move(*card));
    }

    const std::string& image() const { return image_; }
    const std::string& mount() const { return card_.mount_path(); }
    const std::string& device() const { return card_.device(); }

    // Unmounts (the server writes back what it holds), lets `meanwhile`
    // look at the image, and mounts the card in the same folder again.
    template <class F>
    std::expected<void, std::string> remount(F&& meanwhile) {
        auto unmounted = tessal_testing::diskutil({"unmount", card_.device()});
        if (unmounted.status != 0) return std::unexpected("unmount failed: " + unmounted.err);
        meanwhile();
        auto mounted = tessal_testing::diskutil({"mount", "-mountPoint", card_.mount_path(), card_.device()});
        if (mounted.status != 0) return std::unexpected("mount failed: " + mounted.err);
        return {};
    }
    std::expected<void, std::string> remount() {
        return remount([] {});
    }

private:
    TestCard(std::string image, tessal_testing::AttachedCard card) : image_(std::move(image)), card_(std::move(card)) {}
    std::string image_;
    tessal_testing::AttachedCard card_;
};

// What was captured of a card holding `files`, as the write domain hands it
// to the compiler.
inline plan::compile::CardView card_view(const std::string& mount, const Files& files) {
    namespace manifest = tessal_store::snapshots::manifest;
    plan::compile::CardView view;
    auto volume = volume::probe::inspect(mount, std::chrono::seconds(15));
    EXPECT_TRUE(volume) << (volume ? "" : volume.error().text());
    auto room = tessal_platform::mounts::free_room(mount);
    EXPECT_TRUE(room);
    for (const auto& [name, bytes] : files)
        view.manifest.entries.push_back(manifest::entry::File{name, bytes.size(), plan::types::Sha256::of(bytes)});
    view.manifest.volume = {volume ? volume->uuid : "", volume ? volume->media_bytes : 0, "msdos", "CARD", true};
    view.manifest.completion = manifest::Complete{};
    view.manifest.content_digest = manifest::content_digest(view.manifest.entries);
    view.snapshot_id = plan::types::Sha256::of(std::string_view("snapshot"));
    view.volume_uuid = view.manifest.volume.uuid;
    view.media_bytes = view.manifest.volume.media_bytes;
    view.content_digest = *view.manifest.content_digest;
    if (files.contains("options.txt")) view.options_bytes = files.at("options.txt");
    view.free_bytes = room ? room->free_bytes : 0;
    view.cluster_bytes = room ? room->block_bytes : 0;
    return view;
}
inline plan::compile::CardView card_view(const TestCard& card, const Files& files) { return card_view(card.mount(), files); }

inline plan::compile::ReelWrite reel_write(std::uint8_t slot, const std::filesystem::path& file,
                                           const std::string& bytes) {
    return {plan::types::ReelRevision{"1", 1, std::string(64, 'c')}, file.string(), bytes.size(),
            plan::types::Sha256::of(bytes), *plan::slot::Slot::from_number(slot)};
}

}  // namespace tessal_card::testing
