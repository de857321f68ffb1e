#pragma once
// Renders one run of a plan, block by block, into interleaved stereo 32-bit
// float samples at the plan's rate: silence, a source passed through at its
// own rate, or a source converted exactly through the sinc stage; with gain,
// head and tail fades, and checks for samples that are not finite or that
// the render itself pushed past full scale.
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "media/derivative/sinc.hpp"
#include "reel/plan.hpp"
#include "render/error.hpp"
#include "render/sources.hpp"

namespace tessal_render::run {

using sources::SourceProvider;
using tessal_reel::FadeCurve;

// Frames of one step when passing through or rendering silence.
inline constexpr std::uint64_t step_frames = 4'096;
// Source frames read per step when converting.
inline constexpr std::uint64_t conversion_read_frames = 1'024;

struct FadeSpec {
    std::uint64_t frames;
    FadeCurve curve;
};

struct SourceStretch {
    tessal_reel::SourceVersion version;
    std::uint64_t start;  // source frames [start, end)
    std::uint64_t end;
    tessal_reel::StereoMapping mapping;
};

// One run as the renderer reads it. The gain and fades of silence play no part.
struct Run {
    std::uint64_t start = 0;   // first output frame in the reel
    std::uint64_t frames = 0;  // output frames
    std::optional<FadeSpec> head;
    std::optional<FadeSpec> tail;
    std::int32_t gain = 0;     // hundredths of a dB
    std::optional<SourceStretch> source;  // none: silence

    static Run of(const tessal_reel::PlannedRun& planned);
};

// One edge of a run's fade: over `frames` frames, rising during the first
// `in` frames and falling during the last `out`; no curve means no fade.
struct Ramp {
    std::uint64_t frames = 0;
    std::uint64_t in = 0;
    std::uint64_t out = 0;
    std::optional<FadeCurve> curve;
};

// The fade factor at run-relative output frame m: the head ramp's times the
// tail ramp's. A head fade starts at exactly 0 and ends at exactly 1.
double fade(const Ramp& head, const Ramp& tail, std::uint64_t m);

// The reader of one source run: reads source frames through a provider and
// maps them to left/right pairs.
class SourceRender {
public:
    SourceRender(const Run& run, const SourceStretch& source, double gain_factor, bool check_overs);

    double fade_at(std::uint64_t m) const {
        return m >= unfaded_from_ && m < unfaded_to_ ? 1.0 : fade(head_, tail_, m);
    }

    // Reads exactly `n` more source frames into the stereo block.
    std::expected<void, RenderError> read(SourceProvider& provider, std::uint64_t n);

    const std::vector<double>& stereo_block() const { return stereo_; }

private:
    friend class RunRenderer;
    std::optional<tessal_media::derivative::sinc::SincStage> converter_;
    std::uint64_t fed_ = 0;  // source frames given to the converter
    std::vector<double> source_block_;
    std::vector<double> stereo_;
    SourceStretch source_;
    Ramp head_;
    Ramp tail_;
    // Between these run frames the fade is exactly 1 and is not computed.
    std::uint64_t unfaded_from_ = 0;
    std::uint64_t unfaded_to_ = 0;
    std::uint64_t position_;
    double gain_factor_;
    bool check_overs_;
};

class RunRenderer {
public:
    // Conversion when the rates cannot be converted; Geometry when the run's
    // lengths or fades do not fit its frames.
    static std::expected<RunRenderer, RenderError> create(std::uint64_t index, const Run& run,
                                                          std::uint32_t output_rate, bool headroom);

    // Appends the next block of the run to `out`; `run_start` only places
    // the frames that errors report. Not to be called once finished.
    std::expected<void, RenderError> step(SourceProvider& provider, std::uint64_t run_start,
                                          std::vector<float>& out);

    std::uint64_t expected() const { return expected_; }
    std::uint64_t produced() const { return produced_; }
    bool finished() const { return produced_ >= expected_; }
    bool converts() const { return reader_ && reader_->converter_.has_value(); }

private:
    RunRenderer(std::uint64_t index, std::uint64_t expected) : index_(index), expected_(expected) {}
    std::expected<std::uint64_t, RenderError> pass_through(SourceProvider& provider, std::uint64_t run_start,
                                                           std::vector<float>& out);
    std::expected<std::uint64_t, RenderError> convert(SourceProvider& provider, std::uint64_t run_start,
                                                      std::vector<float>& out);

    std::uint64_t index_;
    std::uint64_t expected_;
    std::uint64_t produced_ = 0;
    std::optional<SourceRender> reader_;
};

}  // namespace tessal_render::run
