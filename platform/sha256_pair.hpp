#pragma once
// Two SHA-256 digests fed side by side. Where the processor has the SHA
// instructions, blocks of the two streams go through the rounds interleaved,
// so that the second digest costs little more than the first: one round
// instruction waits on the one before it, and the other stream fills that
// wait. Elsewhere the two are hashed one after the other by OpenSSL. Either
// way the digests are plain SHA-256.
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/sha256.hpp"

namespace tessal_platform {

class Sha256Pair {
public:
    Sha256Pair();
    ~Sha256Pair();
    Sha256Pair(Sha256Pair&&) noexcept;
    Sha256Pair& operator=(Sha256Pair&&) noexcept;
    Sha256Pair(const Sha256Pair&) = delete;
    Sha256Pair& operator=(const Sha256Pair&) = delete;

    // Feeds `first` to the first digest and `second` to the second, in one
    // pass where the lengths allow; either may be empty.
    void update(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);
    // The same bytes to both digests.
    void update_both(std::span<const std::uint8_t> bytes) { update(bytes, bytes); }
    void update_first(std::span<const std::uint8_t> bytes) { update(bytes, {}); }
    void update_second(std::span<const std::uint8_t> bytes) { update({}, bytes); }

    // Ends both digests, first then second, and starts afresh.
    std::array<Sha256Bytes, 2> finish();
    // Ends one digest and starts it afresh; the other goes on.
    Sha256Bytes finish_first();
    Sha256Bytes finish_second();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Whether this machine interleaves the two streams (for tests and benchmarks).
bool sha256_pair_interleaves();

}  // namespace tessal_platform
