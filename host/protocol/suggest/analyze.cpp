/*
 * Answers the suggest protocol's two operations: listing staged sources, and analysing one source
 * for where its sounds begin and end. serve dispatches. analyze looks up the staged entry by the
 * digest's hash, checks the parameters, card, size and channels, then runs run_analysis over a
 * SourceFrames reader. run_analysis makes a first pass that keeps each bin's peak and the loudest
 * peak overall, asks the media library for runs above a level relative to that peak, narrows each
 * run's head and tail to frames, and walks each start back to a zero crossing for its cut.
 * Failures carry the analysis error and, for reads, the source error, which reason maps to a wire
 * code.
 */
#include "host/protocol/suggest/analyze.hpp"

#include "host/protocol/common/numbers.hpp"
#include "media/waveform.hpp"
#include "reel/overload.hpp"
#include "render/file_sources.hpp"
#include "render/frames.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace tessal_host::protocol::suggest {

namespace {

using tessal_media::suggest::analyze::AnalyzeError;
using Kind = AnalyzeError::Kind;
using tessal_render::frames::SourceFrames;
using wire::ReasonCode;
using common::cap32;
namespace se = tessal_render::sources::source_error;

// Builds a failure with no source error; for Kind::Read failures the callers attach frames.error()
// themselves instead.
std::unexpected<Failure> fail(Kind kind, std::uint64_t value = 0) {
    return std::unexpected(Failure{AnalyzeError{kind, value}, std::nullopt});
}

// Division rounded up: ceil_div(48000, 1000) = 48 and ceil_div(44100, 200) = 221. b must not be
// zero; analyze refuses a zero rate before any call here divides by it.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// One source read block by block with the checks every read of an analysis
// makes: what the reader gave is whole frames, as many as it said, no more
// than asked, and every sample finite.
class Reading {
public:
    // Keeps a reference to the reader, so the SourceFrames must outlive this object; samples_ is
    // one buffer reused by every read.
    Reading(SourceFrames& frames, std::uint16_t channels) : frames_(frames), channels_(channels) {}

