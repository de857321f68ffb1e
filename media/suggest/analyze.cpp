/*
 * runs groups per-bin levels into sounds separated by pauses of at least gap frames. Source::loud
 * reads a stretch frame by frame through a FrameReader to find its exact first and last loud
 * frames. Both compare with reaches, and a frame's level comes from Source::peak over the chosen
 * channels.
 */
#include "media/suggest/analyze.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace tessal_media::suggest::analyze {

namespace {

// This is the number of frames asked per read in loud; a 3,000-frame stretch is asked as 1,024,
// 1,024 and 952.
constexpr std::uint64_t kChunkFrames = 1024;

// Loud means not below the threshold.
bool reaches(double level, double threshold) { return !(level < threshold); }

}  // namespace

std::string AnalyzeError::debug() const {
  switch (kind) {
    case Kind::InvalidParameters:
      return "InvalidParameters";
    case Kind::InvalidChannels:
      return "InvalidChannels";
    case Kind::TooLong:
      // The doubled braces print as literal braces around the field.
      return fmt::format("TooLong {{ max_samples: {} }}", value);
    case Kind::TooManySounds:
      return fmt::format("TooManySounds {{ max: {} }}", value);
    case Kind::Read:
      return "Read";
    case Kind::NotFinite:
      return "NotFinite";
    case Kind::ChangedWhileReading:
      return "ChangedWhileReading";
  }
  // A kind value outside the enumeration prints as Read.
  return "Read";
}

double Source::peak(std::span<const double> frame) const {
  double level = 0.0;
  for (std::uint16_t c : channels) {
    if (c >= frame.size()) continue;  // a channel the frame lacks adds nothing
    const double v = std::abs(frame[c]);
    if (v > level) level = v;  // a NaN never wins
  }
  return level;
}

std::expected<Sound, AnalyzeError> Source::loud(FrameReader& reader, std::uint64_t start,
                                                std::uint64_t end, double threshold) const {
  using Kind = AnalyzeError::Kind;
  // An empty or reversed stretch is reported as ChangedWhileReading, the same kind as a stretch
  // with no loud frame.
  if (start >= end) return std::unexpected(AnalyzeError{Kind::ChangedWhileReading});
  std::vector<double> samples;
  std::optional<std::uint64_t> first;
  std::uint64_t last = 0;
  std::uint64_t at = start;
  while (at < end) {
    // A short read is continued from where it stopped, so each request is at most what remains of
    // the stretch.
    const std::uint64_t asked = std::min(kChunkFrames, end - at);
    std::optional<std::uint64_t> got;
    try {
      got = reader.read(at, asked, samples);
    } catch (...) {
      got.reset();  // a reader that throws has failed its read
    }
    // A read must give at least one frame, no more than asked, and exactly got × source_channels
    // samples; a read of zero frames would otherwise never advance at.
    if (!got || *got == 0 || *got > asked ||
        samples.size() != *got * static_cast<std::uint64_t>(source_channels)) {
      return std::unexpected(AnalyzeError{Kind::Read});
    }
    // Every sample is checked, including those of unchosen channels, before any frame is measured.
    if (!std::all_of(samples.begin(), samples.end(), [](double v) { return std::isfinite(v); })) {
      return std::unexpected(AnalyzeError{Kind::NotFinite});
    }
    for (std::uint64_t f = 0; f < *got; ++f) {
      const std::span<const double> frame(samples.data() + f * source_channels, source_channels);
      if (reaches(peak(frame), threshold)) {
        if (!first) first = at + f;
        last = at + f;
      }
    }
    at += *got;
  }
  // A stretch in which nothing is loud is also reported as ChangedWhileReading.
  if (!first) return std::unexpected(AnalyzeError{Kind::ChangedWhileReading});
  return Sound{*first, last + 1};
}

std::expected<std::vector<Sound>, AnalyzeError> runs(std::span<const double> bin_levels,
                                                     const Source& source, std::uint64_t gap,
                                                     double threshold) {
  const std::uint64_t bin = source.bin_frames;
  // Bin k starts at k × bin_frames, computed in 128 bits and clamped to frames, so the last bin
  // may be short: 42 bins of 48 frames over 2,000 frames make bin 41 run from 1,968 to 2,000.
  const auto bin_start = [&](std::uint64_t k) {
    const unsigned __int128 s = static_cast<unsigned __int128>(k) * bin;
    return static_cast<std::uint64_t>(std::min<unsigned __int128>(s, source.frames));
  };
  std::vector<Sound> sounds;
  std::optional<Sound> open;
  for (std::uint64_t k = 0; k < bin_levels.size(); ++k) {
    if (!reaches(bin_levels[k], threshold)) continue;
    const std::uint64_t start = bin_start(k);
    const std::uint64_t end = bin_start(k + 1);
    // A loud bin at least gap frames after the open sound's end closes that sound and opens
    // another. A nearer one, adjacent or not, stretches the open sound across the quiet bins
    // between.
    if (!open) {
      open = Sound{start, end};
    } else if (start >= open->end && start - open->end >= gap) {
      // Recording the 256th sound while yet another opens: too many.
      if (sounds.size() + 1 >= kMaxSounds) {
        return std::unexpected(AnalyzeError{AnalyzeError::Kind::TooManySounds, kMaxSounds});
      }
      sounds.push_back(*open);
      open = Sound{start, end};
    } else {
      open->end = end;
    }
  }
  if (open) {
    sounds.push_back(*open);
  }
  // One sound spanning the whole source counts as no finding.
  if (sounds.size() == 1 && sounds[0].start == 0 && sounds[0].end == source.frames) {
    sounds.clear();
  }
  return sounds;
}

}  // namespace tessal_media::suggest::analyze
