#pragma once
// Converts one finite stretch of interleaved frames from one rate to another
// at a fixed rational ratio: the output has exactly the planned length (input
// frames × ratio, rounded to nearest, halves to even) and is aligned, output
// frame k standing for input time k ÷ ratio.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "media/derivative/velmar.hpp"

namespace tessal_media::derivative::sinc {

enum class SincError {
  Invalid,  // arguments or input the stage does not take, or a call out of turn
  Limit,    // a size limit was reached
};

std::string_view text(SincError error);

// input_frames × out ÷ in rounded to nearest with halves to even, exactly;
// nullopt when it does not fit 64 bits (or in is 0).
std::optional<std::uint64_t> scaled_frames(std::uint64_t input_frames, unsigned __int128 out,
                                           unsigned __int128 in);

class SincStage {
 public:
  static constexpr std::size_t kMaxChannels = 32;
  static constexpr std::size_t kMaxTaps = 32768;
  static constexpr std::uint64_t kMaxMemory = 64ull << 20;

  // A stage for `input_frames` frames of `channels` channels, converting by
  // out ÷ in. The backend is the best the processor runs unless one is forced
  // (a backend the processor lacks is refused as Invalid).
  static std::expected<SincStage, SincError> create(
      unsigned __int128 out, unsigned __int128 in, std::uint16_t channels,
      std::uint64_t input_frames, std::optional<velmar::Backend> backend = std::nullopt);

  // Feeds exactly min(1,024, frames not yet fed) frames, or none once all
  // input is fed; answers the output frames this call delivers, valid until
  // the next call.
  std::expected<std::span<const double>, SincError> process(std::span<const double> frames);

  std::size_t sinc_len() const { return sinc_len_; }
  std::size_t capacity() const { return capacity_; }
  std::uint64_t memory() const { return memory_; }
  float cutoff() const { return cutoff_; }
  std::uint64_t flush_limit() const { return flush_limit_; }
  std::uint16_t channels() const { return channels_; }
  std::uint64_t input_frames() const { return input_frames_; }
  std::uint64_t output_frames() const { return output_frames_; }
  std::uint64_t delivered() const { return delivered_; }
  std::uint64_t delay() const { return delay_; }
  std::size_t output_buffer_frames() const { return output_buffer_frames_; }
  const velmar::Async& converter() const { return *converter_; }

 private:
  SincStage() = default;

  std::optional<velmar::Async> converter_;
  std::size_t sinc_len_ = 0;
  std::size_t capacity_ = 0;
  std::uint64_t memory_ = 0;
  std::uint64_t flush_limit_ = 0;
  std::uint16_t channels_ = 0;
  std::uint64_t input_frames_ = 0;
  std::uint64_t consumed_ = 0;
  std::uint64_t output_frames_ = 0;
  std::uint64_t delivered_ = 0;
  std::uint64_t delay_ = 0;
  float cutoff_ = 0.0f;
  std::uint64_t flushes_ = 0;
  bool failed_ = false;
  std::size_t output_buffer_frames_ = 0;
  std::vector<double> input_block_;
  std::vector<double> output_;
};

}  // namespace tessal_media::derivative::sinc
