// One output frame from the filter bank, and the block loop around it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/derivative/velmar.hpp"
#include "media/derivative/velmar/kernels.hpp"

namespace tessal_media::derivative::velmar {

std::size_t max_block_frames(double ratio) {
  return static_cast<std::size_t>(static_cast<double>(kBlockFrames) * ratio + 10.0);
}

std::size_t phase_of(double index) {
  return static_cast<std::size_t>(std::floor((index - std::floor(index)) * 64.0));
}

InnerSinc::InnerSinc(std::size_t taps, float cutoff, Backend backend, std::size_t max_frames,
                     std::size_t channels)
    : taps_(taps),
      set_(kernels::set_for(backend.target)),
      bank_(make_sincs(taps, cutoff)),
      kernel_(taps + 1),
      shift_of_(max_frames),
      offset_of_(max_frames),
      streams_(max_frames * channels),
      targets_(max_frames * channels),
      sums_(max_frames * channels) {
  if (set_ == nullptr) set_ = &kernels::best_set();
  backend_ = Backend{set_->target};
  for (AlignedBuf& copy : shifted_) copy = AlignedBuf(taps + kShifts);
}

InnerSinc::Place InnerSinc::place_of(double index) {
  const double scaled = index * 64.0;
  return {static_cast<std::int64_t>(std::floor(index)), static_cast<std::int64_t>(phase_of(index)),
          scaled - std::floor(scaled)};
}

void InnerSinc::sample_mono(const Place& at, const double* history, double* out) {
  ++frames_made_;
  const double x = at.x;
  // The four phases around the position, q - 1 to q + 2, each at its frame:
  // a phase below 0 is the last phase of the frame before, one of 64 or more
  // the first phases of the frame after.
  double y[4];
  for (int m = 0; m < 4; ++m) {
    std::int64_t phase = at.phase - 1 + m;
    std::int64_t frame = at.frame;
    if (phase < 0) {
      phase += 64;
      frame -= 1;
    } else if (phase >= 64) {
      phase -= 64;
      frame += 1;
    }
    const double* h = history + static_cast<std::int64_t>(2 * taps_) + frame;
    y[m] = set_->dot(bank_[phase].data(), h, taps_);
  }
  out[0] = y[1] + x * (-y[0] / 3.0 - y[1] / 2.0 + y[2] - y[3] / 6.0) +
           x * x * ((y[0] + y[2]) / 2.0 - y[1]) +
           x * x * x * ((y[3] - y[0]) / 6.0 + (y[1] - y[2]) / 2.0);
}

InnerSinc::Combination InnerSinc::combination_of(const Place& at) const {
  Combination c;
  const double x = at.x;
  const double x2 = x * x;
  const double x3 = x2 * x;
  c.weights[0] = -x / 3.0 + x2 / 2.0 - x3 / 6.0;
  c.weights[1] = 1.0 - x / 2.0 - x2 + x3 / 2.0;
  c.weights[2] = x + x2 / 2.0 - x3 / 2.0;
  c.weights[3] = x3 / 6.0 - x / 6.0;
  // Each table at its offset (0 or 1 frame) from the earliest of the four
  // frames; a table one frame later is read one coefficient early, from the
  // zero before its start, and gives the kernel's last coefficient.
  for (int m = 0; m < 4; ++m) {
    const std::int64_t phase = at.phase - 1 + m;
    const bool later = at.phase == 0 ? m > 0 : phase >= 64;
    c.tables[m] = bank_[static_cast<std::size_t>((phase + 64) % 64)].data() - (later ? 1 : 0);
  }
  c.last = 0.0;
  for (int m = 0; m < 4; ++m) c.last += c.weights[m] * c.tables[m][taps_];
  return c;
}

void InnerSinc::sample_stereo_pair(const Place& first, const Place& second,
                                   const double* const* histories, double* first_out,
                                   double* second_out) {
  frames_made_ += 2;
  kernels_built_ += 2;
  const Combination c = combination_of(first);
  const Combination d = combination_of(second);
  const auto offset = [&](const Place& at) {
    return static_cast<std::int64_t>(2 * taps_) + at.frame - (at.phase == 0 ? 1 : 0);
  };
  const std::int64_t oc = offset(first);
  const std::int64_t od = offset(second);
  const double* h[4] = {histories[0] + oc, histories[1] + oc, histories[0] + od,
                        histories[1] + od};
  double w[8];
  std::copy(c.weights, c.weights + 4, w);
  std::copy(d.weights, d.weights + 4, w + 4);
  double sums[4];
  set_->combine_dot2x2(c.tables, w, h, taps_, sums);
  first_out[0] = sums[0] + c.last * h[0][taps_];
  first_out[1] = sums[1] + c.last * h[1][taps_];
  second_out[0] = sums[2] + d.last * h[2][taps_];
  second_out[1] = sums[3] + d.last * h[3][taps_];
}

void InnerSinc::build_kernel(const Place& at) {
  if (kernel_valid_ && kernel_phase_ == at.phase && kernel_x_ == at.x) return;
  const Combination c = combination_of(at);
  set_->combine(kernel_.data(), c.tables, c.weights, taps_);
  kernel_[taps_] = c.last;
  kernel_valid_ = true;
  shifted_valid_ = 0;
  kernel_phase_ = at.phase;
  kernel_x_ = at.x;
  ++kernels_built_;
}

void InnerSinc::sample_many(const Place* places, std::size_t frames,
                            const double* const* histories, std::size_t channels,
                            double* const* outs) {
  const kernels::Set& set = *set_;
  frames_made_ += frames;
  const Place& first = places[0];
  const bool cached = kernel_valid_ && kernel_phase_ == first.phase && kernel_x_ == first.x;
  if (frames == 1 && channels == 2 && !cached) {
    // One stereo frame: the kernel is made and used in the same pass.
    const Combination c = combination_of(first);
    const std::int64_t earliest = first.frame - (first.phase == 0 ? 1 : 0);
    const std::int64_t offset = static_cast<std::int64_t>(2 * taps_) + earliest;
    const double* a = histories[0] + offset;
    const double* b = histories[1] + offset;
    double sums[2];
    set.combine_dot2(c.tables, c.weights, a, b, taps_, sums);
    outs[0][0] = sums[0] + c.last * a[taps_];
    outs[0][1] = sums[1] + c.last * b[taps_];
    ++kernels_built_;
    return;
  }
  build_kernel(first);
  // Each (frame, channel) pair is one dot product with the kernel. Read from
  // the 64-byte boundary at or below its start, against a copy of the kernel
  // shifted by as many coefficients, every load is aligned. Pairs with the
  // same shift share each load of their kernel, eight at a time, and the
  // taps are taken in chunks, so that the kernel's chunk and the histories'
  // stretches it meets stay in cache for every pair.
  const std::size_t total = frames * channels;
  std::size_t counts[kShifts + 1] = {};
  for (std::size_t f = 0; f < frames; ++f) {
    const Place& at = places[f];
    const std::int64_t offset =
        static_cast<std::int64_t>(2 * taps_) + at.frame - (at.phase == 0 ? 1 : 0);
    const auto shift = static_cast<std::size_t>(offset & static_cast<std::int64_t>(kShifts - 1));
    if ((shifted_valid_ & (1u << shift)) == 0) {
      std::memcpy(shifted_[shift].data() + shift, kernel_.data(), (taps_ + 1) * sizeof(double));
      shifted_valid_ |= 1u << shift;
    }
    shift_of_[f] = static_cast<std::uint8_t>(shift);
    offset_of_[f] = offset - static_cast<std::int64_t>(shift);
    counts[shift + 1] += channels;
  }
  for (std::size_t s = 1; s <= kShifts; ++s) counts[s] += counts[s - 1];
  std::size_t next[kShifts];
  std::copy(counts, counts + kShifts, next);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < channels; ++c) {
      const std::size_t at = next[shift_of_[f]]++;
      streams_[at] = histories[c] + offset_of_[f];
      targets_[at] = outs[f] + c;
      sums_[at] = 0.0;
    }
  }
  const std::size_t n = taps_ + kShifts;
  const std::size_t chunks = (n + kChunkTaps - 1) / kChunkTaps;
  const std::size_t chunk = ((n + chunks - 1) / chunks + 7) / 8 * 8;
  for (std::size_t j0 = 0; j0 < n; j0 += chunk) {
    const std::size_t len = std::min(chunk, n - j0);
    for (std::size_t shift = 0; shift < kShifts; ++shift) {
      const double* k = shifted_[shift].data() + j0;
      std::size_t s = counts[shift];
      const std::size_t end = counts[shift + 1];
      const double* moved[kMaxStreams];
      double partial[kMaxStreams];
      for (; s + kMaxStreams <= end; s += kMaxStreams) {
        for (std::size_t t = 0; t < kMaxStreams; ++t) moved[t] = streams_[s + t] + j0;
        set.dot8(k, moved, len, partial);
        for (std::size_t t = 0; t < kMaxStreams; ++t) sums_[s + t] += partial[t];
      }
      for (; s + 2 <= end; s += 2) {
        set.dot2(k, streams_[s] + j0, streams_[s + 1] + j0, len, partial);
        sums_[s] += partial[0];
        sums_[s + 1] += partial[1];
      }
      if (s < end) sums_[s] += set.dot(k, streams_[s] + j0, len);
    }
  }
  for (std::size_t s = 0; s < total; ++s) *targets_[s] = sums_[s];
}

