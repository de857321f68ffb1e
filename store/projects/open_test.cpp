/*
 * Tests for opening a project folder through ProjectSession::open_judged. Each test builds a
 * temporary folder with the fixtures: a project.json, and sometimes an autosave, a lock record or
 * partial files. It then checks one of three outcomes: a Ready project, a PendingRecovery, or a
 * ProjectError, together with the report, the observer's stages and what is left on disk. A Ready
 * result is only usable until the session inside it is closed, written to, saved to or dropped.
 * keep_saved and the later session calls run on what the open returned.
 */
#include "store/projects/open.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "store/projects/testing/folders.hpp"

namespace projects_open_test {

namespace fx = tessal_store::projects::testing;

using namespace tessal_store::projects;
using fx::Recorder;
using fx::TempFolder;
using fx::variant;
namespace fs = std::filesystem;

namespace {

// The observer given to opens whose stages no test checks.
Unobserved quiet;

// A project folder holding variant 0 at `revision`, closed cleanly.
fs::path saved_folder(const TempFolder& dir, std::uint64_t revision = 7) {
    const fs::path folder = dir / "p";
    fs::create_directory(folder);
    fx::write_bytes(folder / "project.json", encode_manifest(variant(0), revision, folder).value());
    return folder;
}

void put(const fs::path& folder, const char* name, const Project& project, std::uint64_t revision) {
    fx::write_bytes(folder / name, encode_manifest(project, revision, folder).value());
}

// Fails the test with an exception when the open ended in a pending recovery, so tests that expect
// Ready never read the other alternative.
Ready ready(std::unique_ptr<Opened> opened) {
    auto* ready = std::get_if<Ready>(&opened->value);
    if (!ready) throw std::runtime_error("a pending recovery");
    return std::move(*ready);
}

// Turns an open error into an exception carrying its debug text, so a test that expects success
// stops at the first failure.
std::unique_ptr<Opened> open_folder(const fs::path& folder, Transitions& observer = quiet) {
    auto opened = ProjectSession::open_judged(folder, observer);
    if (!opened) throw std::runtime_error(opened.error().debug());
    return std::move(*opened);
}

}  // namespace

TEST(OpenJudged, AFolderWithOnlyItsProjectIsReady) {
    TempFolder dir;
    const auto folder = saved_folder(dir);
    Recorder observer;
    auto r = ready(open_folder(folder, observer));
    EXPECT_EQ(r.project.saved.project, variant(0));
    EXPECT_EQ(r.project.saved.revision, 7u);
    EXPECT_TRUE(std::holds_alternative<open::finding::NoAutosave>(r.report.autosave));
    EXPECT_EQ(r.report.partials_removed, 0u);
    // A folder with no lock file reports {true, no pid}, as against the {false, pid} of a session
    // that ended without closing in the next test.
    EXPECT_EQ(r.report.lock_record, (lock::FoundRecord{true, std::nullopt}));
    EXPECT_EQ(fx::read_bytes(folder / "tessal.lock"), lock::record_of(::getpid()));
    // No autosave stage is recorded when there is no autosave.json.
    EXPECT_EQ(observer.stages(), (std::vector<Stage>{Stage::LockTaken, Stage::PartialsRemoved}));
    EXPECT_EQ(r.project.session.revision(), 7u);
    // The next revision is one past the saved one: 7 becomes 8.
    EXPECT_EQ(r.project.session.next(variant(1)).value(), 8u);
}

// Partial files carry the writer's pid and a sequence number. Only those two are removed, so
// notes.txt stays. The stale lock record of pid 812 is replaced by this process's record.
TEST(OpenJudged, ReportsTheRecordOfASessionThatCrashedAndClearsPartials) {
    TempFolder dir;
    const auto folder = saved_folder(dir);
    fx::write_bytes(folder / "tessal.lock", lock::record_of(812));
    fx::write_bytes(folder / ".project.json.tessal-partial-812-0", "torn");
    fx::write_bytes(folder / ".project.json.tessal-partial-812-1", "torn");
    fx::write_bytes(folder / "notes.txt", "kept");
    auto r = ready(open_folder(folder));
    EXPECT_EQ(r.report.lock_record, (lock::FoundRecord{false, 812u}));
    EXPECT_EQ(r.report.partials_removed, 2u);
    EXPECT_EQ(fx::names_in(folder), (std::vector<std::string>{"notes.txt", "project.json", "tessal.lock"}));
    EXPECT_EQ(fx::read_bytes(folder / "tessal.lock"), lock::record_of(::getpid()));
}

TEST(OpenJudged, TheRecordOfAKilledSessionIsReportedByTheNextOpen) {
    TempFolder dir;
    const auto folder = saved_folder(dir);
    pid_t pid;
    {
        // The helper holds the lock in another process. It prints "held …" once it does, so the
        // open below runs only after the lock is really taken.
        fx::Child helper({fx::helper_path(), "hold", folder.string()});
        auto line = helper.line();
        ASSERT_TRUE(line && line->starts_with("held ")) << line.value_or("(nothing)");
        pid = helper.pid();
        // Held by another process: refused with its pid.
        EXPECT_EQ(ProjectSession::open_judged(folder, quiet).error(),
                  ProjectError{ProjectError::OpenElsewhere{static_cast<std::uint32_t>(pid)}});
        // Killing the helper leaves its record in tessal.lock, as a crash would.
        helper.kill();
    }
    auto r = ready(open_folder(folder));
    EXPECT_EQ(r.report.lock_record, (lock::FoundRecord{false, static_cast<std::uint32_t>(pid)}));
}

// An autosave whose revision is not above the save is superseded. Here both are 7, so it is
// removed, and the session stops knowing the file.
TEST(OpenJudged, AnAutosaveNotAboveTheSaveIsRemoved) {
    TempFolder dir;
    const auto folder = saved_folder(dir);
    put(folder, "autosave.json", variant(1), 7);
    Recorder observer;
    auto r = ready(open_folder(folder, observer));
    EXPECT_EQ(r.report.autosave, (AutosaveFinding{open::finding::Superseded{7}}));
    EXPECT_FALSE(fs::exists(folder / "autosave.json"));
    EXPECT_EQ(observer.stages().back(), Stage::AutosaveRemoved);
    EXPECT_FALSE(r.project.session.known(ProjectFile::Autosave));
}

TEST(OpenJudged, AutosavesOfAnotherProjectOrThatDoNotReadAreLeft) {
    TempFolder dir;
    const auto folder = saved_folder(dir);
    // Revision 9 is above the save's 7, but the finding is OtherProject, so only an autosave of
    // the same project can start a recovery.
    put(folder, "autosave.json", variant(1, 1, 8), 9);
    {
        auto r = ready(open_folder(folder));
        EXPECT_EQ(r.report.autosave, (AutosaveFinding{open::finding::OtherProject{}}));
        // The session is closed before the second open, since a held lock would refuse that open
        // as OpenElsewhere.
        ASSERT_TRUE(std::move(r.project.session).close(false, quiet));
    }
    // "{}" decodes to no project, which gives NotAProject. The file is kept, but its digest is
    // known to the session.
    fx::write_bytes(folder / "autosave.json", "{}\n");
    auto r = ready(open_folder(folder));
    EXPECT_EQ(r.report.autosave, (AutosaveFinding{open::finding::UnreadableAutosave{
                                     ManifestRefusal{ManifestRefusal::NotAProject{}}}}));
    EXPECT_TRUE(fs::exists(folder / "autosave.json"));
    // Known as read: the next autosave replaces it.
    EXPECT_TRUE(r.project.session.write(ProjectFile::Autosave, variant(2), 8, quiet));
}

TEST(OpenJudged, ANewerAutosaveWaitsForTheMusiciansChoice) {
    TempFolder dir;
    const auto folder = saved_folder(dir, 7);
    // Revision 9 is above the save's 7, so the open waits for a choice instead of returning Ready.
    put(folder, "autosave.json", variant(1), 9);
    const std::string autosave = fx::read_bytes(folder / "autosave.json");
    auto opened = open_folder(folder);
    auto* pending = std::get_if<PendingRecovery>(&opened->value);
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->saved.project, variant(0));
    EXPECT_EQ(pending->autosaved.project, variant(1));
    EXPECT_EQ(pending->autosave_revision, 9u);
    EXPECT_EQ(pending->autosave_digest, tessal_platform::sha256(autosave));
    // While recovery is pending the session counts from the autosave's revision, 9, so nothing
    // written next can reuse a revision already on disk.
    EXPECT_EQ(pending->session.revision(), 9u);
    EXPECT_EQ(pending->session.next(variant(1)).value(), 10u);

