#pragma once
// A big-endian bit reader over bytes in memory. Every read past the end sets
// the overrun flag and answers 0, so a parser checks once at a boundary.
#include <cstddef>
#include <cstdint>
#include <span>

namespace tessal_media::decoding::wide_flac {

class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // n from 0 to 64.
    std::uint64_t bits(unsigned n) {
        if (n == 0) return 0;
        if (n > bits_left()) {
            overrun_ = true;
            bit_ = bytes_.size() * 8;
            return 0;
        }
        std::uint64_t v = 0;
        unsigned todo = n;
        while (todo > 0) {
            const std::size_t byte = bit_ >> 3;
            const unsigned used = bit_ & 7;
            const unsigned avail = 8 - used;
            const unsigned take = todo < avail ? todo : avail;
            const unsigned piece = (bytes_[byte] >> (avail - take)) & ((1u << take) - 1);
            v = (v << take) | piece;
            bit_ += take;
            todo -= take;
        }
        return v;
    }

    // A two's-complement value of n bits, 1 to 64.
    std::int64_t signed_bits(unsigned n) {
        const std::uint64_t v = bits(n);
        if (n == 64) return static_cast<std::int64_t>(v);
        const std::uint64_t sign = std::uint64_t{1} << (n - 1);
        return static_cast<std::int64_t>((v ^ sign) - sign);
    }

    // Zeros before the next one bit; stops (with overrun) at the end.
    std::uint64_t unary() {
        std::uint64_t count = 0;
        while (bit_ < bytes_.size() * 8) {
            const std::size_t byte = bit_ >> 3;
            const unsigned used = bit_ & 7;
            const std::uint8_t rest = static_cast<std::uint8_t>(bytes_[byte] << used);
            if (rest == 0) {
                count += 8 - used;
                bit_ += 8 - used;
                continue;
            }
            const unsigned zeros = static_cast<unsigned>(__builtin_clz(rest) - 24);
            count += zeros;
            bit_ += zeros + 1;
            return count;
        }
        overrun_ = true;
        return count;
    }

    bool byte_aligned() const { return (bit_ & 7) == 0; }
    // The bits up to the next byte boundary.
    std::uint64_t align() { return bits((8 - (bit_ & 7)) & 7); }
    std::size_t byte_position() const { return bit_ >> 3; }
    std::size_t bits_left() const { return bytes_.size() * 8 - bit_; }
    bool overrun() const { return overrun_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t bit_ = 0;
    bool overrun_ = false;
};

}  // namespace tessal_media::decoding::wide_flac
