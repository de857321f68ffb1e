#pragma once
// A pair of SHA-256 digests computed on a thread of its own, so that the
// bytes are hashed while their producer goes on making the next ones. The
// bytes are copied in batches of 1 MiB; at most four batches wait, so a
// producer faster than the hashing waits rather than holding more memory.
// The first 1 MiB is hashed on the caller's thread as it comes; the thread
// starts only for more. When the thread cannot start, the digests are
// computed on the caller's thread instead; the answers are the same.
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/sha256.hpp"

namespace tessal_platform {

class Sha256PairThread {
public:
    Sha256PairThread();
    ~Sha256PairThread();
    Sha256PairThread(Sha256PairThread&&) noexcept;
    Sha256PairThread& operator=(Sha256PairThread&&) noexcept;
    Sha256PairThread(const Sha256PairThread&) = delete;
    Sha256PairThread& operator=(const Sha256PairThread&) = delete;

    // Bytes for the first digest only, and for both.
    void update_first(std::span<const std::uint8_t> bytes);
    void update_both(std::span<const std::uint8_t> bytes);

    // Waits for every byte fed to be hashed; ends both digests, first then
    // second. The pair can be fed again afterwards, from nothing.
    std::array<Sha256Bytes, 2> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tessal_platform