    // Reads [first, end) and hands each block (interleaved) to `each`.
    template <class Each>
    std::expected<void, Failure> over(std::uint64_t first, std::uint64_t end, Each each) {
        std::uint64_t at = first;
        while (at < end) {
            // Each read asks for at most frames_per_read frames and advances by what it actually
            // got, so a short read only takes more turns.
            const std::uint64_t asked = std::min(frames_per_read, end - at);
            auto got = frames_.read(at, asked, samples_);
            if (!got) return std::unexpected(Failure{AnalyzeError{Kind::Read}, frames_.error()});
            // A read of zero frames would loop forever, and a count above the request or a buffer
            // that is not got × channels samples would throw the callback's indexing off. Each
            // case fails as a read with no source error.
            if (*got == 0 || *got > asked || samples_.size() != *got * channels_)
                return std::unexpected(Failure{AnalyzeError{Kind::Read}, std::nullopt});
            // Checked before the callback, so peaks and mixes only ever see finite samples.
            if (!std::all_of(samples_.begin(), samples_.end(), [](double v) { return std::isfinite(v); }))
                return fail(Kind::NotFinite);
            // The span views samples_ and is valid only for the length of the callback.
            each(at, *got, std::span<const double>(samples_));
            at += *got;
        }
        return {};
    }

private:
    SourceFrames& frames_;
    std::uint16_t channels_;
    std::vector<double> samples_;
};

// Where a part that begins with the sound at `s` starts: `s` walked back at
// most `w` frames to a zero crossing of the chosen channels' mix, never
// before `previous_end`.
std::expected<std::uint64_t, Failure> cut_of(Reading& reading, const std::vector<std::uint16_t>& chosen,
                                             std::uint16_t channels, std::uint64_t s, std::uint64_t previous_end,
                                             std::uint64_t w) {
    // If the previous sound ends after this one starts, there is no walk back and the cut is the
    // start itself.
    if (previous_end > s) return s;
    // lo is the earliest allowed cut: w frames back, clamped at 0 and at previous_end. For
    // example, s = 1000, w = 240 and previous_end = 900 give lo = 900.
    const std::uint64_t lo = std::max(s > w ? s - w : 0, previous_end);
    // One frame before lo is read too, so crossing(lo) can compare frame lo with lo − 1.
    const std::uint64_t first = lo > 0 ? lo - 1 : 0;
    std::vector<double> mix;
    mix.reserve(s - first + 1);
    // The mix is the plain sum of the chosen channels for each frame, stored from index 0 for
    // frame first.
    auto read = reading.over(first, s + 1, [&](std::uint64_t, std::uint64_t n, std::span<const double> samples) {
        for (std::uint64_t f = 0; f < n; ++f) {
            double sum = 0.0;
            for (const auto c : chosen) sum += samples[f * channels + c];
            mix.push_back(sum);
        }
    });
    if (!read) return std::unexpected(read.error());
    const auto at = [&](std::uint64_t frame) { return mix[frame - first]; };
    const auto crossing = [&](std::uint64_t k) {
        const double a = at(k - 1), b = at(k);
        // A crossing is any pair that is not strictly the same sign, so a zero on either side
        // counts.
        return !((a > 0 && b > 0) || (a < 0 && b < 0));
    };
    // Walks down from s, so the crossing nearest the sound wins; the loop stops above lo, which is
    // handled after it.
    for (std::uint64_t k = s; k > lo; --k)
        if (crossing(k)) return k;
    // At lo = 0 there is no earlier frame to compare, so the file's first frame is taken as the
    // cut.
    if (lo == 0) return 0;
    // If no crossing lies in [lo, s], the cut stays at the sound's start.
    return crossing(lo) ? lo : s;
}

std::expected<Finding, Failure> run_analysis(const Staged& entry, const std::vector<std::uint16_t>& chosen,
                                             std::uint64_t g, SourceFrames& frames, double threshold_db) {
    // The resolution r is about one millisecond of frames but never under 8: 48000 Hz gives 48,
    // and 4000 Hz gives 8.
    const std::uint64_t r = std::max<std::uint64_t>(8, ceil_div(entry.rate, 1000));
    tessal_media::suggest::analyze::Source source{chosen, entry.frames, entry.rate, entry.channels, r};
    Finding finding;
    finding.gap_frames = g;
    finding.resolution_frames = r;
    // One bin per r frames, with the last one possibly partial: 100 frames at r = 48 give 3 bins.
    std::vector<double> bins(ceil_div(entry.frames, r), 0.0);
    double loudest = 0.0;
    Reading reading(frames, entry.channels);
    // First pass: each bin keeps the largest per-frame peak that source.peak gives for its frames,
    // and loudest keeps the largest over the whole source.
    auto first_pass = reading.over(0, entry.frames, [&](std::uint64_t at, std::uint64_t n, std::span<const double> s) {
        for (std::uint64_t f = 0; f < n; ++f) {
            const double p = source.peak(s.subspan(f * entry.channels, entry.channels));
            double& bin = bins[(at + f) / r];
            bin = std::max(bin, p);
            loudest = std::max(loudest, p);
        }
    });
    if (!first_pass) return std::unexpected(first_pass.error());
    finding.loudest = loudest;
    // A source whose peaks are all zero returns here, before any level is computed, with kind left
    // at Finding's default.
    if (loudest == 0.0) return finding;

    // The level is relative to the loudest peak: −20 dB gives 10^(−1), that is 0.1 × loudest, and
    // 0 dB gives loudest itself.
    const double level = std::pow(10.0, threshold_db / 20.0) * loudest;
    auto runs = tessal_media::suggest::analyze::runs(bins, source, g, level);
    if (!runs) return std::unexpected(Failure{runs.error(), std::nullopt});
    // The peaks are nonzero but no runs came back, so the source is reported as continuous with
    // its loudest level.
    if (runs->empty()) {
        finding.kind = Finding::Kind::continuous;
        return finding;
    }
    finding.kind = Finding::Kind::sounds;
    // w, the furthest a cut may move back, is 5 ms rounded up: 48000 Hz gives 240 frames.
    const std::uint64_t w = ceil_div(entry.rate, 200);
    std::uint64_t previous_end = 0;
    for (const auto& run : *runs) {
        // A read error keeps the reader's error so reason can map it; other errors carry none.
        const auto loud = [&](std::uint64_t a, std::uint64_t b) -> std::expected<tessal_media::suggest::analyze::Sound, Failure> {
            auto found = source.loud(frames, a, b, level);
            if (!found) {
                if (found.error().kind == Kind::Read) return std::unexpected(Failure{found.error(), frames.error()});
                return std::unexpected(Failure{found.error(), std::nullopt});
            }
            return *found;
        };
        // The head is searched only in the run's first bin, at most r frames, for its first loud
        // frame.
        auto head = loud(run.start, std::min(run.end, run.start + r));
        if (!head) return std::unexpected(head.error());
        // last_bin is the start of the bin that holds run.end − 1: with r = 48 and run.end = 1000,
        // 999 − 999 % 48 = 960.
        const std::uint64_t last_bin = run.end - 1 - ((run.end - 1) % r);
        auto tail = loud(last_bin, run.end);
        if (!tail) return std::unexpected(tail.error());
        // The start comes from the head's loud frame and the end from the tail's; the cut is
        // filled in next.
        Sound sound{head->start, tail->end, 0};
        auto cut = cut_of(reading, chosen, entry.channels, sound.start, previous_end, w);
        if (!cut) return std::unexpected(cut.error());
        sound.cut = *cut;
        // Kept so that the next sound's cut never moves back before this sound's end.
        previous_end = sound.end;
        finding.sounds.push_back(sound);
    }
    return finding;
}

// The 32 bytes a digest's 64 lowercase hexadecimal digits write.
tessal_reel::ContentHash hash_of(const text::Digest& digest) {
    // Maps only lowercase digits, '0' to '9' to 0 to 9 and 'a' to 'f' to 10 to 15; each byte takes
    // two digits, high one first, so 'a3' gives 163.
    const auto nibble = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
    tessal_reel::ContentHash hash;
    const std::string& hex = digest.str();
    for (std::size_t i = 0; i < hash.bytes.size(); ++i)
        hash.bytes[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return hash;
}

std::int32_t tenths_db(double loudest) {
    // Tenths of a decibel of the loudest peak taken as an amplitude, floored: 200 × log10 is ten
    // times 20 × log10, so a peak of 0.5 gives floor(−60.2) = −61. The result is clamped to the
    // int32 range before the cast.
    const double v = std::floor(200.0 * std::log10(loudest));
    if (v <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (v >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

wire::SuggestOutcome refused(ReasonCode code, std::uint32_t limit = 0) {
    return wire::outcome::Refused{wire::SuggestReason{code, limit}};
}

}  // namespace

// The analysis kinds map straight to codes, and TooLong and TooManySounds carry their value capped
// to 32 bits. A Read failure is judged by its attached source error and counts as unreadable when
// it has none.
wire::SuggestReason reason(const Failure& failure) {
    switch (failure.error.kind) {
    case Kind::InvalidParameters: return {ReasonCode::invalid_parameters};
    case Kind::InvalidChannels: return {ReasonCode::invalid_channels};
    case Kind::TooLong: return {ReasonCode::too_long, cap32(failure.error.value)};
    case Kind::TooManySounds: return {ReasonCode::too_many_sounds, cap32(failure.error.value)};
    case Kind::NotFinite: return {ReasonCode::not_finite};
    case Kind::ChangedWhileReading: return {ReasonCode::changed_while_reading};
    case Kind::Read: break;
    }
    if (!failure.source) return {ReasonCode::unreadable};
    return std::visit(tessal_reel::Overload{
                          [](const se::Unknown&) { return wire::SuggestReason{ReasonCode::unknown_source}; },
                          [](const se::Mismatch&) { return wire::SuggestReason{ReasonCode::source_changed}; },
                          [](const se::ContentChanged&) { return wire::SuggestReason{ReasonCode::source_changed}; },
                          [](const se::Ended&) { return wire::SuggestReason{ReasonCode::source_changed}; },
                          [](const se::InvalidSamples&) { return wire::SuggestReason{ReasonCode::unreadable}; },
                          [](const se::Decode& d) {
                              // A decode error counts as a change only when the decoder reported
                              // that the source changed; any other decode error is unreadable.
                              return wire::SuggestReason{d.kind == tessal_media::decoding::DecodeError::SourceChanged
                                                             ? ReasonCode::changed_while_reading
                                                             : ReasonCode::unreadable};
                          },
                      },
                      failure.source->value);
}

// Echoes the request's threshold and gap and caps every frame count to 32 bits.
wire::SuggestOutcome analysed(const Staged& entry, const wire::op::Analyze& request, const Finding& finding) {
    // A staged hash always writes as a digest.
    wire::outcome::Analysed out{*entry.info(), 0, 0, 0, 0, 0, wire::finding::Silence{}};
    out.threshold_db = request.threshold_db;
    out.gap_ms = request.gap_ms;
    out.gap_frames = cap32(finding.gap_frames);
    out.resolution_frames = cap32(finding.resolution_frames);
    // Adds two bins less two frames to the gap: g = 480 and r = 48 give 574.
    out.certain_gap_frames = cap32(finding.gap_frames + 2 * finding.resolution_frames - 2);
    switch (finding.kind) {
    case Finding::Kind::silence: out.finding = wire::finding::Silence{}; break;
    case Finding::Kind::continuous: out.finding = wire::finding::Continuous{tenths_db(finding.loudest)}; break;
    case Finding::Kind::sounds: {
        wire::finding::Sounds sounds{tenths_db(finding.loudest), {}};
        for (const auto& s : finding.sounds) sounds.sounds.push_back({cap32(s.start), cap32(s.end), cap32(s.cut)});
        out.finding = std::move(sounds);
        break;
    }
    }
    return out;
}

wire::result::Sources list_sources(const sources::Registry& registry) {
    auto staged = registry.list();
    // Only the last max_sources entries of the registry's list are kept; entries whose info() is
    // empty are then skipped, so fewer may be returned.
    if (staged.size() > wire::max_sources)
        staged.erase(staged.begin(), staged.end() - static_cast<std::ptrdiff_t>(wire::max_sources));
    wire::result::Sources out;
    for (const auto& s : staged)
        if (auto info = s.info()) out.sources.push_back(std::move(*info));
    return out;
}

wire::SuggestOutcome analyze(const sources::Registry& registry, card::act::CardActs& acts,
                             const wire::op::Analyze& request) {
    // The digest's hexadecimal text becomes the hash that the registry is looked up by.
    const auto entry = registry.find(hash_of(request.source));
    if (!entry) return refused(ReasonCode::unknown_source);
    // The accepted ranges are a threshold of −60 to 0 dB and a gap of 1 to 10000 ms.
    if (request.threshold_db < -60 || request.threshold_db > 0 || request.gap_ms < 1 || request.gap_ms > 10'000)
        return refused(ReasonCode::invalid_parameters);
    std::vector<std::uint16_t> chosen = request.channels;
    // When no channels are named, every channel of the source is analysed.
    if (chosen.empty())
        for (std::uint16_t c = 0; c < entry->channels; ++c) chosen.push_back(c);
    // Checked before anything below divides by the rate or sizes a buffer by the channel count.
    if (entry->frames == 0 || entry->channels == 0 || entry->rate == 0) return refused(ReasonCode::unreadable);

    // The reader gets a file-source table holding only this entry.
    tessal_render::file_sources::FileSources files;
    files.insert(entry->hash, entry->path);
    const auto version = tessal_reel::SourceVersion::make(tessal_reel::SourceVersionId::issued(1), entry->hash,
                                                          entry->rate, entry->channels, entry->frames);
    if (!version) return refused(ReasonCode::unreadable);

    auto act = acts.for_sources(entry->path);
    // If the card is busy for this source's path, the request is refused before anything is read.
    if (std::holds_alternative<card::act::Busy>(act)) return refused(ReasonCode::card_busy);

    // The product is widened to 64 bits before the comparison, so it cannot overflow.
    if (static_cast<std::uint64_t>(entry->frames) * entry->channels > max_samples)
        return refused(ReasonCode::too_long, static_cast<std::uint32_t>(max_samples));
    // The gap in frames, rounded up: 44100 Hz and 250 ms give ceil(11025000 / 1000) = 11025.
    const std::uint64_t g = ceil_div(static_cast<std::uint64_t>(entry->rate) * request.gap_ms, 1000);
    if (g > max_gap_frames) return refused(ReasonCode::invalid_parameters);
    if (entry->channels > 32 || !tessal_media::waveform::valid_channels(chosen, entry->channels))
        return refused(ReasonCode::invalid_channels);

    SourceFrames frames(files, *version);
    auto finding = run_analysis(*entry, chosen, g, frames, static_cast<double>(request.threshold_db));
    if (!finding) return wire::outcome::Refused{reason(finding.error())};
    return analysed(*entry, request, *finding);
}

wire::OperationResult serve(const wire::Operation& operation) {
    // Any operation that is not Sources is read as Analyze through std::get.
    if (std::holds_alternative<wire::op::Sources>(operation)) return list_sources(sources::SOURCES());
    return wire::result::Analyze{
        analyze(sources::SOURCES(), *card::act::process::ACTS(), std::get<wire::op::Analyze>(operation))};
}

}  // namespace tessal_host::protocol::suggest
