#pragma once
// A render plan: what a compiled revision plays, run by run, where each of its
// splices lies in output frames, and the two digests that identify it.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "reel/ids.hpp"
#include "reel/profile.hpp"
#include "reel/source.hpp"
#include "reel/span.hpp"
#include "reel/splice.hpp"

namespace tessal_reel::plan {

using Digest = std::array<std::uint8_t, 32>;

struct SilenceRun {
    std::uint64_t frames;
    bool operator==(const SilenceRun&) const = default;
};

// A stretch of one source version; it plays end − start source frames as
// that many times up / down output frames.
struct SourceRun {
    SourceVersion version;
    std::uint64_t start;
    std::uint64_t end;
    StereoMapping mapping;
    std::int32_t gain;
    std::optional<Fade> fade_in;   // frames counted in output frames
    std::optional<Fade> fade_out;
    std::uint32_t up;    // target rate / gcd
    std::uint32_t down;  // source rate / gcd
    bool operator==(const SourceRun&) const = default;
};

using RunKind = std::variant<SilenceRun, SourceRun>;

struct PlannedRun {
    std::uint64_t start;   // output frame where it begins
    std::uint64_t frames;  // output frames, at least 1
    RunKind kind;
    bool operator==(const PlannedRun&) const = default;
};

struct PlannedSplice {
    SpliceLabel label;
    SpliceId id;
    std::uint64_t start;   // output frame where it begins
    std::uint64_t frames;  // at least 1
    bool operator==(const PlannedSplice&) const = default;
};

class RenderPlan {
public:
    // Computes both digests; only the compiler seals plans.
    static std::shared_ptr<const RenderPlan> seal(ReelId reel, RevisionId revision, TargetProfile target,
                                                  std::vector<PlannedRun> runs, std::vector<PlannedSplice> splices,
                                                  std::uint64_t frames);

    const TargetProfile& profile() const { return profile_; }
    const std::vector<PlannedRun>& runs() const { return runs_; }
    const std::vector<PlannedSplice>& splices() const { return splices_; }
    ReelId reel() const { return reel_; }
    RevisionId revision() const { return revision_; }
    std::uint64_t frames() const { return frames_; }
    const Digest& audio_digest() const { return audio_digest_; }
    const Digest& plan_digest() const { return plan_digest_; }

private:
    RenderPlan(ReelId reel, RevisionId revision) : reel_(reel), revision_(revision) {}
    TargetProfile profile_;
    std::vector<PlannedRun> runs_;
    std::vector<PlannedSplice> splices_;
    ReelId reel_;
    RevisionId revision_;
    std::uint64_t frames_ = 0;
    Digest audio_digest_{};
    Digest plan_digest_{};
};

using SharedPlan = std::shared_ptr<const RenderPlan>;

}  // namespace tessal_reel::plan

namespace tessal_reel {
using plan::PlannedRun;
using plan::PlannedSplice;
using plan::RenderPlan;
using plan::RunKind;
}  // namespace tessal_reel
