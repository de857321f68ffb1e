/*
 * Exercises collect end to end: the shortening rules of copy_name, a full collect with its stages
 * reported in order, reopening the copy, refused destinations, problems gathered before any
 * copying, cancels before and after the rename, staging folders held by another process, and
 * verify_folder. Each test puts its source files under a temporary "music" folder and collects
 * into a sibling "out" folder, so that "out" holding nothing, or only the destination, shows that
 * no staging was left behind.
 */
#include "store/projects/collect.hpp"

#include <gtest/gtest.h>

#include "store/projects/open.hpp"
#include "store/projects/session.hpp"
#include "store/projects/testing/folders.hpp"

namespace collect_test {

namespace fx = tessal_store::projects::testing;

using namespace tessal_store::projects;
using collect::CollectedFile;
using tessal_store::sources::SourceId;
using fx::Recorder;
using fx::SourceFile;
using fx::TempFolder;
namespace fs = std::filesystem;

namespace {

// Observer passed wherever a test does not look at the transitions.
Unobserved quiet;

using Named = std::vector<std::pair<std::string, std::string>>;

// A temporary folder whose "music" subfolder holds one source file per name and bytes pair, and
// whose "out" subfolder starts empty as the parent of each destination.
struct Music {
    TempFolder dir;
    std::vector<SourceFile> files;

    explicit Music(Named named) {
        fs::create_directory(dir / "music");
        fs::create_directory(dir / "out");
        for (auto& [name, bytes] : named) files.push_back({dir / "music" / name, bytes});
    }
    // Builds the project from a registry of the files; the tests expect the sources to get
    // identifiers 1, 2, 3 in the order they were named.
    Project project() const { return fx::project_of(fx::registry_of(files)); }
    fs::path out() const { return dir / "out"; }
};

// The first 64 characters of sha256sum's output are the hex digest, giving a check on the copies
// that does not go through the store's own hashing.
std::string sha256sum(const fs::path& path) {
    return fx::shell_output("sha256sum " + fx::quoted(path)).substr(0, 64);
}

SourceId id(std::uint64_t n) { return SourceId::issued(n); }

}  // namespace

TEST(CollectNames, NumberDashNameOrShorterForms) {
    // "12345-" adds 6 bytes to these 249, making 255, one under the 256 limit, so the full form is
    // kept.
    const std::string ext249(245, 'a');  // with ".wav": 249 bytes
    EXPECT_EQ(collect::copy_name(id(12), "/Music/Kick.wav"), "12-Kick.wav");
    EXPECT_EQ(collect::copy_name(id(12345), "/m/" + ext249 + ".wav"), "12345-" + ext249 + ".wav");
    // One more 'x' makes the full form exactly 256 bytes, so only the number and the extension
    // remain.
    EXPECT_EQ(collect::copy_name(id(12345), "/m/" + ext249 + "x.wav"), "12345.wav");  // 256 bytes with the prefix
    // The full form is far over the limit, and this long extension is dropped as well, leaving
    // only the number.
    EXPECT_EQ(collect::copy_name(id(12345), "/m/" + std::string(246, 'a') + ".seventeen-bytes-x"), "12345");
    EXPECT_EQ(collect::copy_name(id(7), "/m/" + std::string(300, 'a')), "7");
    EXPECT_EQ(collect::copy_name(id(7), "/m/." + std::string(300, 'a')), "7");  // a point first is no extension
    // 0xff 0xfe is not valid UTF-8, so the name falls back to "N-source".
    EXPECT_EQ(collect::copy_name(id(3), "/m/\xff\xfe.wav"), "3-source");
    // "/" and a path ending in ".." have no final name and take the same fallback.
    EXPECT_EQ(collect::copy_name(id(3), "/"), "3-source");
    EXPECT_EQ(collect::copy_name(id(3), "/m/x/.."), "3-source");
}

TEST(Collect, CopiesEverySourceAndWritesANewProjectThatOpens) {
    // Kick is 3 MiB, three times copy_buffer_bytes, so its copy takes several buffer rounds; Empty
    // covers a zero-byte source.
    Music music(Named{{"Kick.wav", std::string(3 << 20, 'k')}, {"Snare.wav", "snare"}, {"Empty.wav", ""}});
    const Project project = music.project();
    Recorder observer;
    auto receipt = collect::collect(project, music.out() / "Set.tessal", observer);
    ASSERT_TRUE(receipt) << receipt.error().debug();
    const fs::path dest = music.out() / "Set.tessal";
    EXPECT_EQ(receipt->folder, dest);
    // The Recorder never stops the collect, so the parent flush runs and is agreed to.
    EXPECT_TRUE(receipt->parent_synced);
    EXPECT_EQ(receipt->files, (std::vector<CollectedFile>{
                                  {"sources/1-Kick.wav", id(1)}, {"sources/2-Snare.wav", id(2)}, {"sources/3-Empty.wav", id(3)}}));
    // No lock file or other leftover remains in the placed folder.
    EXPECT_EQ(fx::names_in(dest), (std::vector<std::string>{"project.json", "sources"}));
    EXPECT_EQ(fx::names_in(dest / "sources"),
              (std::vector<std::string>{"1-Kick.wav", "2-Snare.wav", "3-Empty.wav"}));
    for (std::uint64_t n = 1; n <= 3; ++n) {
        // The expected digest is the registry's record for the source's current version, so each
        // copy must equal what the registry recorded, not just its original file.
        const auto* record = project.sources().record(project.sources().current_version(id(n))->id);
        EXPECT_EQ(sha256sum(dest / receipt->files[n - 1].place), record->file_sha256.to_hex());
    }
    // The hidden staging folder beside the destination is gone once the rename has happened.
    EXPECT_EQ(fx::names_in(music.out()), std::vector<std::string>{"Set.tessal"});

    // The stages in order, 14 once per source.
    std::vector<std::string> seen;
    for (const auto& [t, p] : observer.seen) seen.push_back(t.debug());
    // The manifest goes through the same Partial, Placed and FolderSynced steps as a save, inside
    // the staging folder, before CollectManifestWritten.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "CollectStaged", "CollectSourceCopied(SourceId(1))", "CollectSourceVerified(SourceId(1))",
                        "CollectSourceCopied(SourceId(2))", "CollectSourceVerified(SourceId(2))",
                        "CollectSourceCopied(SourceId(3))", "CollectSourceVerified(SourceId(3))",
                        "PartialWritten(Project)", "PartialSynced(Project)", "PartialVerified(Project)",
                        "Placed(Project)", "FolderSynced(Project)", "CollectManifestWritten", "CollectVerified",
                        "CollectPlaced", "CollectParentSynced"}));
    // The last stage reports the parent folder, the one flushed after the rename.
    EXPECT_EQ(observer.seen.back().second, music.out());

    auto opened = ProjectSession::open_judged(dest, quiet);
    ASSERT_TRUE(opened) << opened.error().debug();
    auto& ready = std::get<Ready>((*opened)->value);
    const Project& copy = ready.project.saved.project;
    // The copy opens at revision 1 with a new project id but the same reels.
    EXPECT_EQ(ready.project.saved.revision, 1u);
    EXPECT_NE(copy.id(), project.id());
    EXPECT_EQ(copy.reels(), project.reels());
    for (std::uint64_t n = 1; n <= 3; ++n) {
        // Locators now point at the copies inside the destination, and each copy rechecks as
        // unchanged against the registry record it carried.
        EXPECT_EQ(*copy.sources().locator(id(n)), (dest / receipt->files[n - 1].place).string());
        EXPECT_EQ(copy.sources().recheck(id(n)).kind, tessal_store::sources::FileVerdict::Kind::Unchanged);
    }

    // Collecting the collected project names the copies again.
    auto again = collect::collect(copy, music.out() / "Again.tessal", quiet);
    ASSERT_TRUE(again) << again.error().debug();
    // The source's file is now "1-Kick.wav", so its new copy name puts the number in front again.
    EXPECT_EQ(again->files[0].place, "sources/1-1-Kick.wav");
}

