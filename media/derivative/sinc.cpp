/*
 * Plans and runs the conversion of a fixed number of interleaved frames by the rational ratio out
 * ÷ in, wrapping a velmar::Async converter. create checks the ratio (1/64 to 64), the channel
 * count and the sizes. It derives the tap count, cutoff, buffer sizes and a memory estimate, and
 * refuses with Invalid or Limit before anything is built. process is then called once per block of
 * input, and with empty spans once all input is fed, until delivered() reaches output_frames(). It
 * drops the converter's first delay frames and trims the tail, so the total equals
 * scaled_frames(input_frames, out, in).
 */
#include "media/derivative/sinc.hpp"

#include <algorithm>
#include <cmath>
#include <new>

namespace tessal_media::derivative::sinc {

namespace {

using u128 = unsigned __int128;
constexpr std::size_t kBlock = velmar::kBlockFrames;

// A 256-bit unsigned number as two 128-bit halves.
struct Wide {
  u128 hi;
  u128 lo;
};

// Splits b into 64-bit halves so each partial product fits in 128 bits; the high product is
// shifted up by 64 and added, and a wrapped sum (lo < lo_part) carries one into hi.
Wide multiply(std::uint64_t a, u128 b) {
  const u128 lo_part = static_cast<u128>(a) * static_cast<std::uint64_t>(b);
  const u128 hi_part = static_cast<u128>(a) * static_cast<std::uint64_t>(b >> 64);
  const u128 shifted = hi_part << 64;
  const u128 lo = lo_part + shifted;
  const u128 carry = lo < lo_part ? 1 : 0;
  return {(hi_part >> 64) + carry, lo};
}

bool finite_all(std::span<const double> samples) {
  return std::all_of(samples.begin(), samples.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

std::string_view text(SincError error) {
  switch (error) {
    case SincError::Invalid:
      return "Invalid";
    case SincError::Limit:
      return "Limit";
  }
  // Reached only for a value outside the two enumerators, such as one cast from an integer.
  return "Invalid";
}

std::optional<std::uint64_t> scaled_frames(std::uint64_t input_frames, u128 out, u128 in) {
  if (in == 0) return std::nullopt;
  // The 256-bit product cannot overflow, so the division below is exact for any input_frames and
  // out.
  const Wide product = multiply(input_frames, out);
  // Long division, one bit at a time; the quotient must fit 64 bits.
  u128 quotient = 0;
  u128 rem = 0;
  for (int bit = 255; bit >= 0; --bit) {
    const u128 word = bit >= 128 ? product.hi : product.lo;
    // If rem's top bit falls off in the shift, the true value is at least 2^128 > in, so the
    // subtraction must happen and its wrapped 128-bit result is the correct remainder.
    const bool top = (rem >> 127) != 0;
    rem = (rem << 1) | ((word >> (bit % 128)) & 1);
    const bool take = top || rem >= in;
    if (take) rem -= in;
    if (take) {
      // A quotient bit at position 64 or above means the result cannot fit in 64 bits, so the loop
      // stops at once.
      if (bit >= 64) return std::nullopt;
      quotient |= static_cast<u128>(1) << bit;
    }
  }
  const u128 other = in - rem;  // rem < in
  // Rounds up when rem is past half of in, and on an exact half only when quotient is odd: 3 × 1 ÷
  // 2 gives quotient 1, rem 1, other 1, so 2; 5 × 1 ÷ 2 gives 2 and stays 2.
  if (rem > other || (rem == other && (quotient & 1) != 0)) ++quotient;
  // Rounding up can carry UINT64_MAX to 2^64, which is caught here.
  if (quotient > UINT64_MAX) return std::nullopt;
  return static_cast<std::uint64_t>(quotient);
}

std::expected<SincStage, SincError> SincStage::create(u128 out, u128 in, std::uint16_t channels,
                                                      std::uint64_t input_frames,
                                                      std::optional<velmar::Backend> backend) {
  if (channels < 1 || channels > kMaxChannels || input_frames < 1) {
    return std::unexpected(SincError::Invalid);
  }
  // The ratio is tested in double, so in = 0 gives infinity and out = 0 gives 0, and the check
  // below refuses both.
  const double ratio = static_cast<double>(out) / static_cast<double>(in);
  if (!std::isfinite(ratio) || ratio < 1.0 / 64.0 || ratio > 64.0) {
    return std::unexpected(SincError::Invalid);
  }
  const auto output_frames = scaled_frames(input_frames, out, in);
  if (!output_frames) return std::unexpected(SincError::Limit);
  // A valid ratio can still round a tiny input to nothing: 1 frame at 1 ÷ 2 is 0.5, which rounds
  // to the even 0.
  if (*output_frames == 0) return std::unexpected(SincError::Invalid);

  // Guards in × 512 against 128-bit overflow.
  if (in > ~static_cast<u128>(0) / 512) return std::unexpected(SincError::Limit);
  const u128 scaled_in = in * 512;
  // Taps are ceil(512 × in ÷ out), at least 512, rounded up to a multiple of 8: 80 ÷ 147 gives
  // 75264 ÷ 80 = 940.8, so 941, then 944; 160 ÷ 147 gives 471, which is raised to 512.
  u128 taps = scaled_in / out + (scaled_in % out != 0 ? 1 : 0);
  taps = std::max<u128>(taps, 512);
  taps = (taps + 7) / 8 * 8;
  if (taps > kMaxTaps) return std::unexpected(SincError::Limit);
  const auto sinc_len = static_cast<std::size_t>(taps);

  const auto span2048 = static_cast<std::uint64_t>(std::ceil(2048.0 * ratio));
  const std::uint64_t per_channel = 2 * sinc_len + span2048 + 2080;
  // For 160 ÷ 147 with 2 channels and 512 taps, span2048 is 2230 and per_channel is 5334; the
  // first term 85344 + 266240 + 8 = 351592 loses to 1536 × 512 = 786432, so memory is 786432 +
  // 4194304.
  const std::uint64_t memory =
      std::max<std::uint64_t>(8 * channels * per_channel + 520 * sinc_len + 8, 1536 * sinc_len) +
      4194304;
  if (memory > kMaxMemory) return std::unexpected(SincError::Limit);

  // When downsampling, the cutoff shrinks with the ratio: 1 ÷ 2 gives 0.475.
  const float cutoff = ratio >= 1.0 ? 0.95f : 0.95f * static_cast<float>(ratio);

  const velmar::Backend chosen = backend.value_or(velmar::detect_backend());
  if (!velmar::backend_supported(chosen)) return std::unexpected(SincError::Invalid);

  const std::size_t capacity = static_cast<std::size_t>(span2048) + 32;
  const auto buffer_frames = static_cast<std::size_t>(1024.0 * ratio + 10.0);
  // For 160 ÷ 147, buffer_frames is 1124 against a capacity of 2262.
  if (buffer_frames > capacity) return std::unexpected(SincError::Limit);

  SincStage stage;
  // An allocation failure while building the converter or the buffers becomes Limit instead of
  // escaping as an exception.
  try {
    stage.converter_.emplace(sinc_len, cutoff, ratio, channels, chosen);
    stage.input_block_.assign(kBlock * channels, 0.0);
    stage.output_.assign(buffer_frames * channels, 0.0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(SincError::Limit);
  }
  stage.sinc_len_ = sinc_len;
  stage.capacity_ = capacity;
  stage.memory_ = memory;
  // Counts how many zero blocks may follow the input: enough to cover sinc_len frames, plus two.
  // With 512 taps and 1024-frame blocks that is 3.
  stage.flush_limit_ = (sinc_len + kBlock - 1) / kBlock + 2;
  stage.channels_ = channels;
  stage.input_frames_ = input_frames;
  stage.output_frames_ = *output_frames;
  stage.delay_ = velmar::delay_frames(ratio, sinc_len);
  stage.cutoff_ = cutoff;
  stage.output_buffer_frames_ = buffer_frames;
  return stage;
}

std::expected<std::span<const double>, SincError> SincStage::process(
    std::span<const double> frames) {
  // Once marked failed, the stage refuses every later call.
  if (failed_) return std::unexpected(SincError::Invalid);
  const bool all_fed = consumed_ == input_frames_;
  // When every input frame is fed and every planned frame delivered, any further call is out of
  // turn.
  if (all_fed && delivered_ == output_frames_) return std::unexpected(SincError::Invalid);
  // A call must carry a full block, the short remainder at the end, or no frames at all once input
  // is exhausted (given is then 0).
  const std::uint64_t given = std::min<std::uint64_t>(kBlock, input_frames_ - consumed_);
  if (frames.size() != given * channels_ || !finite_all(frames)) {
    return std::unexpected(SincError::Invalid);
  }
  // Empty calls after the input ends are flushes; past flush_limit_ the stage gives up and stays
  // failed.
  if (all_fed) {
    if (flushes_ >= flush_limit_) {
      failed_ = true;
      return std::unexpected(SincError::Limit);
    }
    ++flushes_;
  }
  // Zeroing first pads a short or empty block with silence, so the converter always receives a
  // full kBlock.
  std::fill(input_block_.begin(), input_block_.end(), 0.0);
  std::copy(frames.begin(), frames.end(), input_block_.begin());

  // Set before the converter runs and cleared only at the end, so a mismatched converter result or
  // a non-finite output leaves the stage failed, while the refusals above leave it usable.
  failed_ = true;
  const velmar::Async::Made made =
      converter_->process(input_block_, output_.data(), output_buffer_frames_);
  if (made.consumed != kBlock || made.frames > output_buffer_frames_) {
    return std::unexpected(SincError::Invalid);
  }
  consumed_ += given;
  // The converter's first delay_ frames are discarded, across as many calls as it takes for delay_
  // to reach 0.
  const std::uint64_t dropped = std::min<std::uint64_t>(made.frames, delay_);
  delay_ -= dropped;
  // Caps delivery at the planned length, so extra frames produced while flushing are cut.
  const std::uint64_t deliver =
      std::min<std::uint64_t>(made.frames - dropped, output_frames_ - delivered_);
  delivered_ += deliver;
  // The span points into output_, so it is valid only until the next process call overwrites it.
  const std::span<const double> result(output_.data() + dropped * channels_,
                                       static_cast<std::size_t>(deliver) * channels_);
  if (!finite_all(result)) return std::unexpected(SincError::Invalid);
  failed_ = false;
  return result;
}

}  // namespace tessal_media::derivative::sinc
