// Store errors to reasons, the names by which sources and folders are shown,
// and the places a request may not name.
#include "host/protocol/project/held.hpp"
#include "host/protocol/project/project.hpp"
#include "host/protocol/project/reasons.hpp"
#include "host/protocol/project/testing/documents.hpp"
#include "host/protocol/project/untitled.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace reasons_test {

using namespace tessal_host::protocol::project;
using namespace tessal_host;
namespace projects = tessal_store::projects;
namespace fs = std::filesystem;
namespace fx = tessal_host::protocol::project::testing;
using projects::ProjectError;
using tessal_platform::IoKind;
using wire::Code;

namespace {

// Dereferences make's result, so only valid label text is passed.
text::Label label(const std::string& s) { return *text::Label::make(s); }
// Wraps a raw number as an issued SourceId. The expected names below show the fixture registry
// giving ids 1, 2, ... to its places in order.
tessal_store::sources::SourceId source(std::uint64_t n) { return tessal_store::sources::SourceId::issued(n); }

// Starts from LockLost only to have a ProjectError to emplace into. The result holds Unreadable
// with the given refusal and file, which is Project unless another is passed.
ProjectError unreadable(const projects::ManifestRefusal& refusal,
                        projects::ProjectFile file = projects::ProjectFile::Project) {
    ProjectError error{ProjectError::LockLost{}};
    error.value.emplace<ProjectError::Unreadable>(ProjectError::Unreadable{refusal, file});
    return error;
}

}  // namespace