    Recorder observer;
    auto kept = PendingRecovery::keep_saved(std::move(*pending), observer);
    ASSERT_TRUE(kept) << kept.error().debug();
    EXPECT_EQ(kept->saved.project, variant(0));
    EXPECT_EQ(observer.stages(), std::vector<Stage>{Stage::AutosaveSetAside});
    EXPECT_FALSE(fs::exists(folder / "autosave.json"));
    // The set-aside file has exactly the autosave's bytes, whose digest the recovery recorded.
    EXPECT_EQ(fx::read_bytes(folder / "discarded-autosave.json"), autosave);
    // The session still counts the set-aside revision.
    EXPECT_EQ(kept->session.save(variant(2), quiet).value().revision, 10u);
}

TEST(OpenJudged, AFailedKeepDropsTheRecoveryWithoutTheCleanCloseMark) {
    TempFolder dir;
    const auto folder = saved_folder(dir, 7);
    put(folder, "autosave.json", variant(1), 9);
    auto opened = open_folder(folder);
    auto& pending = std::get<PendingRecovery>(opened->value);
    // Appending one newline changes the autosave's bytes after the open judged them. keep_saved
    // then refuses to move the file with ChangedOnDisk.
    ASSERT_EQ(fx::shell("echo >> " + fx::quoted(folder / "autosave.json")), 0);
    EXPECT_EQ(PendingRecovery::keep_saved(std::move(pending), quiet).error(),
              ProjectError{ProjectError::ChangedOnDisk{ProjectFile::Autosave}});
    // The lock can be taken again, so the failed keep released it. The record still holds this
    // process's pid because the clean-close mark was never written.
    auto again = ProjectLock::acquire(folder);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->found().pid, static_cast<std::uint32_t>(::getpid()));
}

