/*
 * Tests ProjectSession in temporary folders: creation, revision counting, refusals to overwrite
 * foreign files, autosave removal and set-aside, clean close, and folder removal. Helpers create a
 * session that throws on failure, and decode a manifest from disk. A Recorder observer captures
 * the transitions each call reports.
 */
#include "store/projects/session.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "store/projects/lock.hpp"
#include "store/projects/open.hpp"
#include "store/projects/testing/folders.hpp"

namespace projects_session_test {

namespace fx = tessal_store::projects::testing;

using namespace tessal_store::projects;
using fx::Recorder;
using fx::TempFolder;
using fx::variant;
namespace fs = std::filesystem;

namespace {

// The observer passed wherever the reported transitions are not under test.
Unobserved quiet;

// Throws with the error's debug text, so a failed setup stops the test at once.
ProjectSession create(const fs::path& path, const Project& project = variant(0)) {
    auto created = ProjectSession::create_by(path, project, quiet);
    if (!created) throw std::runtime_error(created.error().debug());
    return std::move(created->session);
}

// `.value()` throws when the bytes do not decode, which makes an unreadable manifest fail the
// test.
Manifest decoded(const fs::path& file) {
    return decode_manifest(fx::read_bytes(file), file.parent_path()).value();
}

// Whether another session could take the folder's lock now.
bool lock_free(const fs::path& folder) { return ProjectLock::acquire(folder).has_value(); }

const ProjectError folder_exists{ProjectError::FolderExists{}};

}  // namespace

TEST(SessionCreate, MakesTheFolderAndWritesRevisionOne) {
    TempFolder dir;
    Recorder observer;
    auto created = ProjectSession::create_by(dir / "Set.tessal", variant(0), observer);
    ASSERT_TRUE(created) << created.error().debug();
    EXPECT_EQ(created->saved.revision, 1u);
    EXPECT_EQ(created->saved.file, ProjectFile::Project);
    EXPECT_TRUE(created->saved.kept.empty());
    const auto manifest = decoded(dir / "Set.tessal" / "project.json");
    EXPECT_EQ(manifest.revision, 1u);
    EXPECT_EQ(manifest.project, variant(0));
    EXPECT_EQ(created->saved.digest, tessal_platform::sha256(fx::read_bytes(dir / "Set.tessal" / "project.json")));
    EXPECT_EQ(fx::read_bytes(dir / "Set.tessal" / "tessal.lock"), lock::record_of(::getpid()));
    // FolderCreated and LockTaken come from `create_by` itself. The remaining stages come from the
    // durable replacement of project.json.
    EXPECT_EQ(observer.stages(), (std::vector<Stage>{Stage::FolderCreated, Stage::LockTaken, Stage::PartialWritten,
                                                     Stage::PartialSynced, Stage::PartialVerified, Stage::Placed,
                                                     Stage::FolderSynced}));
    // The second transition, LockTaken, names the lock file rather than the folder.
    EXPECT_EQ(observer.seen[1].second, dir / "Set.tessal" / "tessal.lock");
}

TEST(SessionCreate, TakesAnEmptyFolderOrOneAnInterruptedCreationLeft) {
    TempFolder dir;
    fs::create_directory(dir / "empty");
    EXPECT_TRUE(ProjectSession::create_by(dir / "empty", variant(0), quiet));

    fs::create_directory(dir / "left");
    // An empty lock and a partial file are the leftovers that `create_by` accepts.
    fx::write_bytes(dir / "left" / "tessal.lock", "");
    fx::write_bytes(dir / "left" / ".project.json.tessal-partial-1-2", "part");
    EXPECT_TRUE(ProjectSession::create_by(dir / "left", variant(0), quiet));
}

TEST(SessionCreate, RefusesTakenFoldersAndPathsWithoutAName) {
    TempFolder dir;
    fs::create_directory(dir / "has-project");
    fx::write_bytes(dir / "has-project" / "project.json", "{}");
    EXPECT_EQ(ProjectSession::create_by(dir / "has-project", variant(0), quiet).error(), folder_exists);
    fs::create_directory(dir / "has-other");
    fx::write_bytes(dir / "has-other" / "notes.txt", "");
    // A foreign file refuses the folder before any lock is taken, so no lock file is made.
    EXPECT_EQ(ProjectSession::create_by(dir / "has-other", variant(0), quiet).error(), folder_exists);
    fx::write_bytes(dir / "a-file", "");
    // The name already exists as an ordinary file, which fails the folder open.
    EXPECT_EQ(ProjectSession::create_by(dir / "a-file", variant(0), quiet).error(), folder_exists);
    EXPECT_FALSE(fs::exists(dir / "has-other" / "tessal.lock"));

    // "x/.." has no last name, and a missing parent is refused the same way.
    EXPECT_EQ(ProjectSession::create_by(dir / "x" / "..", variant(0), quiet).error(),
              ProjectError{ProjectError::NotAFolder{}});
    EXPECT_EQ(ProjectSession::create_by(dir / "missing" / "Set.tessal", variant(0), quiet).error(),
              ProjectError{ProjectError::NotAFolder{}});
    // A path outside the data volume is refused with its own error.
    EXPECT_EQ(ProjectSession::create_by("/Volumes/Card/Set.tessal", variant(0), quiet).error(),
              ProjectError{ProjectError::OutsideDataVolume{}});
}

TEST(SessionSave, TheNextRevisionIsAboveEveryFileThatReads) {
    TempFolder dir;
    auto session = create(dir / "p");
    // Created at 1, so the next revision is 2. After an autosave at 5, the save carries 6 and
    // removes that autosave.
    EXPECT_EQ(session.next(variant(1)).value(), 2u);
    ASSERT_TRUE(session.write(ProjectFile::Autosave, variant(1), 5, quiet));
    auto saved = session.save(variant(2), quiet);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->revision, 6u);
    EXPECT_TRUE(saved->kept.empty());
    EXPECT_FALSE(fs::exists(dir / "p" / "autosave.json"));
    EXPECT_EQ(decoded(dir / "p" / "project.json").project, variant(2));

