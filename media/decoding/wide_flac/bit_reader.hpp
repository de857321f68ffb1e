#pragma once
// A big-endian bit reader over bytes in memory. Every read past the end sets
// the overrun flag and answers 0, so a parser checks once at a boundary.
// Reads that stay eight bytes away from the end take one unaligned load.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tessal_media::decoding::wide_flac {

class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // n from 0 to 64.
    std::uint64_t bits(unsigned n) {
        if (n == 0) return 0;
        const std::size_t byte = bit_ >> 3;
        const unsigned used = bit_ & 7;
        if (n <= 57 && byte + 8 <= bytes_.size()) {
            bit_ += n;
            return (load(byte) << used) >> (64 - n);
        }
        return slow_bits(n);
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
        while (true) {
            const std::size_t byte = bit_ >> 3;
            const unsigned used = bit_ & 7;
            if (byte + 8 > bytes_.size()) return count + slow_unary();
            const std::uint64_t w = load(byte) << used;
            if (w != 0) {
                const auto zeros = static_cast<unsigned>(std::countl_zero(w));
                bit_ += zeros + 1;
                return count + zeros;
            }
            count += 64 - used;
            bit_ += 64 - used;
        }
    }

    // A Rice-coded value: the unary quotient, then `param` (0 to 57) low bits.
    std::uint64_t rice(unsigned param) {
        const std::size_t byte = bit_ >> 3;
        const unsigned used = bit_ & 7;
        if (byte + 8 <= bytes_.size()) {
            const std::uint64_t w = load(byte) << used;
            const auto q = static_cast<unsigned>(std::countl_zero(w));
            if (w != 0 && q + 1 + param <= 64 - used) {
                bit_ += q + 1 + param;
                const std::uint64_t low = param == 0 ? 0 : (w << (q + 1)) >> (64 - param);
                return (std::uint64_t{q} << param) | low;
            }
        }
        const std::uint64_t q = unary();
        return (q << param) | bits(param);
    }

    // `count` Rice-coded signed values (zigzag: 0, -1, 1, -2, ...) into `out`;
    // false on an overrun.
    bool rice_signed(unsigned param, std::int64_t* out, std::size_t count) {
        // The next bits stand left-aligned in a local cache that is topped up
        // to at least 56 bits before every value without a branch, so that a
        // value costs one count of leading zeros and a few shifts.
        const std::uint8_t* const data = bytes_.data();
        std::size_t next = (bit_ >> 3) + 1;  // the first byte not yet in the cache
        std::uint64_t cache = 0;
        unsigned held = 0;  // valid bits in the cache
        std::size_t i = 0;
        if (bytes_.size() >= 9 && bit_ < bytes_.size() * 8) {
            cache = std::uint64_t{data[bit_ >> 3]} << (56 + (bit_ & 7));
            held = 8 - static_cast<unsigned>(bit_ & 7);
            for (; i < count && next + 8 <= bytes_.size(); ++i) {
                cache |= load(next) >> held;
                next += (63 - held) >> 3;
                held |= 56;
                const auto q = static_cast<unsigned>(std::countl_zero(cache));
                const unsigned need = q + 1 + param;
                if (cache == 0 || need > held) break;  // a long quotient: read it below
                const std::uint64_t u = (std::uint64_t{q} << param) | (param == 0 ? 0 : (cache << (q + 1)) >> (64 - param));
                cache <<= need;
                held -= need;
                out[i] = static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
            }
        }
        if (held > 0 || next > (bit_ >> 3) + 1) bit_ = next * 8 - held;
        for (; i < count; ++i) {
            const std::uint64_t u = rice(param);
            if (overrun_) return false;
            out[i] = static_cast<std::int64_t>(u >> 1) ^ -static_cast<std::int64_t>(u & 1);
        }
        return true;
    }

    bool byte_aligned() const { return (bit_ & 7) == 0; }
    // The bits up to the next byte boundary.
    std::uint64_t align() { return bits((8 - (bit_ & 7)) & 7); }
    std::size_t byte_position() const { return bit_ >> 3; }
    std::size_t bits_left() const { return bytes_.size() * 8 - bit_; }
    bool overrun() const { return overrun_; }

private:
    std::uint64_t load(std::size_t byte) const {
        std::uint64_t w;
        std::memcpy(&w, bytes_.data() + byte, 8);
        if constexpr (std::endian::native == std::endian::little) return std::byteswap(w);
        return w;
    }

    std::uint64_t slow_bits(unsigned n) {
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

    std::uint64_t slow_unary() {
        std::uint64_t count = 0;
        while (bit_ < bytes_.size() * 8) {
            const std::size_t byte = bit_ >> 3;
            const unsigned used = bit_ & 7;
            const auto rest = static_cast<std::uint8_t>(bytes_[byte] << used);
            if (rest == 0) {
                count += 8 - used;
                bit_ += 8 - used;
                continue;
            }
            const auto zeros = static_cast<unsigned>(std::countl_zero(rest));
            count += zeros;
            bit_ += zeros + 1;
            return count;
        }
        overrun_ = true;
        return count;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t bit_ = 0;
    bool overrun_ = false;
};

}  // namespace tessal_media::decoding::wide_flac
