#pragma once
// The windowed-sinc block converter behind SincStage: a bank of 64 phases of a
// Blackman-Harris-squared windowed sinc, interpolated between phases with a
// cubic, run over blocks of 1,024 input frames.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tessal_media::derivative::velmar {

// The converter's variant tag; caches of rendered audio key on it.
inline constexpr std::string_view kVariantTag =
    "velmar-5.0.1-aligned1-bh2-ratio512-cubic64-cutoff095-v2";

inline constexpr std::size_t kPhases = 64;
inline constexpr std::size_t kBlockFrames = 1024;

// A zero-filled array of doubles in its own 64-byte aligned allocation, with
// kPad zero doubles before and after the data, so that a table may be read
// one element before its start or after its end.
class AlignedBuf {
 public:
  static constexpr std::size_t kPad = 8;

  AlignedBuf() = default;
  explicit AlignedBuf(std::size_t len);
  AlignedBuf(AlignedBuf&& other) noexcept;
  AlignedBuf& operator=(AlignedBuf&& other) noexcept;
  AlignedBuf(const AlignedBuf&) = delete;
  AlignedBuf& operator=(const AlignedBuf&) = delete;
  ~AlignedBuf();

  double* data() { return base_ + kPad; }
  const double* data() const { return base_ + kPad; }
  std::size_t size() const { return len_; }
  double& operator[](std::size_t i) { return data()[i]; }
  double operator[](std::size_t i) const { return data()[i]; }

 private:
  double* base_ = nullptr;
  std::size_t len_ = 0;
};

// The 64 phase tables of `taps` coefficients each (taps a multiple of 8) for a
// cutoff given as a fraction of the input Nyquist frequency.
std::vector<AlignedBuf> make_sincs(std::size_t taps, float cutoff);

// A vector backend: one instruction set the kernels are built for, named by
// its bit in Highway's target mask (HWY_AVX3, HWY_AVX2, HWY_NEON, HWY_SCALAR
// for the one-lane fallback, ...). Which one runs is decided once per
// converter.
struct Backend {
  std::int64_t target;
  friend bool operator==(Backend, Backend) = default;
};

// The best backend this processor runs.
Backend detect_backend();
bool backend_supported(Backend backend);
// Every backend this processor runs, best first.
std::vector<Backend> supported_backends();
// Highway's name of the target ("AVX3", "NEON", ...).
std::string_view backend_name(Backend backend);

namespace kernels {
struct Set;
}

// The filter bank with its scratch kernel and backend: makes one output frame
// at a position of the history buffers.
class InnerSinc {
 public:
  // Ready to make up to `max_frames` frames of `channels` channels at once,
  // with the given backend, or with the best one if the processor does not
  // run it.
  InnerSinc(std::size_t taps, float cutoff, Backend backend, std::size_t max_frames,
            std::size_t channels);

  std::size_t taps() const { return taps_; }
  Backend backend() const { return backend_; }
  const std::vector<AlignedBuf>& bank() const { return bank_; }
  // How many times a combined kernel was built (a measure of the work done).
  std::uint64_t kernels_built() const { return kernels_built_; }
  // Output frames made so far, dropped ones included.
  std::uint64_t frames_made() const { return frames_made_; }

  // The most dot products made in one pass over the combined kernel.
  static constexpr std::size_t kMaxStreams = 8;
  // Shifted copies of the kernel, one per position of a double in 64 bytes.
  static constexpr std::size_t kShifts = 8;
  // Taps per chunk when one kernel meets many histories.
  static constexpr std::size_t kChunkTaps = 1024;
  // The most dot products one call of sample_many makes (frames × channels,
  // or the channels of one frame where these are more), which bounds its
  // scratch.
  static constexpr std::size_t kMaxRunStreams = 4096;

  // A position (input frames relative to position 2 × taps of each history
  // buffer) taken apart.
  struct Place {
    std::int64_t frame;  // ⌊index⌋
    std::int64_t phase;  // the phase below the position, ⌊(index − ⌊index⌋) × 64⌋
    double x;            // the fractional part of index × 64
    // Two places with the same phase and fraction share one combined kernel.
    bool shares_kernel(const Place& other) const {
      return phase == other.phase && x == other.x;
    }
  };
  static Place place_of(double index);