    // Written by someone else: read for its revision, then kept.
    fx::write_bytes(dir / "p" / "autosave.json", encode_manifest(variant(3), 9, dir / "p").value());
    saved = session.save(variant(4), quiet);
    ASSERT_TRUE(saved);
    // An unknown autosave at 9 is decoded, so the save carries 10. Its digest is unknown, so
    // `compare` fails and it is kept.
    EXPECT_EQ(saved->revision, 10u);
    EXPECT_EQ(saved->kept, std::vector<ProjectFile>{ProjectFile::Autosave});
    EXPECT_TRUE(fs::exists(dir / "p" / "autosave.json"));

    // A project whose id differs from the session's is refused.
    EXPECT_EQ(session.next(variant(0, 1, 8)).error(), ProjectError{ProjectError::WrongProject{}});
    fx::write_bytes(dir / "p" / "discarded-autosave.json",
                         encode_manifest(variant(3), std::numeric_limits<std::uint64_t>::max(), dir / "p").value());
    // A discarded autosave at the largest revision makes both `next` and `save` refuse.
    EXPECT_EQ(session.next(variant(0)).error(), ProjectError{ProjectError::RevisionsExhausted{}});
    EXPECT_EQ(session.save(variant(0), quiet).error(), ProjectError{ProjectError::RevisionsExhausted{}});
}

TEST(SessionSave, AProjectFileWrittenByAnotherCountsBeforeItIsRefused) {
    TempFolder dir;
    auto session = create(dir / "p");
    fx::write_bytes(dir / "p" / "project.json",
                    encode_manifest(variant(1), std::numeric_limits<std::uint64_t>::max(), dir / "p").value());
    // `save` skips project.json when finding the revision, so `write`'s `compare` fails first. Its
    // fallback `next` then reads the foreign file and reports RevisionsExhausted.
    EXPECT_EQ(session.save(variant(2), quiet).error(), ProjectError{ProjectError::RevisionsExhausted{}});
    fx::write_bytes(dir / "p" / "project.json", encode_manifest(variant(1), 40, dir / "p").value());
    // At 40 the foreign file counts toward the next revision (41), but it is still not replaced.
    EXPECT_EQ(session.next(variant(2)).value(), 41u);
    EXPECT_EQ(session.save(variant(2), quiet).error(), ProjectError{ProjectError::ChangedOnDisk{ProjectFile::Project}});
}