// There is one case per alternative, plus the branches inside them: pid present and absent, each
// manifest refusal while reading, SourcePathNotText while writing, and saturation at 4294967295
// for a schema and a source number past u32.
TEST(ProjectReasons, EveryStoreErrorIsExactlyOneReason) {
    using M = projects::ManifestRefusal;
    using F = projects::ProjectFile;
    using wire::ProjectFileName;
    using wire::Unreadable;
    // Two sources, so source(2) is snare.wav and source(9) names nothing.
    const auto registry = fx::registry_at({"/music/kick.wav", "/music/snare.wav"});
    const auto why = [](ProjectFileName file, Unreadable w) { return wire::Reason(wire::reason::Unreadable{file, w}); };
    const std::pair<ProjectError, wire::Reason> cases[] = {
        {{ProjectError::OutsideDataVolume{}}, Code::outside_data_volume},
        {{ProjectError::NotAFolder{}}, Code::not_a_folder},
        {{ProjectError::FolderExists{}}, Code::folder_exists},
        {{ProjectError::NoProject{}}, Code::no_project},
        {{ProjectError::LockFileUnsafe{}}, Code::lock_file_unsafe},
        {{ProjectError::LockLost{}}, Code::lock_lost},
        {{ProjectError::OpenElsewhere{812}}, wire::reason::OpenElsewhere{812}},
        {{ProjectError::OpenElsewhere{std::nullopt}}, wire::reason::OpenElsewhere{0}},
        {unreadable({M::TooLarge{67'108'865}}), why(ProjectFileName::project, Unreadable::too_large)},
        {unreadable({M::NotJson{}}, F::Autosave), why(ProjectFileName::autosave, Unreadable::damaged)},
        {unreadable({M::NotAProject{}}), why(ProjectFileName::project, Unreadable::not_a_project)},
        {unreadable({M::NewerSchema{4}}), wire::reason::NewerSchema{ProjectFileName::project, 4, 1, 3}},
        {unreadable({M::NewerSchema{4'294'967'296}}, F::DiscardedAutosave),
         wire::reason::NewerSchema{ProjectFileName::discarded_autosave, 4'294'967'295u, 1, 3}},
        {unreadable({M::UnsupportedSchema{}}), why(ProjectFileName::project, Unreadable::unsupported_schema)},
        {unreadable({M::Invalid{"reels", "bad"}}), why(ProjectFileName::project, Unreadable::invalid)},
        {unreadable({M::NotCanonical{}}), why(ProjectFileName::project, Unreadable::not_canonical)},
        {unreadable({M::SourcePathNotText{source(2)}}), why(ProjectFileName::project, Unreadable::invalid)},
        {{ProjectError::Unwritable{{M::SourcePathNotText{source(2)}}}}, wire::reason::SourcePlace{2}},
        {{ProjectError::Unwritable{{M::SourcePathNotAbsolute{source(5'000'000'000)}}}},
         wire::reason::SourcePlace{4'294'967'295u}},
        {{ProjectError::Unwritable{{M::TooLarge{1}}}}, Code::inconsistent},
        {{ProjectError::ChangedOnDisk{F::Autosave}}, wire::reason::ChangedOnDisk{ProjectFileName::autosave}},
        {{ProjectError::WrongProject{}}, Code::inconsistent},
        {{ProjectError::RevisionsExhausted{}}, Code::revisions_exhausted},
        {{ProjectError::VerifyFailed{F::Project}}, wire::reason::VerifyFailed{ProjectFileName::project}},
        {{ProjectError::DestinationExists{}}, Code::destination_exists},
        {{ProjectError::SourceChanged{source(2)}}, wire::reason::SourceChanged{label("snare.wav")}},
        {{ProjectError::CopyMismatch{source(9)}}, wire::reason::CopyMismatch{label("")}},
        {{ProjectError::Interrupted{projects::Transition::of(projects::Stage::Placed), IoKind::Interrupted}},
         Code::stopped},
        {{ProjectError::Disk{projects::DiskStage::Lock, IoKind::PermissionDenied}},
         wire::reason::Disk{wire::DiskStage::lock}},
        {{ProjectError::Disk{projects::DiskStage::Sync, IoKind::StorageFull}},
         wire::reason::Disk{wire::DiskStage::sync}},
    };
    // On a mismatch, the error's debug text names the failing case.
    for (const auto& [error, expected] : cases) EXPECT_EQ(reasons::reason(error, registry), expected) << error.debug();
}

// Two older versions and then eighteen alternating problems, starting with Unavailable for
// source(2) at i = 0, make twenty: four past the sixteen kept.
TEST(ProjectReasons, ACollectKeepsSixteenProblemsInOrderAndCountsTheRest) {
    using P = projects::CollectProblem;
    const auto registry = fx::registry_at({"/m/a.wav", "/m/b.wav"});
    std::vector<P> problems;
    // Version 2 is expected to resolve to b.wav, and version 99 to have no owner.
    problems.push_back({P::OlderVersion{tessal_reel::ReelId::issued(1), tessal_reel::SourceVersionId::issued(2)}});
    problems.push_back({P::OlderVersion{tessal_reel::ReelId::issued(1), tessal_reel::SourceVersionId::issued(99)}});
    for (int i = 0; i < 18; ++i) problems.push_back({i % 2 ? P{P::Changed{source(1)}} : P{P::Unavailable{source(2)}}});

    auto twenty = reasons::reason({ProjectError::NotCollectable{problems}}, registry);
    // get gives null when the reason holds another alternative, so this ASSERT guards the
    // dereferences below.
    const auto* r = twenty.get<wire::reason::NotCollectable>();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->problems.size(), 16u);
    EXPECT_EQ(r->more, 4u);
    EXPECT_EQ(r->problems[0], (wire::CollectProblem{wire::CollectIssue::older_version, label("b.wav")}));
    // A version the registry does not hold is named with the empty text.
    EXPECT_EQ(r->problems[1], (wire::CollectProblem{wire::CollectIssue::older_version, label("")}));
    EXPECT_EQ(r->problems[2], (wire::CollectProblem{wire::CollectIssue::unavailable, label("b.wav")}));
    EXPECT_EQ(r->problems[3], (wire::CollectProblem{wire::CollectIssue::changed, label("a.wav")}));

    // Keeps exactly the first sixteen, the cap itself, which must leave more at 0.
    problems.erase(problems.begin() + 16, problems.end());
    auto sixteen = reasons::reason({ProjectError::NotCollectable{problems}}, registry);
    EXPECT_EQ(sixteen.get<wire::reason::NotCollectable>()->problems.size(), 16u);
    EXPECT_EQ(sixteen.get<wire::reason::NotCollectable>()->more, 0u);
}

// Each place is registered in order, so cases[i] is source(i + 1).
TEST(ProjectReasons, ASourceIsNamedByItsFileNameOnly) {
    // 254 letters, a two-byte é and b.wav make 261 bytes. A cut at 255 would fall inside é, so
    // only the 254 letters remain.
    const std::string long_name = std::string(254, 'a') + "\xc3\xa9" + "b.wav";
    const std::pair<std::string, std::string> cases[] = {
        {"/music/kick.wav", "kick.wav"},
        {"/music/loops/", "loops"},
        {"/music//beats/./", "beats"},
        {"/", ""},
        {"/music/..", ""},
        {"/music/k\xffick.wav", "k\xef\xbf\xbd" "ick.wav"},
        {"/music/a\tb.wav", "a?b.wav"},
        {"/music/" + long_name, std::string(254, 'a')},
    };
    std::vector<std::string> places;
    for (const auto& c : cases) places.push_back(c.first);
    const auto registry = fx::registry_at(places);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(reasons::source_name(registry, source(i + 1)).str(), cases[i].second) << cases[i].first;
    EXPECT_EQ(reasons::source_name(registry, source(100)).str(), "");
    // Source 100 was never registered, and an empty registry holds nothing; both name the source
    // with the empty label.
    EXPECT_EQ(reasons::source_name({}, source(1)).str(), "");
}

// A card reel copied into the snapshot store is kept under its digest; the
// registry keeps the slot file's name beside it, and every text that names
// the source shows that name, never the digest.
TEST(ProjectReasons, ACopiedSourceIsNamedByTheFileItCameFrom) {
    using P = projects::CollectProblem;
    using wire::CollectIssue;
    // The first two places are digest-named files under the store and get kept names. The third
    // has no kept name and falls back to its file name.
    const std::string blobs = "/store/blobs/ab/";
    auto registry = fx::registry_at({blobs + std::string(64, 'a'), blobs + std::string(64, 'b'), "/music/kick.wav"});
    ASSERT_TRUE(registry.keep_name(source(1), "mg1.wav"));
    ASSERT_TRUE(registry.keep_name(source(2), "MG\tA.WAV"));
    // The kept name goes through label_of like any other, so its tab is shown as "?".
    const std::pair<std::uint64_t, std::string> cases[] = {{1, "mg1.wav"}, {2, "MG?A.WAV"}, {3, "kick.wav"}};
    for (const auto& [n, name] : cases) {
        const auto shown = label(name);
        EXPECT_EQ(reasons::source_name(registry, source(n)).str(), name) << n;
        EXPECT_EQ(reasons::reason({ProjectError::SourceChanged{source(n)}}, registry),
                  wire::Reason(wire::reason::SourceChanged{shown})) << n;
        EXPECT_EQ(reasons::reason({ProjectError::CopyMismatch{source(n)}}, registry),
                  wire::Reason(wire::reason::CopyMismatch{shown})) << n;
        // Each source n is expected to own version n here, so all three problem kinds name the
        // same source.
        const std::vector<P> problems = {
            {P::OlderVersion{tessal_reel::ReelId::issued(1), tessal_reel::SourceVersionId::issued(n)}},
            {P::Unavailable{source(n)}},
            {P::Changed{source(n)}},
        };
        const wire::Reason expected = wire::reason::NotCollectable{
            {{CollectIssue::older_version, shown}, {CollectIssue::unavailable, shown}, {CollectIssue::changed, shown}},
            0};
        EXPECT_EQ(reasons::reason({ProjectError::NotCollectable{problems}}, registry), expected) << n;
    }
}

// Only an exact lowercase .tessal ending is dropped, and only once. A trailing slash is ignored,
// and a 300-letter name is cut to 255 bytes.
TEST(ProjectReasons, AFolderIsNamedWithoutItsTessalEnding) {
    const std::pair<std::string, std::string> cases[] = {
        {"/Users/m/Live set.tessal", "Live set"},
        {"/Users/m/Live set.TESSAL", "Live set.TESSAL"},
        {"/Users/m/Take.tessal/", "Take"},
        {"/Users/m/x.tessal.tessal", "x.tessal"},
        {"/", ""},
        {"/Users/..", ""},
        {"/Users/" + std::string(300, 'z'), std::string(255, 'z')},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(held::project_name(path).str(), name) << path;
}

// resolved makes the longest existing leading part canonical, following the symlink, and appends
// the rest as written. A path whose first component is missing comes back unchanged, and a
// trailing slash is dropped.
TEST(ProjectPlaces, ResolvedMakesTheLongestExistingPartCanonical) {
    fx::Folder tmp;
    fs::create_directory(tmp / "real");
    fs::create_symlink(tmp / "real", tmp / "link");
    EXPECT_EQ(untitled::resolved((tmp / "link/new/deeper").string()), (tmp / "real/new/deeper").string());
    EXPECT_EQ(untitled::resolved((tmp / "link").string()), (tmp / "real").string());
    EXPECT_EQ(untitled::resolved("/nowhere-at-all/a/b"), "/nowhere-at-all/a/b");
    // gone does not exist, so the .. after it is not collapsed and the path is returned as given.
    EXPECT_EQ(untitled::resolved((tmp / "gone/..").string()), (tmp / "gone/..").string());
    EXPECT_EQ(untitled::resolved((tmp / "link/new/").string()), (tmp / "real/new").string());
}

// The untitled folder is matched regardless of ASCII letter case and through symlinks, and
// anything below it is refused. Names that merely start with the same text are not inside it.
TEST(ProjectPlaces, TheVolumesAndTheUntitledFolderAreRefused) {
    fx::Folder tmp;
    const fs::path kept = tmp / "Tessal Untitled";
    fs::create_directory(kept);
    fs::create_symlink(kept, tmp / "into");
    // This link points at /Volumes itself, so a path through it reaches the volumes only once the
    // link is followed.
    fs::create_symlink("/Volumes", tmp / "volumes");
    const std::optional<fs::path> untitled = kept;
    const std::optional<wire::Reason> none;
    const std::optional<wire::Reason> profile = wire::Reason(Code::profile_folder);
    const std::optional<wire::Reason> outside = wire::Reason(Code::outside_data_volume);
    const std::pair<std::string, std::optional<wire::Reason>> cases[] = {
        {"/Volumes/CARD/Set.tessal", outside},
        {(tmp / "volumes/CARD/Set").string(), outside},
        {kept.string(), profile},
        {(tmp / "TESSAL untitled").string(), profile},
        {(tmp / "Tessal Untitled/inside/deeper").string(), profile},
        {(tmp / "into").string(), profile},
        {(tmp / "into/Set.tessal").string(), profile},
        {(tmp / "Tessal Untitled2").string(), none},
        {(tmp / "Tessal Untitled x/Set").string(), none},
        {(tmp / "Set.tessal").string(), none},
    };
    for (const auto& [place, expected] : cases) EXPECT_EQ(refused_place(untitled, place), expected) << place;
    // Without an untitled folder only the volumes are refused.
    EXPECT_EQ(refused_place(std::nullopt, kept.string()), none);
    EXPECT_EQ(refused_place(std::nullopt, "/Volumes/CARD"), outside);
}

// Case folding reaches beyond ASCII: É and é count as the same letter, so a path under a
// differently cased spelling of the folder is refused as profile_folder.
TEST(ProjectPlaces, OtherLetterCasesOutsideAsciiAreTheSameFolder) {
    fx::Folder tmp;
    const fs::path kept = tmp / "\xc3\x89t\xc3\xa9";  // Été
    fs::create_directory(kept);
    EXPECT_EQ(refused_place(kept, (tmp / "\xc3\xa9t\xc3\x89/x").string()), wire::Reason(Code::profile_folder));
}

}  // namespace reasons_test
