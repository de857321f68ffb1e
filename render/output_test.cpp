/*
 * Tests the crash-safe output path against real folders. It covers destination refusals and
 * canonical results, partial naming and its retry bound, and a file taking the final name during
 * the render. It also covers cancellation, the empty reel, and running out of space on a small
 * tmpfs. After each failure the folder is listed to show that neither a partial nor a final file
 * was left. The full-disk tests skip where no tmpfs can be mounted.
 */
#include "render/output.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

#include "media/testing/audio_fixtures.hpp"
#include "platform/data_volume.hpp"
#include "platform/sha256.hpp"
#include "platform/testing/tmpfs.hpp"
#include "reel/compile.hpp"
#include "reel/testing/fixtures.hpp"
#include "render/profile.hpp"
#include "render/testing/publish.hpp"
#include "render/testing/sources.hpp"

namespace output_test {

namespace {

namespace fs = std::filesystem;
namespace fx = tessal_media::testing::fixtures;
namespace re = tessal_render::error::render_error;
using tessal_platform::IoKind;
using tessal_render::IoStage;
using tessal_render::RenderError;
using tessal_render::output::CancelToken;
using tessal_render::output::write_empty_reel_file;
using tessal_render::output::destination::data_volume_folder;
using tessal_render::output::destination::Destination;
using tessal_render::output::partial::Partial;
using tessal_render::output::partial::PARTIAL;
using tessal_render::output::partial::partial_name;
using tessal_render::testing::MemoryProvider;
using tessal_render::testing::render_and_publish;
using tessal_render::testing::Step;

// nullopt when the path is accepted, so each case compares a single optional.
std::optional<RenderError> check_error(const fs::path& path) {
    auto d = Destination::check(path);
    if (d) return std::nullopt;
    return d.error();
}

// Asks soxi for one header field of the file and strips trailing newlines so the value compares as
// plain text.
std::string soxi(const std::string& flag, const fs::path& file) {
    std::string out = fx::run_output("soxi " + flag + " '" + file.string() + "' 2>/dev/null");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Sorted, and hidden names included, so a left-over partial would show up in any comparison.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Destination, RefusesCardsNonNamesMissingFoldersAndTakenNames) {
    fx::TempDir dir;
    fs::create_directory(dir / "folder");
    fx::write_file(dir / "file.txt", {1, 2, 3});
    // A link to nothing: lstat still finds it, so the name counts as taken.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // A link back to the temp folder, which realpath resolves.
    fs::create_symlink(dir.path(), dir / "here");

    struct Case {
        fs::path path;
        std::optional<RenderError> want;
    };
    // The first three are refused on their text alone. "a/..", ".", a trailing slash and "/" have
    // no plain last name. A missing parent fails to resolve, and file.txt resolves but is not a
    // folder. /proc resolves but is not on the data volume. Anything at the name, a dangling link
    // too, is taken. The last case resolves here/folder/.. to the temp folder.
    std::vector<Case> cases = {
        {"/Volumes/CARD/mg1.wav", re::OutsideDataVolume{}},
        {"/Volumes", re::OutsideDataVolume{}},
        {"/System/Volumes/Data/Volumes/CARD/mg1.wav", re::OutsideDataVolume{}},
        {dir / "a" / "..", re::DestinationInvalid{}},
        {dir / ".", re::DestinationInvalid{}},
        {dir.path().string() + "/", re::DestinationInvalid{}},
        {"/", re::DestinationInvalid{}},
        {dir / "missing" / "mg1.wav", re::DestinationInvalid{}},
        {dir / "file.txt" / "mg1.wav", re::DestinationInvalid{}},
        {"/proc/mg1.wav", re::OutsideDataVolume{}},
        {dir / "file.txt", re::DestinationExists{}},
        {dir / "folder", re::DestinationExists{}},
        {dir / "dangling", re::DestinationExists{}},
        {dir / "mg1.wav", std::nullopt},
        {dir / "here" / "folder" / ".." / "mg1.wav", std::nullopt},
    };
    // Only where the volumes folder exists: the text "dir/cards" passes, but its resolution lands
    // in /Volumes.
    if (fs::is_directory("/Volumes")) {
        // A link into the volumes folder is refused once resolved.
        fs::create_symlink("/Volumes", dir / "cards");
        cases.push_back({dir / "cards" / "mg1.wav", re::OutsideDataVolume{}});
    }
    for (const auto& c : cases) EXPECT_EQ(check_error(c.path), c.want) << c.path;

    // The folder reported is canonical, not the text given.
    auto d = Destination::check(dir / "here" / "folder" / ".." / "mg1.wav");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->folder(), fs::canonical(dir.path()));
    EXPECT_EQ(d->name(), "mg1.wav");
    EXPECT_EQ(d->path(), fs::canonical(dir.path()) / "mg1.wav");

