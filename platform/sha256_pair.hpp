#pragma once
// Two SHA-256 digests fed from the same reads: a file's digest and the digest
// of its samples, say, made in one pass over the bytes instead of two.
#include <array>
#include <cstdint>
#include <span>

#include "platform/sha256.hpp"

namespace tessal_platform {

class Sha256Pair {
public:
    // Feeds `first` to the first digest and `second` to the second; either
    // may be empty.
    void update(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
        first_.update(first);
        second_.update(second);
    }
    // The same bytes to both digests.
    void update_both(std::span<const std::uint8_t> bytes) { update(bytes, bytes); }
    void update_first(std::span<const std::uint8_t> bytes) { first_.update(bytes); }

    // Ends both digests, first then second, and starts afresh.
    std::array<Sha256Bytes, 2> finish() { return {first_.finish(), second_.finish()}; }
    // Ends one digest and starts it afresh; the other goes on.
    Sha256Bytes finish_first() { return first_.finish(); }
    Sha256Bytes finish_second() { return second_.finish(); }

private:
    Sha256Hasher first_;
    Sha256Hasher second_;
};

}  // namespace tessal_platform
