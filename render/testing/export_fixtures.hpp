#pragma once
// What the export tests share: real sources made by sox, plans over them,
// providers that read them, an observer that records (and can refuse or act
// at) each step, and listings of folders.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "media/testing/audio_fixtures.hpp"
#include "reel/plan.hpp"
#include "reel/source.hpp"
#include "render/export/error.hpp"
#include "render/export/render_all.hpp"
#include "render/export/steps.hpp"
#include "render/file_sources.hpp"

namespace tessal_render::testing {

// A source file made by sox, with the version it holds.
struct SoxSource {
    std::filesystem::path path;
    tessal_reel::SourceVersion version;
};

// `sox -n -r RATE -c 2 ENCODING PATH synth SECONDS pinknoise gain -10`
SoxSource sox_source(const std::filesystem::path& path, std::uint32_t rate, const std::string& encoding, double seconds,
                     std::uint64_t id);

// One splice over the whole source, then `more` splices of 100 frames of
// silence each.
std::shared_ptr<const tessal_reel::RenderPlan> plan_over(const SoxSource& source, std::uint64_t more = 0,
                                                         std::int32_t gain = 0);

// A sealed plan of one silent splice of `frames` frames for the module's
// target, whatever its limits say (past them it does not render).
std::shared_ptr<const tessal_reel::RenderPlan> sealed_silence(std::uint64_t frames);

std::unique_ptr<file_sources::FileSources> provider_of(const SoxSource& source);

export_::SlotJob job(std::uint32_t slot, const SoxSource& source, std::int32_t gain = 0);
export_::SlotJob empty_job(std::uint32_t slot);

// Records every step; refuses the one named, and runs `at` at each step first.
class RecordingSteps final : public export_::Steps {
public:
    std::expected<void, tessal_platform::IoError> reached(const export_::Step& step,
                                                          const std::filesystem::path& path) override;

    std::vector<std::pair<export_::Step, std::filesystem::path>> seen;
    std::optional<export_::Step> refuse;
    std::function<void(const export_::Step&, const std::filesystem::path&)> at;

    std::vector<std::string> names() const;  // the steps' debug forms
};

// Io { kind, stage } as an export error.
inline export_::ExportError io_failure(tessal_platform::IoKind kind, IoStage stage) {
    return export_::export_error::Io{kind, stage};
}

// The names in a folder, sorted; hidden ones included.
std::vector<std::string> names_in(const std::filesystem::path& folder);

}  // namespace tessal_render::testing

namespace tessal_render::export_ {
inline void PrintTo(const ExportError& e, std::ostream* os) { *os << e.text(); }
inline void PrintTo(const Step& s, std::ostream* os) { *os << s.debug(); }
}  // namespace tessal_render::export_
