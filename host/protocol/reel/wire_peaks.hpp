#pragma once
// Waveform peaks of the reel and of a source, and the sample peak of a
// splice: the answers of `reel.peaks`, `reel.source_peaks`, `reel.sample_peak`.
#include "host/protocol/reel/wire.hpp"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace tessal_host::protocol::reel::wire {

// The most bins a waveform read asks for.
inline constexpr std::uint32_t max_peak_bins = 2048;

// Per bin k: values 4k..4k+3 are the left low, left high, right low and right
// high, scaled so that full scale is 32,767; flags[k] has bit 0 for the left
// channel outside −1…1 and bit 1 for the right.
struct Peaks {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t bins = 0;
    std::vector<std::int32_t> values;
    std::vector<std::uint8_t> flags;
    bool operator==(const Peaks&) const = default;
};
void write(Writer& w, const Peaks& p);

// The lowest and highest sample of one channel in one bin.
struct ChannelExtent {
    double low = 0;
    double high = 0;
};
// Appends one bin. A channel that no sample reached reads 0 and 0. A low is
// scaled rounding down, a high rounding up, both limited to −32,768…32,767
// (a value that is not a number scales to 0); the flag bit is set when the
// low is below −1 or the high above 1, so a clipped value still shows as over.
void push_bin(Peaks& p, const std::optional<ChannelExtent>& left, const std::optional<ChannelExtent>& right);

enum class SourceProblem : std::uint8_t { unavailable, changed, undecodable };

namespace peaks_outcome {
struct Read {
    Peaks peaks;
    bool operator==(const Read&) const = default;
};
struct InvalidRange {
    bool operator==(const InvalidRange&) const = default;
};
struct Building {
    bool operator==(const Building&) const = default;
};
struct SourceUnreadable {
    std::uint32_t source = 0;
    SourceProblem reason = SourceProblem::unavailable;
    bool operator==(const SourceUnreadable&) const = default;
};
}  // namespace peaks_outcome
using PeaksOutcome = std::variant<peaks_outcome::Read, peaks_outcome::InvalidRange, peaks_outcome::Building,
                                  peaks_outcome::SourceUnreadable>;
void write(Writer& w, const PeaksOutcome& o);
Json peaks_outcome_schema(Generator& gen);

namespace sample_peak {
struct Building {
    bool operator==(const Building&) const = default;
};
struct Silent {
    bool operator==(const Silent&) const = default;
};
struct Measured {
    std::int32_t hundredths_db = 0;
    bool operator==(const Measured&) const = default;
};
struct Unavailable {
    bool operator==(const Unavailable&) const = default;
};
}  // namespace sample_peak
using SamplePeakOutcome =
    std::variant<sample_peak::Building, sample_peak::Silent, sample_peak::Measured, sample_peak::Unavailable>;
void write(Writer& w, const SamplePeakOutcome& o);
Json sample_peak_outcome_schema(Generator& gen);

// 2,000 × log10(peak), rounded to the nearest integer with halves away from
// zero and limited to the signed 32-bit range.
std::int32_t hundredths_db(double peak);
// The outcome of a finished measurement of the largest absolute sample:
// exactly 0 is `silent`, a value that is not finite `unavailable`, any other
// `measured`.
SamplePeakOutcome measured_peak(double peak);

}  // namespace tessal_host::protocol::reel::wire
