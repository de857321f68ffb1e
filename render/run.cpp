/*
 * Renders one planned run into interleaved stereo float blocks. Run::of copies a planned run's
 * fades, gain and source stretch. RunRenderer::create checks rates, lengths and fades and builds a
 * SourceRender, with a sinc converter when the rates differ. step is then called until produced
 * reaches expected, emitting silence, passed-through blocks or converted blocks. Both source paths
 * take their input from SourceRender::read and their per-frame fade from fade_at.
 */
#include "render/run.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace tessal_render::run {

namespace {

namespace re = error::render_error;
namespace se = sources::source_error;
using tessal_media::derivative::sinc::SincStage;
using tessal_reel::StereoMapping;

// The output rates a conversion may aim at.
constexpr std::uint32_t conversion_rates[] = {44'100, 48'000, 88'200, 96'000, 176'400, 192'000};
// Rates more than 64 to 1 apart in either direction are refused: a 2,000 Hz source cannot reach
// 192,000, since 2,000 × 64 = 128,000.
constexpr std::uint64_t max_ratio = 64;

// Returns 1 outside the ramp or when there is no curve. In the head k counts up from 0; in the
// tail it counts down from the run's last frame. Both edges therefore hit exactly 0 at the run's
// ends and exactly 1 at the ramp's inner frame. For a 5-frame linear head, m = 0..4 gives 0, 0.25,
// 0.5, 0.75 and 1.
double ramp_factor(const Ramp& r, std::uint64_t m) {
    if (!r.curve || m >= r.frames) return 1.0;
    std::uint64_t k = 0;
    std::uint64_t length = 0;
    if (m < r.in) {
        k = m;
        length = r.in;
    } else if (r.out > 0 && m >= r.frames - r.out) {
        k = r.frames - 1 - m;
        length = r.out;
    } else {
        return 1.0;
    }
    // For a one-frame ramp this would return 0 and never reach 1, and length - 1 would be 0.
    // create refuses one-frame fades.
    if (k == 0) return 0.0;
    if (k == length - 1) return 1.0;
    const double x = static_cast<double>(k) / static_cast<double>(length - 1);
    return *r.curve == FadeCurve::Linear ? x : std::sin(x * std::numbers::pi / 2.0);
}

RenderError source_error(sources::SourceError e) { return re::Source{std::move(e)}; }

}  // namespace

// Silence keeps zero gain, no fades and no source; only a SourceRun fills these in.
Run Run::of(const tessal_reel::PlannedRun& planned) {
    Run run;
    run.start = planned.start;
    run.frames = planned.frames;
    if (const auto* s = std::get_if<tessal_reel::plan::SourceRun>(&planned.kind)) {
        if (s->fade_in) run.head = FadeSpec{s->fade_in->frames(), s->fade_in->curve()};
        if (s->fade_out) run.tail = FadeSpec{s->fade_out->frames(), s->fade_out->curve()};
        run.gain = s->gain;
        run.source = SourceStretch{s->version, s->start, s->end, s->mapping};
    }
    return run;
}

double fade(const Ramp& head, const Ramp& tail, std::uint64_t m) { return ramp_factor(head, m) * ramp_factor(tail, m); }

SourceRender::SourceRender(const Run& run, const SourceStretch& source, double gain_factor, bool check_overs)
    : source_(source), position_(source.start), gain_factor_(gain_factor), check_overs_(check_overs) {
    // head_ only rises and tail_ only falls, so fade() multiplies two one-sided ramps. A missing
    // fade gets no curve and contributes 1.
    if (run.head) head_ = Ramp{run.frames, run.head->frames, 0, run.head->curve};
    else head_ = Ramp{run.frames, 0, 0, std::nullopt};
    if (run.tail) tail_ = Ramp{run.frames, 0, run.tail->frames, run.tail->curve};
    else tail_ = Ramp{run.frames, 0, 0, std::nullopt};
    // The fade is skipped for frames in [unfaded_from_, unfaded_to_). A 10,000-frame run with a
    // 2,000-frame head and a 3,000-frame tail gives [2,000, 7,000). A tail longer than the run
    // leaves unfaded_to_ at the run's end.
    unfaded_from_ = head_.curve ? head_.in : 0;
    unfaded_to_ = tail_.curve && tail_.out <= run.frames ? run.frames - tail_.out : run.frames;
}

