#pragma once
// Measuring a source for cut suggestions: the level of a frame, the exact loud
// frames of a stretch, and the grouping of loud detection bins into sounds.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessal_media::suggest::analyze {

// Why an analysis made no finding.
struct AnalyzeError {
  enum class Kind {
    InvalidParameters,
    InvalidChannels,
    TooLong,        // value: max_samples
    TooManySounds,  // value: max
    Read,           // the reader keeps why
    NotFinite,
    ChangedWhileReading,
  };
  Kind kind;
  std::uint64_t value = 0;

  bool operator==(const AnalyzeError&) const = default;
  // The debug form: the member's name, with its field where it has one:
  // "TooManySounds { max: 256 }".
  std::string debug() const;
};

// The most sounds one analysis reports.
inline constexpr std::size_t kMaxSounds = 256;

// Reads decoded frames of one source.
class FrameReader {
 public:
  virtual ~FrameReader() = default;
  // Reads up to `frames` frames from `first` into `samples` (interleaved,
  // resized to what was read) and answers how many it read, or nullopt when
  // the read failed; the reader keeps the reason.
  virtual std::optional<std::uint64_t> read(std::uint64_t first, std::uint64_t frames,
                                            std::vector<double>& samples) = 0;
};

// A sound: its first frame at or above the threshold and one past its last.
struct Sound {
  std::uint64_t start;
  std::uint64_t end;
  bool operator==(const Sound&) const = default;
};

// The source as analysed.
struct Source {
  std::vector<std::uint16_t> channels;  // chosen channels, zero-based
  std::uint64_t frames = 0;
  std::uint32_t rate = 0;
  std::uint16_t source_channels = 0;
  std::uint64_t bin_frames = 0;

  // The largest absolute sample among the chosen channels of one interleaved
  // frame, from 0, NaN samples skipped.
  double peak(std::span<const double> frame) const;

  // The loud frames of [start, end): the first at or above the threshold and
  // one past the last.
  std::expected<Sound, AnalyzeError> loud(FrameReader& reader, std::uint64_t start,
                                          std::uint64_t end, double threshold) const;
};

// Groups loud bins into sounds in source order; no sounds when nothing is
// loud or when the one sound covers the whole source.
std::expected<std::vector<Sound>, AnalyzeError> runs(std::span<const double> bin_levels,
                                                     const Source& source, std::uint64_t gap,
                                                     double threshold);

}  // namespace tessal_media::suggest::analyze