    // Snapshot to show data_volume_folder makes nothing.
    const auto before = names_in(dir.path());
    EXPECT_EQ(data_volume_folder(dir / "here"), fs::canonical(dir.path()));
    EXPECT_EQ(data_volume_folder("/Volumes/CARD").error(), RenderError{re::OutsideDataVolume{}});
    // With the probe name taken, the folder is refused just as a new file with that name would be.
    fx::write_file(dir / "folder" / ".tessal-folder-probe", {});
    EXPECT_EQ(data_volume_folder(dir / "folder").error(), RenderError{re::DestinationExists{}});
    EXPECT_EQ(names_in(dir.path()), before);  // nothing made
}

TEST(Partial, IsAHiddenNewFileBesideTheTarget) {
    EXPECT_EQ(partial_name("mg1.wav", 812, 4), ".mg1.wav.tessal-partial-812-4");
    // Two lowercase hex digits per byte: 0 gives "00", 171 gives "ab".
    EXPECT_EQ(tessal_render::receipt::hex(std::vector<std::uint8_t>{0, 171}), "00ab");
    EXPECT_EQ(tessal_render::receipt::hex({}), "");

    fx::TempDir dir;
    // The counter value the next creation will take, as nothing else creates partials here.
    const std::uint64_t next = PARTIAL.load();
    auto partial = Destination::check(dir / "mg1.wav")->create_partial();
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->path(), fs::canonical(dir.path()) / partial_name("mg1.wav", ::getpid(), next));
    EXPECT_EQ(partial->final_path(), fs::canonical(dir.path()) / "mg1.wav");
    EXPECT_EQ(fs::file_size(partial->path()), 0u);
    Partial::discard(std::move(*partial));
    EXPECT_TRUE(names_in(dir.path()).empty());

    // Names taken by others are skipped, sixteen at most.
    const std::uint64_t from = PARTIAL.load();
    // Occupies the names for counter values from to from + 15, exactly the sixteen that the next
    // create_partial tries.
    for (std::uint64_t n = from; n < from + 16; ++n) fx::write_file(dir / partial_name("mg2.wav", ::getpid(), n), {});
    EXPECT_EQ(Destination::check(dir / "mg2.wav")->create_partial().error(),
              (RenderError{re::Io{IoStage::Create, IoKind::AlreadyExists}}));
    // This call starts at from + 16, which is free.
    EXPECT_TRUE(Destination::check(dir / "mg2.wav")->create_partial());
}

// A short plan: a little audio then silence.
std::shared_ptr<const tessal_reel::RenderPlan> small_plan(const tessal_reel::SourceVersion& v, std::uint64_t silence) {
    using namespace tessal_reel::testing;
    // Two splices: the whole source version, then the given number of silent frames.
    auto plan = tessal_reel::compile::compile(
        revision_of({splice_of(1, {src(v, 0, v.frames)}), splice_of(2, {sil(silence)})}),
        tessal_render::profile::mg204_target());
    EXPECT_TRUE(plan);
    return *plan;
}

TEST(Partial, AFileAppearingAtTheNameWinsAndTheRenderLeavesNothing) {
    fx::TempDir dir;
    const auto v = tessal_reel::testing::version(1, 48'000, 2, 1'000);
    MemoryProvider provider;
    provider.add(v, std::vector<double>(2'000, 0.5));
    const auto plan = small_plan(v, 10'000);
    const auto target = dir / "mg1.wav";
    // Writes at the final name once the partial is verified and before it is linked.
    auto intrude = [&](Step step, std::uint64_t) {
        if (step == Step::Verified) fx::write_file(target, {'m', 'i', 'n', 'e'});
    };
    auto got = render_and_publish(*plan, provider, target, {}, false, intrude);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), RenderError{re::DestinationExists{}});
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"mg1.wav"});
    // The intruder's file stays as written and the partial is gone.
    EXPECT_EQ(fx::read_file(target), (fx::Bytes{'m', 'i', 'n', 'e'}));

    // A failed outcome only removes the partial.
    auto partial = Destination::check(dir / "mg2.wav")->create_partial();
    ASSERT_TRUE(partial);
    // finish answers a failed outcome with that same error.
    EXPECT_EQ(Partial::finish(std::move(*partial), std::unexpected(RenderError{re::Conversion{}})).error(),
              RenderError{re::Conversion{}});
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"mg1.wav"});

    // A set token stops the render and leaves nothing.
    CancelToken token;
    auto cancel = [&](Step step, std::uint64_t blocks) {
        // Set after the second block, so the poll before the next block answers Cancelled.
        if (step == Step::BlockWritten && blocks == 2) token.set();
    };
    EXPECT_EQ(render_and_publish(*plan, provider, dir / "mg3.wav", token, false, cancel).error(),
              RenderError{re::Cancelled{}});
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"mg1.wav"});
}