TEST(Collect, LongAndUndecodableNamesTakeTheShortForms) {
    Music music(Named{{std::string(245, 'a') + ".wav", "one"},
                 {std::string(250, 'b') + ".wav", "two"},
                 {"\xff\xfe.wav", "three"}});
    auto receipt = collect::collect(music.project(), music.out() / "Set.tessal", quiet);
    ASSERT_TRUE(receipt) << receipt.error().debug();
    // 249 bytes plus "1-" is 251 and is kept; 254 plus "2-" is 256 and is shortened to "2.wav";
    // the undecodable name becomes "3-source".
    EXPECT_EQ(receipt->files, (std::vector<CollectedFile>{{"sources/1-" + std::string(245, 'a') + ".wav", id(1)},
                                                          {"sources/2.wav", id(2)},
                                                          {"sources/3-source", id(3)}}));
}

TEST(Collect, AnEmptyProjectGetsAnEmptySourcesFolder) {
    TempFolder dir;
    // fx::variant(0) has no sources, yet the collect still makes an empty "sources" folder and a
    // project.json that reads back with the same reels.
    auto receipt = collect::collect(fx::variant(0), dir / "Set.tessal", quiet);
    ASSERT_TRUE(receipt) << receipt.error().debug();
    EXPECT_TRUE(receipt->files.empty());
    EXPECT_EQ(fx::names_in(dir / "Set.tessal"), (std::vector<std::string>{"project.json", "sources"}));
    EXPECT_TRUE(fs::is_empty(dir / "Set.tessal" / "sources"));
    EXPECT_EQ(open::read_project(dir / "Set.tessal")->project.reels(), fx::variant(0).reels());
}

