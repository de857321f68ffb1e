/*
 * Encodes waveform peaks and sample-peak measurements for the wire, together with the schemas that
 * describe them. `push_bin` adds one bin at a time to a `Peaks`: four integer values and one flag
 * byte. Those are the per-bin counts that the `PeakValues` and `PeakFlags` array schemas bound by
 * `max_peak_bins`. The `write` functions emit an object tagged by "outcome" for each variant of
 * `PeaksOutcome` and `SamplePeakOutcome`. `measured_peak` sorts a linear peak into silent,
 * unavailable or measured, and `hundredths_db` converts a measured peak to hundredths of a dBFS.
 */
#include "host/protocol/reel/wire_peaks.hpp"

#include "host/protocol/common/schema_kit.hpp"
#include "reel/overload.hpp"

#include <cmath>
#include <limits>

namespace tessal_host::protocol::reel::wire {

namespace kit = common::schema_kit;
using tessal_reel::Overload;

// `values` and `flags` are written as plain number arrays in the order `push_bin` appended them:
// four values and one flag per bin.
void write(Writer& w, const Peaks& p) {
    w.begin_object();
    w.member("start", p.start);
    w.member("end", p.end);
    w.member("bins", p.bins);
    w.key("values");
    w.numbers(std::span<const std::int32_t>(p.values));
    w.key("flags");
    w.numbers(std::span<const std::uint8_t>(p.flags));
    w.end_object();
}

namespace {

constexpr double full_scale = 32767.0;

// A scaled sample limited to what a 16-bit peak holds; not a number gives 0.
std::int32_t limited(double scaled) {
    if (std::isnan(scaled)) return 0;
    if (scaled <= -32768.0) return -32768;
    if (scaled >= 32767.0) return 32767;
    return static_cast<std::int32_t>(scaled);
}

}  // namespace

// The low is floored and the high ceiled, so a drawn bin is never narrower than its samples. For
// example, 0.3 becomes 9830 and 9831. A missing channel writes two zeros and leaves its bit clear.
void push_bin(Peaks& p, const std::optional<ChannelExtent>& left, const std::optional<ChannelExtent>& right) {
    std::uint8_t flag = 0;
    std::uint8_t bit = 1;
    for (const auto* side : {&left, &right}) {
        if (*side) {
            p.values.push_back(limited(std::floor((*side)->low * full_scale)));
            p.values.push_back(limited(std::ceil((*side)->high * full_scale)));
            // The flag is judged on the unscaled extent. NaN sets no bit, because both comparisons
            // are false. −∞ does set it, although its value clamps to −32768.
            if ((*side)->low < -1.0 || (*side)->high > 1.0) flag |= bit;
        } else {
            p.values.push_back(0);
            p.values.push_back(0);
        }
        // The shift moves the bit from 1 for the left channel to 2 for the right.
        bit <<= 1;
    }
    p.flags.push_back(flag);
}

namespace {

std::string_view problem_word(SourceProblem p) {
    switch (p) {
    case SourceProblem::unavailable: return "unavailable";
    case SourceProblem::changed: return "changed";
    // Ending `undecodable` with `break` sends it, and any value outside the enumerators, to the
    // return below. That way the function returns a word on every path.
    case SourceProblem::undecodable: break;
    }
    return "undecodable";
}

Json peaks_schema(Generator& gen) {
    return gen.ref("Peaks", [](Generator& g) {
        // The limit is four times the bin limit because each bin contributes four values.
        Json values = g.ref("PeakValues", [](Generator&) { return kit::array(kit::int32(), 4 * max_peak_bins); });
        Json flags = g.ref("PeakFlags", [](Generator&) { return kit::array(kit::unsigned8(), max_peak_bins); });
        return schema::described(
            schema::object({
                kit::u32("start", "The first frame of the range."),
                kit::u32("end", "One past the last frame of the range."),
                kit::u32("bins",
                         "How many bins: bin `k` covers `start + ⌊k·(end − start)/bins⌋` up to the next bin's start."),
                kit::named("values", values, "Four values a bin."),
                kit::named("flags", flags, "One flag byte a bin."),
            }),
            "The waveform of a range of frames, in equal bins. Display only: a waveform never proves what\n"
            "an export holds (`tessal-media::waveform`).");
    });
}

Json source_problem_schema(Generator& gen) {
    return gen.ref("SourceProblem", [](Generator&) {
        return schema::one_of(
            {
                kit::word("unavailable", "The file is not where the source's locator says."),
                kit::word("changed", "The file there is not the version's bytes."),
                kit::word("undecodable", "The file could not be decoded as the version."),
            },
            "Why a source's frames could not be read.");
    });
}

}  // namespace

void write(Writer& w, const PeaksOutcome& o) {
    w.begin_object();
    std::visit(Overload{
                   [&](const peaks_outcome::Read& r) {
                       w.member_string("outcome", "read");
                       w.key("peaks");
                       write(w, r.peaks);
                   },
                   [&](const peaks_outcome::InvalidRange&) { w.member_string("outcome", "invalid_range"); },
                   [&](const peaks_outcome::Building&) { w.member_string("outcome", "building"); },
                   [&](const peaks_outcome::SourceUnreadable& s) {
                       w.member_string("outcome", "source_unreadable");
                       // Only this outcome carries members beyond the tag: the source and the word
                       // from `problem_word`.
                       w.member("source", s.source);
                       w.member_string("reason", problem_word(s.reason));
                   },
               },
               o);
    w.end_object();
}

Json peaks_outcome_schema(Generator& gen) {
    return gen.ref("PeaksOutcome", [](Generator& g) {
        return schema::one_of(
            {
                schema::variant("outcome", "read", {kit::named("peaks", peaks_schema(g), "The bins.")}, "The peaks."),
                schema::variant(
                    "outcome", "invalid_range", {},
                    "The range is empty, past the end, or has more bins than frames or than [`MAX_PEAK_BINS`]."),
                schema::variant("outcome", "building", {},
                                "A source in range is still being read for its waveform (on a worker, ADR 0016 §9): "
                                "ask\nagain in a moment."),
                schema::variant("outcome", "source_unreadable",
                                {kit::u32("source", "The source."),
                                 kit::named("reason", source_problem_schema(g), "Why.")},
                                "A source could not be read as its version (`source_unavailable`, `source_changed`)."),
            },
            "The answer to a peaks read.");
    });
}

void write(Writer& w, const SamplePeakOutcome& o) {
    w.begin_object();
    std::visit(Overload{
                   [&](const sample_peak::Building&) { w.member_string("outcome", "building"); },
                   [&](const sample_peak::Silent&) { w.member_string("outcome", "silent"); },
                   [&](const sample_peak::Measured& m) {
                       w.member_string("outcome", "measured");
                       // The signed writer is used because any peak below full scale gives a
                       // negative number.
                       w.member_signed("hundredths_db", m.hundredths_db);
                   },
                   [&](const sample_peak::Unavailable&) { w.member_string("outcome", "unavailable"); },
               },
               o);
    w.end_object();
}

Json sample_peak_outcome_schema(Generator& gen) {
    return gen.ref("SamplePeakOutcome", [](Generator&) {
        return schema::one_of(
            {
                schema::variant("outcome", "building", {},
                                "The worker is measuring the splice. Ask again in a moment."),
                schema::variant("outcome", "silent", {}, "All rendered samples are zero."),
                schema::variant(
                    "outcome", "measured",
                    {kit::i32("hundredths_db", "The peak in hundredths of a dBFS, rounded to the nearest hundredth.")},
                    "A finite, nonzero peak."),
                schema::variant("outcome", "unavailable", {},
                                "No result, because inspection ended or its audio could not be rendered."),
            },
            "Sample peak of the inspected splice in the reel's rendered output, both channels.");
    });
}

// Decibels are 20·log10, and hundredths of a decibel are therefore 2000·log10. For 0.25 this gives
// −1204.12, which rounds to −1204. A peak of 0 gives −∞, which clamps to the int32 minimum.
std::int32_t hundredths_db(double peak) {
    double db = std::round(2000.0 * std::log10(peak));
    // NaN must be caught first, because it fails both clamp comparisons and would reach the cast.
    if (std::isnan(db)) return 0;
    if (db <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (db >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(db);
}

// Zero is tested first so that silence is reported as silent rather than as the int32 minimum. NaN
// and ±∞ are unavailable, so only a finite nonzero peak is measured.
SamplePeakOutcome measured_peak(double peak) {
    if (peak == 0.0) return sample_peak::Silent{};
    if (!std::isfinite(peak)) return sample_peak::Unavailable{};
    return sample_peak::Measured{hundredths_db(peak)};
}

}  // namespace tessal_host::protocol::reel::wire
