/*
 * Computes the decoded-audio digest by feeding a SHA-256 hasher a fixed byte layout. The
 * constructor hashes the tag, rate and channel count. Add hashes samples as decoding yields them.
 * Finish appends the frame count and returns the digest, so calls go constructor, any number of
 * adds, then finish.
 */
#include "store/sources/digest.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace tessal_store::sources::digest {

namespace {

constexpr char tag[] = "tessal.decoded-audio/1";

template <class Int>
void put_le(tessal_platform::Sha256Hasher& hasher, Int value) {
    // Least significant byte first: 48,000 is 0x0000BB80, written as 80 BB 00 00.
    std::array<std::uint8_t, sizeof(Int)> bytes{};
    for (std::size_t i = 0; i < sizeof(Int); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    hasher.update(bytes);
}

}  // namespace

DecodedAudioDigest::DecodedAudioDigest(std::uint32_t rate, std::uint16_t channels) {
    // Sizeof includes the terminator: 22 characters plus the zero byte is 23 bytes.
    hasher_.update(std::span(reinterpret_cast<const std::uint8_t*>(tag), sizeof tag));  // with its zero byte
    put_le(hasher_, rate);
    put_le(hasher_, channels);
}

void DecodedAudioDigest::add(std::span<const double> samples) {
    // On little-endian hosts the doubles' memory already is the hashed layout. Elsewhere each bit
    // pattern is written little-endian, so both give the same digest.
    if constexpr (std::endian::native == std::endian::little) {
        hasher_.update(std::span(reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size_bytes()));
    } else {
        for (double v : samples) put_le(hasher_, std::bit_cast<std::uint64_t>(v));
    }
}

DecodedAudioSha256 DecodedAudioDigest::finish(std::uint64_t frames) {
    put_le(hasher_, frames);
    return DecodedAudioSha256{hasher_.finish()};
}

}  // namespace tessal_store::sources::digest
