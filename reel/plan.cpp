/*
 * Seals a render plan: it fills the fields, then computes both digests over the stored profile,
 * frame count, runs and splices.
 */
#include "reel/plan.hpp"

#include "reel/canonical.hpp"

namespace tessal_reel::plan {

std::shared_ptr<const RenderPlan> RenderPlan::seal(ReelId reel, RevisionId revision, TargetProfile target,
                                                   std::vector<PlannedRun> runs, std::vector<PlannedSplice> splices,
                                                   std::uint64_t frames) {
    std::shared_ptr<RenderPlan> plan(new RenderPlan(reel, revision));
    plan->profile_ = std::move(target);
    plan->runs_ = std::move(runs);
    plan->splices_ = std::move(splices);
    plan->frames_ = frames;
    // The digests are read from the plan's own fields because the parameters were moved from just
    // above.
    auto digests = canonical::digests(plan->profile_, frames, plan->runs_, plan->splices_);
    plan->audio_digest_ = digests.audio;
    plan->plan_digest_ = digests.plan;
    return plan;
}

}  // namespace tessal_reel::plan
