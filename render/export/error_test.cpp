// The export texts, the step names and the folder checks both exports share.
#include <gtest/gtest.h>

#include "media/testing/audio_fixtures.hpp"
#include "morphagene/settings/issue.hpp"
#include "render/export/error.hpp"
#include "render/export/folder.hpp"
#include "render/testing/export_fixtures.hpp"

namespace export_error_test {

namespace {

namespace fs = std::filesystem;
namespace fx = tessal_media::testing::fixtures;
namespace ee = tessal_render::export_::export_error;
namespace re = tessal_render::error::render_error;
using tessal_morphagene::slot::Slot;
using tessal_platform::IoKind;
using tessal_render::IoStage;
using tessal_render::export_::ExportError;
using tessal_render::export_::Step;
using tessal_render::testing::io_failure;

// The result of from_number is dereferenced unchecked, so only slot numbers it accepts may be
// passed.
Slot slot(std::uint32_t n) { return *Slot::from_number(n); }

TEST(ExportError, TextsAreTheMusiciansSentences) {
    using tessal_morphagene::settings::issue::FileIssue;
    using tessal_morphagene::settings::issue::Issue;
    // Each pair is an error and the exact sentence text() must give; the Destination, SlotRender
    // and ReelRender sentences embed the render error's debug form, so changing that form changes
    // these too.
    const std::pair<ExportError, std::string> cases[] = {
        {ee::Destination{re::DestinationExists{}}, "The folder cannot be made there: DestinationExists."},
        {ee::Destination{re::Io{IoStage::Write, IoKind::StorageFull}},
         "The folder cannot be made there: Io { stage: Write, kind: StorageFull }."},
        {ee::SlotRender{slot(7), re::Capacity{}}, "slot 7 could not be rendered: Capacity."},
        {ee::SlotRender{slot(3), re::NewOver{12, 1, tessal_render::OverCause::Gain, 1.197f}},
         "slot 3 could not be rendered: NewOver { frame: 12, channel: 1, cause: Gain, value: 1.197 }."},
        {ee::ReelRender{re::Markers{tessal_morphagene::write::markers::MarkerRefusal{
             tessal_morphagene::write::markers::refusal::TooManySplices{301, 300}}}},
         "The reel could not be rendered: Markers(TooManySplices { splices: 301, max: 300 })."},
        {ee::DuplicateSlot{slot(2)}, "slot 2 is named twice."},
        {ee::NothingToExport{}, "There is nothing to export."},
        {ee::SettingsRefused{{Issue{FileIssue::Stale}}}, "The settings profile does not apply: 1 problems."},
        {ee::SettingsRefused{{Issue{FileIssue::Stale}, Issue{FileIssue::TooLarge}, Issue{FileIssue::MissingHeader}}},
         "The settings profile does not apply: 3 problems."},
        {ee::ReadbackMismatch{"mg7.wav"}, "mg7.wav did not read back as rendered."},
        {ee::StrayFile{".DS_Store"}, ".DS_Store is not a file of this export."},
        {ee::Io{IoKind::AlreadyExists, IoStage::Create}, "A file step failed (Create, AlreadyExists)."},
        {ee::Io{IoKind::StorageFull, IoStage::Write}, "A file step failed (Write, StorageFull)."},
        {ee::Stopped{Step::rendered(slot(12))}, "The export stopped at Rendered(Slot(12))."},
        {ee::Stopped{Step::rendered(slot(3))}, "The export stopped at Rendered(Slot(3))."},
        {ee::Stopped{Step::staged()}, "The export stopped at Staged."},
        {ee::Cancelled{}, "The export was cancelled."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);

    // The crash test stops a child export by comparing step.debug() with these names, so renaming
    // a step there breaks it as well.
    const Step steps[] = {Step::staged(),   Step::rendered(slot(1)), Step::rendered_reel(), Step::verified(),
                          Step::settings_patched(), Step::receipted(), Step::published(), Step::parent_synced()};
    std::string names;
    for (const auto& s : steps) names += s.debug() + " ";
    // The loop appends a space after every name, the last one included.
    EXPECT_EQ(names, "Staged Rendered(Slot(1)) RenderedReel Verified SettingsPatched Receipted Published ParentSynced ");

    // ENOENT maps to NotFound, and the stage passed in is carried through unchanged.
    EXPECT_EQ(tessal_render::export_::io_error(IoStage::Readback, {ENOENT}), io_failure(IoKind::NotFound, IoStage::Readback));
}

// check_names compares a folder's listing with the expected names: an unexpected entry is a
// StrayFile, an absent one a ReadbackMismatch.
TEST(FolderChecks, NamesAreComparedWithTheListing) {
    namespace folder = tessal_render::export_::folder;
    fx::TempDir dir;
    // The lock file is written here too, so it is stray whenever it is left out of the expected
    // names.
    for (const char* name : {"mg1.wav", "mg3.wav", "options.txt", ".tessal-export.lock"}) fx::write_file(dir / name, {});
    fs::create_directory(dir / "mg2.wav");  // a folder bearing an expected name passes

    // Every entry is expected and every expected name is present, so the check passes.
    EXPECT_TRUE(folder::check_names(dir.path(), {"mg1.wav", "mg2.wav", "mg3.wav", "options.txt", ".tessal-export.lock"}));
    // A stray entry is met while listing, before missing names count.
    EXPECT_EQ(folder::check_names(dir.path(), {"mg1.wav", "mg2.wav", "mg3.wav", "options.txt", "mg9.wav"}).error(),
              ExportError{ee::StrayFile{".tessal-export.lock"}});
    fx::TempDir other;
    fx::write_file(other / "mg1.wav", {});
    // options.txt and mg3.wav are both missing, yet the error names mg3.wav, though options.txt
    // comes first in the expected list.
    EXPECT_EQ(folder::check_names(other.path(), {"mg1.wav", "options.txt", "mg3.wav"}).error(),
              ExportError{ee::ReadbackMismatch{"mg3.wav"}});
    fx::TempDir empty;
    // An empty folder with no expected names passes.
    EXPECT_TRUE(folder::check_names(empty.path(), {}));
    // A folder that cannot be listed fails as NotFound at the Readback stage, not as a missing
    // name.
    EXPECT_EQ(folder::check_names(dir / "missing", {}).error(), io_failure(IoKind::NotFound, IoStage::Readback));

    // sync_folder reports failures at the Write stage: a missing path gives NotFound, a regular
    // file NotADirectory.
    EXPECT_TRUE(folder::sync_folder(dir.path()));
    EXPECT_EQ(folder::sync_folder(dir / "missing").error(), io_failure(IoKind::NotFound, IoStage::Write));
    EXPECT_EQ(folder::sync_folder(dir / "mg1.wav").error(), io_failure(IoKind::NotADirectory, IoStage::Write));
}

// folder::remove deletes the tree, including a directory link inside it, while the folder the link
// points at keeps its file.
TEST(FolderChecks, RemovingAFolderNeverFollowsALinkInIt) {
    namespace folder = tessal_render::export_::folder;
    fx::TempDir dir;
    fs::create_directories(dir / "sentinel");
    fx::write_file(dir / "sentinel" / "keep", {'k'});
    fs::create_directories(dir / "out" / "inner");
    fx::write_file(dir / "out" / "mg1.wav", {});
    fs::create_directory_symlink(dir / "sentinel", dir / "out" / "inner" / "link");
    // The link sits two levels down, so the removal must descend into inner and delete the link
    // itself rather than go through it.
    folder::remove(dir / "out");
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_TRUE(fs::exists(dir / "sentinel" / "keep"));
    folder::remove(dir / "out");  // nothing there: nothing to say
}

}  // namespace

}  // namespace export_error_test
