#pragma once
// Cards and plans for publishing tests: serials no other test shares, plans
// compiled for a card as it was made, what a card holds as its mount and as
// outside tools read it.
#include "card/journal/testing/files.hpp"
#include "card/reconcile/testing/cards.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tessal_card::publish::testing {

using tessal_card::testing::Files;
using tessal_card::testing::random_bytes;
using tessal_card::testing::read_file;
using tessal_card::testing::TempDir;
using tessal_card::testing::TestCard;
using tessal_card::testing::write_file;

// Cards of one serial and one size share a Volume UUID, and other worktrees
// attach cards meanwhile: every card of these tests gets a serial of its own.
inline std::uint32_t unique_serial() {
    static std::uint32_t next = [] {
        std::random_device random;
        return static_cast<std::uint32_t>(random()) ^ (static_cast<std::uint32_t>(::getpid()) << 12);
    }();
    return 0x50000000u | (next++ & 0x0FFFFFFFu);
}

// The SHA-256 of a file as sha256sum prints it.
inline std::string sha256sum(const std::string& path) {
    const auto run = tessal_testing::run_program({"/usr/bin/sha256sum", path});
    return run.out.substr(0, 64);
}

// fsck.vfat without repairs: status 0 and its report.
inline tessal_testing::ProgramRun fsck(const std::string& image) {
    return tessal_testing::run_program({"/usr/sbin/fsck.vfat", "-n", image});
}

// The regular files of a card's root as its mount shows them.
inline Files files_at(const std::filesystem::path& mount) {
    Files out;
    for (const auto& entry : std::filesystem::directory_iterator(mount))
        if (entry.is_regular_file()) out[entry.path().filename().string()] = read_file(entry.path());
    return out;
}

// What a plan asks: reels by slot and their bytes, settings changes, and the
// slots whose present files may be replaced.
struct Want {
    std::vector<std::pair<std::uint8_t, std::string>> reels;
    std::vector<tessal_morphagene::options::patch::Change> settings;
    std::set<plan::slot::Slot> consent;
};

// A plan compiled for the card at `mount` holding `files`, its reels
// rendered into `renders`.
inline plan::types::WritePlan plan_for(const std::string& mount, const Files& files, const std::filesystem::path& renders,
                                       const Want& want) {
    plan::compile::Intent intent{{std::string(32, 'a'), 1, std::string(64, 'b')}, {}, want.settings, want.consent};
    std::filesystem::create_directories(renders);
    for (const auto& [slot, bytes] : want.reels) {
        const auto path = renders / ("r" + std::to_string(slot) + ".wav");
        write_file(path, bytes);
        intent.reels.push_back(tessal_card::testing::reel_write(slot, path, bytes));
    }
    auto plan = plan::compile::compile(tessal_card::testing::card_view(mount, files), intent, {});
    EXPECT_TRUE(plan) << plan.error().text();
    return plan ? std::move(*plan) : plan::types::WritePlan{};
}

}  // namespace tessal_card::publish::testing