Async::Async(std::size_t taps, float cutoff, double ratio, std::size_t channels,
             Backend backend)
    : channels_(channels),
      taps_(taps),
      step_(1.0 / ratio),
      run_frames_(std::min(max_block_frames(ratio),
                           std::max<std::size_t>(1, InnerSinc::kMaxRunStreams / channels))),
      inner_(taps, cutoff, backend, run_frames_, channels) {
  const auto delay = static_cast<double>(delay_frames(ratio, taps));
  last_index_ = -(static_cast<double>(taps / 2) - 1.0 + 1.0 / 64.0) - (delay + 1.0) / ratio;
  histories_.reserve(channels);
  history_ptrs_.reserve(channels);
  for (std::size_t c = 0; c < channels; ++c) {
    histories_.emplace_back(2 * taps + kBlockFrames);
    history_ptrs_.push_back(histories_.back().data());
  }
  const std::size_t most = max_block_frames(ratio);
  places_.assign(most, InnerSinc::Place{});
  order_.assign(most, 0);
  run_places_.assign(run_frames_, InnerSinc::Place{});
  run_outs_.assign(run_frames_, nullptr);
  plan_next_block();
}

void Async::plan_next_block() {
  const double room = static_cast<double>(kBlockFrames) - static_cast<double>(taps_ + 1);
  const double frames = std::floor((room - last_index_) / step_);
  next_frames_ = frames > 0.0 ? static_cast<std::size_t>(frames) : 0;
}