TEST(SessionWrite, NeverReplacesAFileChangedByAnother) {
    TempFolder dir;
    auto session = create(dir / "p");
    // Appending a newline changes the digest, so the save is refused and the edited bytes stay as
    // they are.
    ASSERT_EQ(fx::shell("echo >> " + fx::quoted(dir / "p" / "project.json")), 0);
    const std::string edited = fx::read_bytes(dir / "p" / "project.json");
    EXPECT_EQ(session.save(variant(1), quiet).error(), ProjectError{ProjectError::ChangedOnDisk{ProjectFile::Project}});
    EXPECT_EQ(fx::read_bytes(dir / "p" / "project.json"), edited);

    // An autosave nobody knows, and a newer program's file.
    fx::write_bytes(dir / "p" / "autosave.json", "{}");
    EXPECT_EQ(session.write(ProjectFile::Autosave, variant(1), 3, quiet).error(),
              ProjectError{ProjectError::ChangedOnDisk{ProjectFile::Autosave}});
    // A newer schema is reported as Unreadable rather than ChangedOnDisk.
    fx::write_bytes(dir / "p" / "autosave.json", R"({"format":"tessal.project","schema":4,"x":1})");
    EXPECT_EQ(session.write(ProjectFile::Autosave, variant(1), 3, quiet).error(),
              (ProjectError{ProjectError::Unreadable{ManifestRefusal{ManifestRefusal::NewerSchema{4}},
                                                     ProjectFile::Autosave}}));
    // A missing file always passes `compare`.
    EXPECT_EQ(session.compare(ProjectFile::DiscardedAutosave), (std::expected<void, ProjectError>{}));
}

TEST(SessionWrite, ALostLockRefusesEveryWriteButTheSessionStillCloses) {
    TempFolder dir;
    auto session = create(dir / "p");
    // Deleting the lock file makes `lock_holds` false.
    ASSERT_EQ(fx::shell("rm " + fx::quoted(dir / "p" / "tessal.lock")), 0);
    const ProjectError lost{ProjectError::LockLost{}};
    EXPECT_EQ(session.save(variant(1), quiet).error(), lost);
    EXPECT_EQ(session.write(ProjectFile::Autosave, variant(1), 2, quiet).error(), lost);
    EXPECT_EQ(session.discard_autosave(quiet).error(), lost);
    EXPECT_FALSE(fs::exists(dir / "p" / "autosave.json"));
    // Close writes to the descriptor it holds, so it succeeds even without the lock file.
    EXPECT_TRUE(std::move(session).close(false, quiet));
}

TEST(SessionSave, RemovesItsOwnAutosavesAndKeepsChangedOnes) {
    TempFolder dir;
    auto session = create(dir / "p");
    // Autosave at 2 set aside, then a new autosave at 3, so the save carries 4 and removes both
    // files.
    ASSERT_TRUE(session.write(ProjectFile::Autosave, variant(1), 2, quiet));
    ASSERT_TRUE(session.discard_autosave(quiet));
    ASSERT_TRUE(session.write(ProjectFile::Autosave, variant(2), 3, quiet));
    Recorder observer;
    auto saved = session.save(variant(3), observer);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->revision, 4u);
    EXPECT_TRUE(saved->kept.empty());
    EXPECT_EQ(fx::names_in(dir / "p"), (std::vector<std::string>{"project.json", "tessal.lock"}));
    EXPECT_EQ(observer.stages().back(), Stage::AutosaveRemoved);
    // A removed autosave is forgotten.
    EXPECT_FALSE(session.known(ProjectFile::Autosave));

    ASSERT_TRUE(session.write(ProjectFile::Autosave, variant(4), 5, quiet));
    // The appended newline makes the autosave foreign, so the next save keeps it.
    ASSERT_EQ(fx::shell("echo >> " + fx::quoted(dir / "p" / "autosave.json")), 0);
    saved = session.save(variant(5), quiet);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->kept, std::vector<ProjectFile>{ProjectFile::Autosave});
    EXPECT_TRUE(fs::exists(dir / "p" / "autosave.json"));
}

