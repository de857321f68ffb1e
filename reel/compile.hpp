#pragma once
// Compiling a revision into a render plan for one target. Contiguous spans
// that play one source version the same way merge into one run, across splice
// boundaries; splice starts inside a run are placed by the run's own rounding.
#include <expected>

#include "reel/error.hpp"
#include "reel/plan.hpp"
#include "reel/profile.hpp"
#include "reel/revision.hpp"

namespace tessal_reel::compile {

// Pure: the same revision and target always give the same plan, byte for byte.
std::expected<plan::SharedPlan, CompileRefusal> compile(const ReelRevision& revision, const TargetProfile& target);

}  // namespace tessal_reel::compile
