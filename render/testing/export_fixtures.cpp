/*
 * Fixtures for export tests: a stereo pink-noise file made with sox and its source version, plans
 * over it, a silence plan sealed by hand, a file provider that finds the file by content hash,
 * slot jobs, a step observer that records steps and can refuse one, and a sorted folder listing.
 */
#include "render/testing/export_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "reel/compile.hpp"
#include "reel/testing/fixtures.hpp"
#include "render/profile.hpp"
#include "render/testing/sources.hpp"

namespace tessal_render::testing {

namespace fx = tessal_media::testing::fixtures;
namespace rt = tessal_reel::testing;

SoxSource sox_source(const std::filesystem::path& path, std::uint32_t rate, const std::string& encoding, double seconds,
                     std::uint64_t id) {
    // sox writes `seconds` of pink noise at 10 dB below full scale, stereo at `rate`, in the given
    // encoding, with dither off; failure throws.
    if (!fx::run("sox -D -n -r " + std::to_string(rate) + " -c 2 " + encoding + " '" + path.string() + "' synth " +
                 std::to_string(seconds) + " pinknoise gain -10"))
        throw std::runtime_error("sox failed");
    return SoxSource{path, version_of_file(path, id)};
}

std::shared_ptr<const tessal_reel::RenderPlan> plan_over(const SoxSource& source, std::uint64_t more,
                                                         std::int32_t gain) {
    // One splice plays the whole file with `gain`; `more` adds 100-frame silent splices numbered
    // from 2.
    std::vector<tessal_reel::Splice> splices{rt::splice_of(1, {rt::src(source.version, 0, source.version.frames, gain)})};
    for (std::uint64_t k = 0; k < more; ++k) splices.push_back(rt::splice_of(k + 2, {rt::sil(100)}));
    auto plan = tessal_reel::compile::compile(rt::revision_of(std::move(splices)), profile::mg204_target());
    // Throws when compile refuses, so callers always get a plan.
    if (!plan) throw std::runtime_error("plan refused");
    return *plan;
}

std::shared_ptr<const tessal_reel::RenderPlan> sealed_silence(std::uint64_t frames) {
    // Built and sealed by hand, without compile: one splice and one silent run, both covering [0,
    // frames).
    std::vector<tessal_reel::PlannedSplice> splices{tessal_reel::PlannedSplice{rt::label(""), rt::sid(1), 0, frames}};
    std::vector<tessal_reel::PlannedRun> runs{tessal_reel::PlannedRun{0, frames, tessal_reel::plan::SilenceRun{frames}}};
    return tessal_reel::RenderPlan::seal(rt::rid(1), rt::revid(1), profile::mg204_target(), std::move(runs),
                                         std::move(splices), frames);
}

std::unique_ptr<file_sources::FileSources> provider_of(const SoxSource& source) {
    auto provider = std::make_unique<file_sources::FileSources>();
    // The provider finds the file under the version's content hash.
    provider->insert(source.version.hash, source.path.string());
    return provider;
}

export_::SlotJob job(std::uint32_t slot, const SoxSource& source, std::int32_t gain) {
    // The slot number must be one that Slot::from_number accepts.
    return export_::SlotJob{*tessal_morphagene::slot::Slot::from_number(slot), plan_over(source, 0, gain),
                            provider_of(source)};
}

export_::SlotJob empty_job(std::uint32_t slot) {
    // A job with no plan and no provider.
    return export_::SlotJob{*tessal_morphagene::slot::Slot::from_number(slot), nullptr, nullptr};
}

std::expected<void, tessal_platform::IoError> RecordingSteps::reached(const export_::Step& step,
                                                                      const std::filesystem::path& path) {
    // Each step is recorded, and the hook called, before the refusal check, so a refused step
    // still appears in seen.
    seen.emplace_back(step, path);
    if (at) at(step, path);
    if (refuse && *refuse == step)
        return std::unexpected(tessal_platform::IoError{tessal_platform::IoKind::Other, "refused by the test"});
    return {};
}

std::vector<std::string> RecordingSteps::names() const {
    std::vector<std::string> out;
    // Step names in the order they were reached.
    for (const auto& [step, path] : seen) out.push_back(step.debug());
    return out;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
    // Sorted, because directory iteration order is unspecified.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tessal_render::testing