std::expected<void, RenderError> SourceRender::read(SourceProvider& provider, std::uint64_t n) {
    const std::uint64_t channels = source_.version.channels;
    source_block_.clear();
    std::uint64_t got = 0;
    // The provider may return fewer frames than asked, so the reads loop and append to
    // source_block_. Each reply must add between 1 and the remaining frames, and leave exactly
    // channels times the running total of samples. Any other reply is treated as the source ending
    // at the frame asked for.
    while (got < n) {
        const std::uint64_t at = position_ + got;
        auto r = provider.read(source_.version, at, n - got, source_block_);
        if (!r) return std::unexpected(source_error(r.error()));
        if (*r == 0 || *r > n - got || source_block_.size() != channels * (got + *r))
            return std::unexpected(source_error({se::Ended{at}}));
        got += *r;
    }
    // position_ advances only after the whole block is read.
    position_ += n;

    std::uint64_t left = 0;
    std::uint64_t right = 1;
    // Chooses the source channels for left and right: mono duplicates channel 0, stereo takes 0
    // and 1, and a channel pair names its own. Indexes past the source's channel count fail as
    // invalid samples.
    switch (source_.mapping.kind()) {
    case StereoMapping::Kind::MonoDuplicate: right = 0; break;
    case StereoMapping::Kind::Stereo: break;
    case StereoMapping::Kind::ChannelPair:
        left = source_.mapping.pair()->left();
        right = source_.mapping.pair()->right();
        break;
    }
    if (left >= channels || right >= channels) return std::unexpected(source_error({se::InvalidSamples{}}));

    stereo_.resize(2 * n);
    for (std::uint64_t f = 0; f < n; ++f) {
        const double l = source_block_[f * channels + left];
        const double r = source_block_[f * channels + right];
        // Non-finite input is refused here, so gain, fades and conversion only see finite values.
        if (!std::isfinite(l) || !std::isfinite(r)) return std::unexpected(source_error({se::InvalidSamples{}}));
        stereo_[2 * f] = l;
        stereo_[2 * f + 1] = r;
    }
    return {};
}

std::expected<RunRenderer, RenderError> RunRenderer::create(std::uint64_t index, const Run& run,
                                                            std::uint32_t output_rate, bool headroom) {
    // A run without a source renders silence and needs none of the checks below.
    RunRenderer renderer(index, run.frames);
    if (!run.source) return renderer;
    const SourceStretch& source = *run.source;

    const std::uint64_t length = source.end - source.start;
    std::optional<SincStage> converter;
    // At equal rates the source stretch must already be the run's length. Otherwise the converted
    // length must equal it exactly.
    if (source.version.rate == output_rate) {
        if (length != run.frames) return std::unexpected(RenderError{re::Geometry{index, run.frames, length}});
    } else {
        const std::uint64_t in = source.version.rate;
        const std::uint64_t out = output_rate;
        if (std::ranges::find(conversion_rates, output_rate) == std::end(conversion_rates) ||
            in * max_ratio < out || out * max_ratio < in)
            return std::unexpected(RenderError{re::Conversion{}});
        // The ratio is reduced by the gcd: 44,100 to 48,000 has gcd 300, giving up 160 and down
        // 147; 96,000 to 48,000 gives up 1, down 2.
        const std::uint64_t g = std::gcd(in, out);
        const std::uint64_t up = out / g;
        const std::uint64_t down = in / g;
        // value_or(0) turns a failed length computation into 0 frames, which only a zero-frame run
        // would accept.
        const std::uint64_t converted = tessal_media::derivative::sinc::scaled_frames(length, up, down).value_or(0);
        if (converted != run.frames) return std::unexpected(RenderError{re::Geometry{index, run.frames, converted}});
        auto stage = SincStage::create(up, down, 2, length);
        if (!stage) return std::unexpected(RenderError{re::Conversion{}});
        converter.emplace(std::move(*stage));
    }

    // Gain is in hundredths of a dB, so the factor is 10^(gain/2000): -600 gives 10^-0.3, about
    // 0.501. Zero gain gives exactly 1, which lets convert skip the multiply.
    const double gain_factor = run.gain == 0 ? 1.0 : std::pow(10.0, static_cast<double>(run.gain) / 2000.0);

    // Each fade must fit within the run and must not be exactly one frame long, the case
    // ramp_factor cannot bring up to 1. A zero-frame run may carry no fade at all, but a
    // zero-length fade passes.
    for (const auto& f : {run.head, run.tail}) {
        if (f && (run.frames < f->frames || run.frames < 1 || f->frames == 1))
            return std::unexpected(RenderError{re::Geometry{index, run.frames, f->frames}});
    }

    // Over checks are made only when headroom is false.
    renderer.reader_.emplace(run, source, gain_factor, !headroom);
    // converter_ stays empty for pass-through; step uses this to choose the path.
    renderer.reader_->converter_ = std::move(converter);
    return renderer;
}