Async::Made Async::process(std::span<const double> input, double* output,
                           std::size_t output_capacity) {
  if (input.size() != kBlockFrames * channels_ || next_frames_ > output_capacity ||
      next_frames_ > places_.size()) {
    return {0, 0};
  }
  const std::size_t keep = 2 * taps_;
  for (std::size_t c = 0; c < channels_; ++c) {
    double* h = histories_[c].data();
    std::memmove(h, h + kBlockFrames, keep * sizeof(double));
    for (std::size_t f = 0; f < kBlockFrames; ++f) h[keep + f] = input[f * channels_ + c];
  }
  const std::size_t made = next_frames_;
  // Every output frame depends only on its position, so the frames may be
  // made in any order: by phase (counting-sorted), so that the phase tables
  // they read stay in cache.
  std::size_t starts[kPhases + 1] = {};
  for (std::size_t m = 0; m < made; ++m) {
    last_index_ += step_;
    places_[m] = InnerSinc::place_of(last_index_);
    ++starts[places_[m].phase + 1];
  }
  for (std::size_t p = 1; p <= kPhases; ++p) starts[p] += starts[p - 1];
  for (std::size_t m = 0; m < made; ++m) {
    order_[starts[places_[m].phase]++] = static_cast<std::uint32_t>(m);
  }
  if (channels_ == 1) {
    for (std::size_t n = 0; n < made; ++n) {
      const std::size_t m = order_[n];
      inner_.sample_mono(places_[m], history_ptrs_[0], output + m);
    }
  } else {
    // Frames that share a kernel (same phase and fraction, as with a whole
    // number of input frames per output frame) are made together.
    std::size_t n = 0;
    while (n < made) {
      std::size_t count = 0;
      const InnerSinc::Place first = places_[order_[n]];
      while (n < made && count < run_frames_ &&
             (count == 0 || first.shares_kernel(places_[order_[n]]))) {
        const std::size_t m = order_[n++];
        run_places_[count] = places_[m];
        run_outs_[count++] = output + m * channels_;
      }
      if (count == 1 && channels_ == 2 && n < made && places_[order_[n]].phase == first.phase) {
        // Two stereo frames of one phase but their own kernels: made from
        // one pass over the four tables.
        const std::size_t m = order_[n++];
        inner_.sample_stereo_pair(first, places_[m], history_ptrs_.data(), run_outs_[0],
                                  output + m * channels_);
        continue;
      }
      inner_.sample_many(run_places_.data(), count, history_ptrs_.data(), channels_,
                         run_outs_.data());
    }
  }
  last_index_ -= static_cast<double>(kBlockFrames);
  plan_next_block();
  return {kBlockFrames, made};
}

}  // namespace tessal_media::derivative::velmar