TEST(SessionDiscard, SetsTheAutosaveAsideOrDoesNothing) {
    TempFolder dir;
    auto session = create(dir / "p");
    Recorder observer;
    // No autosave means success and no transitions.
    EXPECT_TRUE(session.discard_autosave(observer));
    EXPECT_TRUE(observer.seen.empty());

    ASSERT_TRUE(session.write(ProjectFile::Autosave, variant(1), 2, quiet));
    const std::string bytes = fx::read_bytes(dir / "p" / "autosave.json");
    ASSERT_TRUE(session.discard_autosave(observer));
    EXPECT_EQ(fx::read_bytes(dir / "p" / "discarded-autosave.json"), bytes);
    EXPECT_FALSE(fs::exists(dir / "p" / "autosave.json"));
    ASSERT_EQ(observer.seen.size(), 1u);
    EXPECT_EQ(observer.seen[0].first.stage, Stage::AutosaveSetAside);
    EXPECT_EQ(observer.seen[0].second, dir / "p" / "discarded-autosave.json");
    // The set-aside file is known: the next one replaces it.
    ASSERT_TRUE(session.write(ProjectFile::Autosave, variant(2), 3, quiet));
    // This succeeds only because the set-aside file's digest moved to DiscardedAutosave, so
    // `compare` accepts it as the rename target.
    EXPECT_TRUE(session.discard_autosave(quiet));
}

TEST(SessionClose, LeavesTheCleanCloseMarkEvenWhenSettingAsideFails) {
    TempFolder dir;
    auto session = create(dir / "p");
    ASSERT_TRUE(session.write(ProjectFile::Autosave, variant(1), 2, quiet));
    ASSERT_EQ(fx::shell("echo >> " + fx::quoted(dir / "p" / "autosave.json")), 0);
    // Setting aside fails on the changed autosave, yet the clean-close mark is still written.
    EXPECT_EQ(std::move(session).close(true, quiet).error(),
              ProjectError{ProjectError::ChangedOnDisk{ProjectFile::Autosave}});
    EXPECT_EQ(fx::read_bytes(dir / "p" / "tessal.lock"), "");
    // A fresh acquire succeeds, so close released the lock, and reads back the record close left.
    auto again = ProjectLock::acquire(dir / "p");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->found(), (lock::FoundRecord{true, std::nullopt}));
}

TEST(SessionRemove, DeletesTheFolderOfItsOwnFilesOnly) {
    TempFolder dir;
    auto session = create(dir / "untitled");
    ASSERT_TRUE(session.write(ProjectFile::Autosave, variant(1), 2, quiet));
    fx::write_bytes(dir / "untitled" / ".autosave.json.tessal-partial-3-4", "");
    Recorder observer;
    ASSERT_TRUE(std::move(session).remove(observer));
    EXPECT_FALSE(fs::exists(dir / "untitled"));
    std::vector<std::string> seen;
    for (const auto& [t, p] : observer.seen) seen.push_back(t.debug());
    // The discarded autosave never existed and partials bring no transition, so only these three
    // are reported.
    EXPECT_EQ(seen, (std::vector<std::string>{"FileRemoved(Autosave)", "FileRemoved(Project)", "FolderRemoved"}));
}

TEST(SessionRemove, AnotherFileInTheFolderKeepsEverythingAndClosesCleanly) {
    TempFolder dir;
    auto session = create(dir / "untitled");
    fx::write_bytes(dir / "untitled" / "mine.wav", "");
    // The foreign file refuses removal. Nothing is deleted, and the session still closes with an
    // empty record and a free lock.
    EXPECT_EQ(std::move(session).remove(quiet).error(), folder_exists);
    EXPECT_EQ(fx::names_in(dir / "untitled"),
              (std::vector<std::string>{"mine.wav", "project.json", "tessal.lock"}));
    EXPECT_EQ(fx::read_bytes(dir / "untitled" / "tessal.lock"), "");
    EXPECT_TRUE(lock_free(dir / "untitled"));

    auto changed = create(dir / "other");
    ASSERT_EQ(fx::shell("echo >> " + fx::quoted(dir / "other" / "project.json")), 0);
    // A changed project.json also refuses removal and stays on disk.
    EXPECT_EQ(std::move(changed).remove(quiet).error(), ProjectError{ProjectError::ChangedOnDisk{ProjectFile::Project}});
    EXPECT_TRUE(fs::exists(dir / "other" / "project.json"));
}

}  // namespace projects_session_test