TEST(Collect, RefusesDestinationsWithoutANameOrThatExist) {
    TempFolder dir;
    const Project project = fx::variant(0);
    const ProjectError not_a_folder{ProjectError::NotAFolder{}};
    // "/", an empty path and "x/.." have no final name; a missing parent is refused the same way.
    EXPECT_EQ(collect::collect(project, "/", quiet).error(), not_a_folder);
    EXPECT_EQ(collect::collect(project, "", quiet).error(), not_a_folder);
    EXPECT_EQ(collect::collect(project, dir / "x" / "..", quiet).error(), not_a_folder);
    EXPECT_EQ(collect::collect(project, dir / "missing" / "Set", quiet).error(), not_a_folder);
    EXPECT_EQ(collect::collect(project, "/Volumes/Card/Set", quiet).error(),
              ProjectError{ProjectError::OutsideDataVolume{}});
    // A dangling symlink is refused as existing even though fs::exists on it answers false.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_EQ(collect::collect(project, dir / "dangling", quiet).error(), ProjectError{ProjectError::DestinationExists{}});
}

TEST(Collect, FindsEveryProblemBeforeCopyingAnything) {
    Music music(Named{{"a.wav", "aaaa"}, {"b.wav", "bbbb"}, {"c.wav", "cccc"}});
    // Source 1 moved on to a second version; two reels still read the first.
    auto records = fx::registry_of(music.files).records();
    auto& first = records.sources[0];
    const auto newer_sha = tessal_platform::sha256("aaaa, newer");
    // Source 1 gets a second version, id 4, made current; next_version is set past it so that the
    // registry restores.
    auto newer = fx::made(tessal_reel::SourceVersion::make(tessal_reel::SourceVersionId::issued(4),
                                                                tessal_reel::ContentHash{newer_sha}, 48'000, 2, 1000));
    const auto old_version = first.versions[0].version;
    first.versions.push_back({newer, tessal_store::sources::FileSha256{newer_sha},
                              tessal_store::sources::DecodedAudioSha256{newer_sha}, 4});
    first.current = newer.id;
    records.next_version = 5;
    auto registry = fx::made(tessal_store::sources::SourceRegistry::restore(records));
    // Reel 1 reads the old version twice but is reported once.
    std::vector<ProjectReel> reels{fx::reel_reading(1, {old_version, old_version}),
                                   fx::reel_reading(2, {old_version})};
    auto project = fx::made(Project::from_parts(fx::fixed_id(9), std::move(registry), std::move(reels), 3));

    fs::remove(music.files[1].path);                   // b: missing
    fx::write_bytes(music.files[2].path, "ccc");  // c: another length
    fs::create_directory(music.out() / ".Set.tessal-collect-1-1");  // a stale leftover stays too

    using P = CollectProblem;
    // Every problem is gathered in one error: old versions by reel first, then the missing file as
    // Unavailable and the shorter file as Changed.
    EXPECT_EQ(collect::collect(project, music.out() / "Set", quiet).error(),
              (ProjectError{ProjectError::NotCollectable{
                  {P{P::OlderVersion{tessal_reel::ReelId::issued(1), old_version.id}},
                   P{P::OlderVersion{tessal_reel::ReelId::issued(2), old_version.id}}, P{P::Unavailable{id(2)}},
                   P{P::Changed{id(3)}}}}}));
    // "out" holds only the leftover, so neither staging nor a destination was created.
    EXPECT_EQ(fx::names_in(music.out()), std::vector<std::string>{".Set.tessal-collect-1-1"});
}

TEST(Collect, SameLengthOtherBytesIsSourceChangedAndLeavesNothing) {
    Music music(Named{{"a.wav", "aaaa"}, {"b.wav", "bbbb"}});
    const Project project = music.project();
    // The length is unchanged, so this is not reported as NotCollectable's Changed but as
    // SourceChanged, once the bytes are read.
    fx::write_bytes(music.files[1].path, "BBBB");
    EXPECT_EQ(collect::collect(project, music.out() / "Set", quiet).error(),
              ProjectError{ProjectError::SourceChanged{id(2)}});
    // The staging folder is removed on this failure too.
    EXPECT_TRUE(fs::is_empty(music.out()));
}

TEST(Collect, ADestinationMadeMeanwhileIsDestinationExistsAndTheStagingGoes) {
    Music music(Named{{"a.wav", "aaaa"}});
    Recorder observer;
    observer.action = [&](const Transition& t, const fs::path&) {
        // The destination appears after verification but before the exclusive rename, so the
        // rename finds it taken.
        if (t.stage == Stage::CollectVerified) fs::create_directory(music.out() / "Set");
    };
    EXPECT_EQ(collect::collect(music.project(), music.out() / "Set", observer).error(),
              ProjectError{ProjectError::DestinationExists{}});
    // The folder made meanwhile is left as it was, empty, and the staging folder is removed.
    EXPECT_EQ(fx::names_in(music.out()), std::vector<std::string>{"Set"});
    EXPECT_TRUE(fs::is_empty(music.out() / "Set"));
}

TEST(Collect, ACancelBeforeTheRenameLeavesNothingAndAfterItChangesNothing) {
    // Each of these stages comes before the rename; stopping there returns Interrupted with that
    // stage and leaves "out" empty.
    for (Stage stage : {Stage::CollectStaged, Stage::CollectSourceCopied, Stage::CollectSourceVerified,
                        Stage::PartialSynced, Stage::CollectManifestWritten, Stage::CollectVerified}) {
        Music music(Named{{"a.wav", "aaaa"}, {"b.wav", "bbbb"}});
        Recorder observer;
        observer.stop_at = stage;
        auto failed = collect::collect(music.project(), music.out() / "Set", observer);
        ASSERT_FALSE(failed);
        EXPECT_EQ(std::get<ProjectError::Interrupted>(failed.error().value).transition.stage, stage);
        EXPECT_TRUE(fs::is_empty(music.out())) << name(stage);
    }
    // By these stages the folder is already in place, so the collect still succeeds, only without
    // a parent flush.
    for (Stage stage : {Stage::CollectPlaced, Stage::CollectParentSynced}) {
        Music music(Named{{"a.wav", "aaaa"}});
        Recorder observer;
        observer.stop_at = stage;
        auto receipt = collect::collect(music.project(), music.out() / "Set", observer);
        ASSERT_TRUE(receipt);
        EXPECT_FALSE(receipt->parent_synced);
        EXPECT_EQ(fx::names_in(music.out() / "Set"), (std::vector<std::string>{"project.json", "sources"}));
    }
}

TEST(Collect, AStagingFolderAnotherProcessHoldsIsKept) {
    Music music(Named{{"a.wav", "aaaa"}});
    // The helper process stages a collect for "Set" and keeps holding it, then prints "staged "
    // and the staging folder's path.
    fx::Child helper({fx::helper_path(), "stage", music.out().string(), "Set"});
    auto line = helper.line();
    ASSERT_TRUE(line && line->starts_with("staged ")) << line.value_or("(nothing)");
    // Strips the 7 bytes of "staged ".
    const fs::path held = line->substr(7);
    fx::write_bytes(held / "project.json", "");
    fs::create_directory(music.out() / ".Old.tessal-collect-3-3");

    ASSERT_TRUE(collect::collect(music.project(), music.out() / "Set", quiet));
    // The held staging folder survives the new collect, while the ".Old" leftover beside it is
    // gone.
    EXPECT_EQ(fx::names_in(music.out()), (std::vector<std::string>{held.filename().string(), "Set"}));
}

TEST(CollectVerify, AFolderHoldingMoreOrLessThanTheCollectWroteFails) {
    Music music(Named{{"a.wav", "aaaa"}});
    auto receipt = collect::collect(music.project(), music.out() / "Set", quiet);
    ASSERT_TRUE(receipt);
    const fs::path dest = receipt->folder;
    // The lock file is the one extra entry verify_folder allows.
    fx::write_bytes(dest / ".tessal-collect.lock", "");
    const auto digest = tessal_platform::sha256(fx::read_bytes(dest / "project.json"));
    EXPECT_TRUE(collect::verify_folder(dest, receipt->files, digest));

    const ProjectError failed{ProjectError::VerifyFailed{ProjectFile::Project}};
    // A wrong digest, a stray copy in "sources" or an extra file at the top all fail as
    // VerifyFailed for project.json.
    EXPECT_EQ(collect::verify_folder(dest, receipt->files, tessal_platform::sha256("other")).error(), failed);
    fx::write_bytes(dest / "sources" / "stray.wav", "");
    EXPECT_EQ(collect::verify_folder(dest, receipt->files, digest).error(), failed);
    fs::remove(dest / "sources" / "stray.wav");
    fx::write_bytes(dest / "notes.txt", "");
    EXPECT_EQ(collect::verify_folder(dest, receipt->files, digest).error(), failed);
    fs::remove(dest / "notes.txt");
    // Same length, other bytes: reported as CopyMismatch for the source, not as a folder failure.
    fx::write_bytes(dest / "sources" / "1-a.wav", "AAAA");
    EXPECT_EQ(collect::verify_folder(dest, receipt->files, digest).error(),
              ProjectError{ProjectError::CopyMismatch{id(1)}});
}

}  // namespace collect_test