std::expected<void, RenderError> RunRenderer::step(SourceProvider& provider, std::uint64_t run_start,
                                                   std::vector<float>& out) {
    std::uint64_t appended = 0;
    if (!reader_) {
        // Silence is emitted as zero pairs, at most step_frames per call, until expected_ is
        // reached.
        appended = std::min(expected_ - produced_, step_frames);
        out.insert(out.end(), 2 * appended, 0.0f);
    } else {
        auto made = reader_->converter_ ? convert(provider, run_start, out) : pass_through(provider, run_start, out);
        if (!made) return std::unexpected(made.error());
        appended = *made;
    }
    produced_ += appended;
    // Going past expected_, or adding nothing while frames are still missing, is a Geometry error.
    // A caller that loops until finished() therefore cannot spin on a run that no longer advances.
    if (produced_ > expected_ || (appended == 0 && produced_ < expected_))
        return std::unexpected(RenderError{re::Geometry{index_, expected_, produced_}});
    return {};
}

std::expected<std::uint64_t, RenderError> RunRenderer::pass_through(SourceProvider& provider,
                                                                    std::uint64_t run_start,
                                                                    std::vector<float>& out) {
    SourceRender& r = *reader_;
    // Reads at most step_frames, fewer on the last block. The fade index m counts produced output
    // frames, which match source frames one for one here because the rates are equal.
    const std::uint64_t n = std::min(r.source_.end - r.position_, step_frames);
    if (auto read = r.read(provider, n); !read) return std::unexpected(read.error());
    const std::size_t base = out.size();
    out.resize(base + 2 * n);
    float* dst = out.data() + base;
    for (std::uint64_t f = 0; f < n; ++f) {
        const std::uint64_t m = produced_ + f;
        const double factor = r.fade_at(m);
        for (std::uint16_t c = 0; c < 2; ++c) {
            const double sample = r.stereo_[2 * f + c];
            const float y = static_cast<float>((r.gain_factor_ * sample) * factor);
            if (!std::isfinite(y)) return std::unexpected(RenderError{re::SampleOverflow{run_start + m, c}});
            // Only what the render made louder counts: a source that was
            // already past full scale and is not raised is passed on.
            if (r.check_overs_ && std::abs(y) > 1.0f && std::abs(y) > std::abs(static_cast<float>(sample)))
                return std::unexpected(RenderError{re::NewOver{run_start + m, c, OverCause::Gain, y}});
            dst[2 * f + c] = y;
        }
    }
    return n;
}

std::expected<std::uint64_t, RenderError> RunRenderer::convert(SourceProvider& provider, std::uint64_t run_start,
                                                               std::vector<float>& out) {
    SourceRender& r = *reader_;
    SincStage& stage = *r.converter_;
    const std::uint64_t length = r.source_.end - r.source_.start;
    // Feeds blocks of conversion_read_frames until the stage yields output; once all input is fed,
    // flushes with empty input. It returns 0 only when every output frame is delivered, which step
    // treats as an error if frames are still missing.
    for (;;) {
        std::expected<std::span<const double>, tessal_media::derivative::sinc::SincError> made;
        if (r.fed_ < length) {
            const std::uint64_t n = std::min(length - r.fed_, conversion_read_frames);
            if (auto read = r.read(provider, n); !read) return std::unexpected(read.error());
            // Gain is applied before conversion, so a new over found below is blamed on Conversion
            // rather than on Gain.
            if (r.gain_factor_ != 1.0)
                for (double& s : r.stereo_) s *= r.gain_factor_;
            made = stage.process(r.stereo_);
            r.fed_ += n;
        } else if (stage.delivered() < stage.output_frames()) {
            made = stage.process({});
        } else {
            return 0;
        }
        if (!made) return std::unexpected(RenderError{re::Conversion{}});
        // The stage may take input without producing output yet. The loop then feeds more rather
        // than return an empty block, which step would take as a stall.
        if (made->empty()) continue;

        const std::uint64_t frames = made->size() / 2;
        const std::size_t base = out.size();
        out.resize(base + 2 * frames);
        float* dst = out.data() + base;
        for (std::uint64_t f = 0; f < frames; ++f) {
            const std::uint64_t m = produced_ + f;
            const double factor = r.fade_at(m);
            for (std::uint16_t c = 0; c < 2; ++c) {
                const float y = static_cast<float>((*made)[2 * f + c] * factor);
                if (!std::isfinite(y)) return std::unexpected(RenderError{re::SampleOverflow{run_start + m, c}});
                // Converted samples are not compared with any source sample, so any sample past
                // full scale counts as a new over.
                if (r.check_overs_ && std::abs(y) > 1.0f)
                    return std::unexpected(RenderError{re::NewOver{run_start + m, c, OverCause::Conversion, y}});
                dst[2 * f + c] = y;
            }
        }
        return frames;
    }
}

}  // namespace tessal_render::run