TEST(OpenJudged, ANewerProgramsFileStopsTheOpenBeforeAnythingIsWritten) {
    for (const char* name : {"autosave.json", "discarded-autosave.json"}) {
        TempFolder dir;
        const auto folder = saved_folder(dir);
        // A truncated document that declares schema 4 is refused as NewerSchema{4} without being
        // parsed further.
        fx::write_bytes(folder / name, R"({"format":"tessal.project","schema":4,"anything":[)");
        fx::write_bytes(folder / ".project.json.tessal-partial-1-1", "");
        const ProjectFile file = std::string_view(name) == "autosave.json" ? ProjectFile::Autosave
                                                                           : ProjectFile::DiscardedAutosave;
        EXPECT_EQ(ProjectSession::open_judged(folder, quiet).error(),
                  (ProjectError{ProjectError::Unreadable{ManifestRefusal{ManifestRefusal::NewerSchema{4}}, file}}));
        // The three names are project.json, the newer file and the partial. No lock file was made,
        // and the partial was not removed, so judging happens before anything is written.
        EXPECT_EQ(fx::names_in(folder).size(), 3u) << "nothing made or removed";
    }
}

TEST(OpenJudged, FoldersWithoutAReadableProjectGetNoLockFile) {
    TempFolder dir;
    fs::create_directory(dir / "empty");
    // An empty folder has no project.json, so it fails with NoProject before any lock is taken.
    EXPECT_EQ(ProjectSession::open_judged(dir / "empty", quiet).error(), ProjectError{ProjectError::NoProject{}});
    EXPECT_FALSE(fs::exists(dir / "empty" / "tessal.lock"));

    fs::create_directory(dir / "large");
    {
        std::ofstream out(dir / "large" / "project.json");
        out << "{";
    }
    // 67,108,865 is 64 MiB plus one byte, the smallest length refused as TooLarge before it is
    // read.
    fs::resize_file(dir / "large" / "project.json", 67'108'865);
    EXPECT_EQ(ProjectSession::open_judged(dir / "large", quiet).error(),
              (ProjectError{ProjectError::Unreadable{ManifestRefusal{ManifestRefusal::TooLarge{67'108'865}},
                                                     ProjectFile::Project}}));
    EXPECT_FALSE(fs::exists(dir / "large" / "tessal.lock"));
    // read_project gives the same refusal as a full open.
    EXPECT_EQ(open::read_project(dir / "large").error(), ProjectSession::open_judged(dir / "large", quiet).error());

    fx::write_bytes(dir / "file", "");
    EXPECT_EQ(ProjectSession::open_judged(dir / "file", quiet).error(), ProjectError{ProjectError::NotAFolder{}});
    // A path that does not exist is reported as NotAFolder, the same as a regular file.
    EXPECT_EQ(open::read_project(dir / "missing").error(), ProjectError{ProjectError::NotAFolder{}});
}

