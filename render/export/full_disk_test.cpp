// A disk that fills up under an export (a small tmpfs standing in for the
// data volume): the export fails with the file step that found it full and
// removes its staging folder.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <fstream>

#include "media/testing/audio_fixtures.hpp"
#include "platform/data_volume.hpp"
#include "platform/testing/tmpfs.hpp"
#include "render/export/file.hpp"
#include "render/export/folder.hpp"
#include "render/testing/export_fixtures.hpp"

namespace export_full_disk_test {

namespace {

namespace fs = std::filesystem;
namespace fx = tessal_media::testing::fixtures;
using tessal_render::testing::names_in;
using tessal_render::testing::RecordingSteps;

std::uint64_t free_bytes(const fs::path& path) {
    struct statvfs st {};
    EXPECT_EQ(::statvfs(path.c_str(), &st), 0);
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

// Runs `attempt` with less and less room, one page at a time, starting from
// `room` bytes free, until it fails; answers the first failure's text, with
// the folder checked to hold nothing but the filler.
template <typename Attempt>
std::string first_failure(const fs::path& folder, std::uint64_t room, Attempt attempt) {
    const fs::path filler = folder / "filler";
    std::ofstream(filler, std::ios::binary) << std::string(free_bytes(folder) - room, 'f');
    for (int k = 0; k < 64; ++k) {
        auto done = attempt();
        if (!done) {
            EXPECT_EQ(names_in(folder), std::vector<std::string>{"filler"}) << "after " << done.error().text();
            return done.error().text();
        }
        for (const auto& name : names_in(folder))
            if (name != "filler") fs::remove_all(folder / name);
        std::ofstream(filler, std::ios::binary | std::ios::app) << std::string(4'096, 'f');
    }
    return "never failed";
}

TEST(ExportFullDisk, NoRoomForTheReceiptIsAWriteFailureAndLeavesNothing) {
    std::string why;
    auto tmpfs = tessal_platform::testing::Tmpfs::mount(4 << 20, std::nullopt, why);
    if (!tmpfs) GTEST_SKIP() << "no tmpfs here: " << why;
    fx::TempDir sources;
    const auto source = tessal_render::testing::sox_source(sources / "s.wav", 48'000, "-e floating-point -b 32", 0.25, 1);
    const auto plan = tessal_render::testing::plan_over(source);
    tessal_platform::testing::DataVolumeStandIn stand_in(tmpfs->path());
    const fs::path out = tmpfs->path() / "out";
    fs::create_directory(out);

    // The reel's pages, its lock file's and a few more.
    const std::uint64_t room = 8 * plan->frames() + 4 * 4'096 + 16 * 4'096;
    const std::string reel = first_failure(out, room, [&] {
        auto provider = tessal_render::testing::provider_of(source);
        RecordingSteps steps;
        return tessal_render::export_::file::export_reel_file_with_headroom(*plan, *provider, {1, 1, 1}, out / "take.wav",
                                                                           {}, steps, false);
    });
    EXPECT_EQ(reel, "A file step failed (Write, StorageFull).");

    fs::remove_all(out);
    fs::create_directory(out);
    namespace settings = tessal_render::export_::settings;
    const std::string base = "1 45875 0\nvsop 0\n";
    const std::string folder = first_failure(out, room, [&] {
        std::vector<tessal_render::export_::SlotJob> jobs;
        jobs.push_back(tessal_render::testing::job(1, source));
        RecordingSteps steps;
        return tessal_render::export_::folder::export_folder(
            std::move(jobs),
            settings::Patch{base, tessal_morphagene::settings::profile::SettingsProfile("MG204", {{"vsop", "1"}})},
            out / "set", "id", {}, steps);
    });
    EXPECT_EQ(folder, "A file step failed (Write, StorageFull).");
}

}  // namespace

}  // namespace export_full_disk_test