  // Writes one output sample per channel for each of several places that
  // share one combined kernel (at most max_frames), with two or more
  // channels; frame f goes to outs[f].
  void sample_many(const Place* places, std::size_t frames, const double* const* histories,
                   std::size_t channels, double* const* outs);

  // Two stereo frames of the same phase, each with its own kernel.
  void sample_stereo_pair(const Place& first, const Place& second,
                          const double* const* histories, double* first_out, double* second_out);

  // One channel: the four phases' dot products joined by the cubic.
  void sample_mono(const Place& at, const double* history, double* out);

 private:
  // The four phase tables around a position, each at its offset from the
  // earliest of their frames, with the cubic's weights and the last
  // coefficient of the combined kernel.
  struct Combination {
    const double* tables[4];
    double weights[4];
    double last;
  };
  Combination combination_of(const Place& at) const;
  void build_kernel(const Place& at);

  std::size_t taps_;
  const kernels::Set* set_;
  Backend backend_{};
  std::vector<AlignedBuf> bank_;
  AlignedBuf kernel_;  // taps + 1 coefficients
  // The kernel shifted by 0 to 7 coefficients (taps + 8 each), made when
  // first needed after each new kernel.
  AlignedBuf shifted_[kShifts];
  unsigned shifted_valid_ = 0;
  // Scratch for the dot products of one run of frames.
  std::vector<std::uint8_t> shift_of_;
  std::vector<std::int64_t> offset_of_;
  std::vector<const double*> streams_;
  std::vector<double*> targets_;
  std::vector<double> sums_;
  // The kernel is kept while the fractional position repeats.
  bool kernel_valid_ = false;
  std::int64_t kernel_phase_ = 0;
  double kernel_x_ = 0.0;
  std::uint64_t kernels_built_ = 0;
  std::uint64_t frames_made_ = 0;
};

// Blocks of 1,024 input frames per channel at a fixed ratio (output rate over
// input rate); the history of every channel starts as silence.
class Async {
 public:
  Async(std::size_t taps, float cutoff, double ratio, std::size_t channels, Backend backend);

  struct Made {
    std::size_t consumed;
    std::size_t frames;
  };

  // The frames the next block will make.
  std::size_t next_frames() const { return next_frames_; }
  double last_index() const { return last_index_; }
  const InnerSinc& inner() const { return inner_; }

  // The most frames one block makes: ⌊1,024 × ratio + 10⌋.
  std::size_t max_frames() const { return places_.size(); }

  // Runs one block: `input` holds kBlockFrames × channels interleaved samples;
  // output frames go interleaved to `output`, which holds `output_capacity`
  // frames. A block that would make more frames than that (or than
  // max_frames) writes nothing and answers 0 frames consumed.
  Made process(std::span<const double> input, double* output, std::size_t output_capacity);

 private:
  void plan_next_block();

  std::size_t channels_;
  std::size_t taps_;
  double step_;
  double last_index_;
  std::size_t next_frames_ = 0;
  std::size_t run_frames_;  // the most frames handed to the kernel at once
  InnerSinc inner_;
  std::vector<AlignedBuf> histories_;
  std::vector<const double*> history_ptrs_;
  // The positions of one block's output frames, and the order they are made
  // in: grouped by phase, so that the phase tables they read stay in cache.
  std::vector<InnerSinc::Place> places_;
  std::vector<std::uint32_t> order_;
  // One run of frames that share a kernel.
  std::vector<InnerSinc::Place> run_places_;
  std::vector<double*> run_outs_;
};

// The most frames one block makes at `ratio`: ⌊1,024 × ratio + 10⌋.
std::size_t max_block_frames(double ratio);

// The phase below a position: ⌊(index − ⌊index⌋) × 64⌋.
std::size_t phase_of(double index);

// The output delay in frames of a converter with `taps` taps at `ratio`.
std::uint64_t delay_frames(double ratio, std::size_t taps);

}  // namespace tessal_media::derivative::velmar
