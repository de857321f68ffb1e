/*
 * Checks the debug() form for a sample of ProjectError alternatives, built directly and through
 * interrupted and io_error, checks that text() is non-empty for each, and pins two Transition
 * numbers.
 */
#include "store/projects/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace projects_error_test {

using namespace tessal_store::projects;
using tessal_platform::IoKind;
using tessal_store::sources::SourceId;

TEST(ProjectError, DebugFormsNameTheVariantAndItsFields) {
    using R = ManifestRefusal;
    // Each case pairs an error with the exact debug() string it must give.
    struct Case {
        ProjectError error;
        const char* debug;
    } cases[] = {
        {{ProjectError::OutsideDataVolume{}}, "OutsideDataVolume"},
        {{ProjectError::OpenElsewhere{812}}, "OpenElsewhere { pid: Some(812) }"},
        {{ProjectError::OpenElsewhere{}}, "OpenElsewhere { pid: None }"},
        {{ProjectError::Unreadable{R{R::TooLarge{67108865}}, ProjectFile::Autosave}},
         "Unreadable { refusal: TooLarge { size: 67108865 }, file: Autosave }"},
        {{ProjectError::Unreadable{R{R::NewerSchema{4}}, ProjectFile::DiscardedAutosave}},
         "Unreadable { refusal: NewerSchema { found: 4 }, file: DiscardedAutosave }"},
        {{ProjectError::Unwritable{R{R::Invalid{"sources", "say \"x\""}}}},
         R"(Unwritable { refusal: Invalid { path: "sources", message: "say \"x\"" } })"},
        {{ProjectError::ChangedOnDisk{ProjectFile::Project}}, "ChangedOnDisk { file: Project }"},
        {{ProjectError::NotCollectable{{{CollectProblem::OlderVersion{tessal_reel::ReelId::issued(2),
                                                                      tessal_reel::SourceVersionId::issued(5)}},
                                        {CollectProblem::Changed{SourceId::issued(3)}}}}},
         "NotCollectable { problems: [OlderVersion { reel: ReelId(2), version: SourceVersionId(5) }, "
         "Changed { source: SourceId(3) }] }"},
        {interrupted(Transition::of(Stage::PartialsRemoved), IoKind::Interrupted),
         "Interrupted { transition: PartialsRemoved, kind: Interrupted }"},
        {interrupted(Transition::of(Stage::CollectSourceCopied, SourceId::issued(12)), IoKind::Interrupted),
         "Interrupted { transition: CollectSourceCopied(SourceId(12)), kind: Interrupted }"},
        {io_error(DiskStage::Sync, ENOSPC), "Disk { stage: Sync, kind: StorageFull }"},
        {io_error(DiskStage::Lock, EWOULDBLOCK), "Disk { stage: Lock, kind: WouldBlock }"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.debug(), c.debug);
        // Only text()'s presence is checked here, not its wording.
        EXPECT_FALSE(c.error.text().empty());
    }
    // These pin the numbers of two transitions, one with a file and one without, so a reordering
    // of stages shows up here.
    EXPECT_EQ(Transition::of(Stage::PartialWritten, ProjectFile::Autosave).number(), 2);
    EXPECT_EQ(Transition::of(Stage::CollectParentSynced).number(), 18);
}

}  // namespace projects_error_test