TEST(EmptyReel, IsPublishedVerifiedOrNotAtAll) {
    fx::TempDir dir;
    // A default token is a fresh flag that is not set.
    auto done = write_empty_reel_file(dir / "mg7.wav", {});
    ASSERT_TRUE(done) << done.error().debug();
    EXPECT_FALSE(done->left_over);
    const auto bytes = fx::read_file(dir / "mg7.wav");
    EXPECT_EQ(done->receipt.format, "tessal.empty-reel-receipt/1");
    EXPECT_EQ(done->receipt.writer_profile, "mg204-reel-w1");
    EXPECT_EQ(done->receipt.file_bytes, bytes.size());
    EXPECT_EQ(done->receipt.file_sha256, tessal_platform::to_hex(tessal_platform::sha256(bytes)));
    EXPECT_EQ(soxi("-r", dir / "mg7.wav"), "48000");
    EXPECT_EQ(soxi("-c", dir / "mg7.wav"), "2");
    EXPECT_EQ(soxi("-b", dir / "mg7.wav"), "32");
    EXPECT_EQ(soxi("-e", dir / "mg7.wav"), "Floating Point PCM");
    // soxi -s reports the sample count, zero for an empty reel.
    EXPECT_EQ(soxi("-s", dir / "mg7.wav"), "0");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"mg7.wav"});

    // The taken name is refused by the destination check before any partial exists.
    EXPECT_EQ(write_empty_reel_file(dir / "mg7.wav", {}).error(), RenderError{re::DestinationExists{}});
    CancelToken token;
    token.set();
    // A token set in advance stops before the partial is made, so nothing appears.
    EXPECT_EQ(write_empty_reel_file(dir / "mg8.wav", token).error(), RenderError{re::Cancelled{}});
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"mg7.wav"});
}

TEST(FullDisk, FillingTheDiskDuringTheWriteLeavesNothing) {
    std::string why;
    // An 8 MiB tmpfs.
    auto tmpfs = tessal_platform::testing::Tmpfs::mount(8 << 20, std::nullopt, why);
    if (!tmpfs) GTEST_SKIP() << "no tmpfs here: " << why;
    // Outside the stand-in, the tmpfs is another volume.
    EXPECT_EQ(write_empty_reel_file(tmpfs->path() / "mg1.wav", {}).error(), RenderError{re::OutsideDataVolume{}});
    tessal_platform::testing::DataVolumeStandIn stand_in(tmpfs->path());

    // A full-length reel (64 MiB) into 8 MiB.
    const auto v = tessal_reel::testing::version(1, 48'000, 2, 48'000);
    MemoryProvider provider;
    provider.add(v, std::vector<double>(96'000, 0.25));
    // 48,000 audio frames plus 8,388,608 − 48,000 silent frames make 8,388,608 frames in all.
    const auto plan = small_plan(v, 8'388'608 - 48'000);
    auto got = render_and_publish(*plan, provider, tmpfs->path() / "mg1.wav");
    ASSERT_FALSE(got);
    // The writer's storage error is reported, and the partial has been removed, so the folder is
    // empty.
    EXPECT_EQ(got.error().debug(), "Write(Io(StorageFull))");
    EXPECT_TRUE(names_in(tmpfs->path()).empty());

    // The empty reel still fits.
    EXPECT_TRUE(write_empty_reel_file(tmpfs->path() / "mg2.wav", {}));
}

TEST(FullDisk, NoRoomForThePartialIsACreateFailure) {
    std::string why;
    // With these tmpfs limits, creating the partial itself fails, so the error carries the Create
    // stage.
    auto tmpfs = tessal_platform::testing::Tmpfs::mount(1 << 20, 1, why);
    if (!tmpfs) GTEST_SKIP() << "no tmpfs here: " << why;
    tessal_platform::testing::DataVolumeStandIn stand_in(tmpfs->path());
    EXPECT_EQ(write_empty_reel_file(tmpfs->path() / "mg1.wav", {}).error(),
              (RenderError{re::Io{IoStage::Create, IoKind::StorageFull}}));
    EXPECT_TRUE(names_in(tmpfs->path()).empty());
}

}  // namespace

}  // namespace output_test