TEST(OpenJudged, AStopAtPartialsRemovedIsInterruptedAndReleasesTheLock) {
    TempFolder dir;
    const auto folder = saved_folder(dir);
    Recorder observer;
    // The Recorder interrupts the open at the stage after the partials are removed. The error
    // names that stage.
    observer.stop_at = Stage::PartialsRemoved;
    EXPECT_EQ(ProjectSession::open_judged(folder, observer).error(),
              interrupted(Transition::of(Stage::PartialsRemoved), tessal_platform::IoKind::Interrupted));
    // The interrupted open released its lock. The record left behind is this process's record.
    auto again = ProjectLock::acquire(folder);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->found().pid, static_cast<std::uint32_t>(::getpid()));
}

// An autosave too large to read must not keep an intact project from
// opening, nor stay forever unknown to the session: it is judged TooLarge,
// left in place, known by its streamed digest and replaced by the next
// autosave.
TEST(OpenJudged, AnAutosaveAboveSixtyFourMebibytesIsReportedAndLaterReplaced) {
    TempFolder dir;
    const auto folder = saved_folder(dir);
    const std::uint64_t size = 67'108'865;
    {
        // Writes 64 full pieces of 1 MiB and then 1 byte, giving 67,108,865 bytes without holding
        // the whole file in memory.
        std::ofstream out(folder / "autosave.json", std::ios::binary);
        std::string piece(1 << 20, 'a');
        for (std::uint64_t left = size; left > 0;) {
            const auto n = std::min<std::uint64_t>(left, piece.size());
            out.write(piece.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
    }
    // sha256sum prints the hex digest followed by the path. Only the first 64 characters are
    // compared.
    const std::string digest = fx::shell_output("sha256sum " + fx::quoted(folder / "autosave.json"));
    // The discarded autosave gets the same large content, so both files are known by the same
    // streamed digest.
    fs::copy_file(folder / "autosave.json", folder / "discarded-autosave.json");

    auto r = ready(open_folder(folder));
    EXPECT_EQ(r.report.autosave, (AutosaveFinding{open::finding::UnreadableAutosave{
                                     ManifestRefusal{ManifestRefusal::TooLarge{size}}}}));
    EXPECT_EQ(fs::file_size(folder / "autosave.json"), size);
    ASSERT_TRUE(r.project.session.known(ProjectFile::Autosave));
    EXPECT_EQ(tessal_platform::to_hex(r.project.session.known(ProjectFile::Autosave)->digest), digest.substr(0, 64));
    EXPECT_EQ(r.project.session.known(ProjectFile::DiscardedAutosave)->digest,
              r.project.session.known(ProjectFile::Autosave)->digest);

    // compare succeeds against the streamed digest, so a file never held in memory can still be
    // checked before it is replaced.
    EXPECT_TRUE(r.project.session.compare(ProjectFile::Autosave));
    auto written = r.project.session.write(ProjectFile::Autosave, variant(1), 8, quiet);
    ASSERT_TRUE(written) << written.error().debug();
    EXPECT_EQ(decode_manifest(fx::read_bytes(folder / "autosave.json"), folder)->project, variant(1));
    // Setting it aside replaces the large discarded autosave the same way.
    EXPECT_TRUE(r.project.session.discard_autosave(quiet));

    // One byte appended to a large file is a change like any other.
    {
        // Opening without append truncates the file. resize_file then pads it with zero bytes back
        // to the old length. The size is unchanged and only the content differs, which the digest
        // catches.
        std::ofstream out(folder / "autosave.json", std::ios::binary);
        out << "x";
    }
    fs::resize_file(folder / "autosave.json", size);
    EXPECT_EQ(r.project.session.compare(ProjectFile::Autosave).error(),
              ProjectError{ProjectError::ChangedOnDisk{ProjectFile::Autosave}});
}

}  // namespace projects_open_test
