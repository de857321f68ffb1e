#pragma once
// The two digests a source version is known by: the SHA-256 of the file's
// bytes, and the SHA-256 of its decoded audio under the "tessal.decoded-audio/1"
// tag, which stays the same when only a file's metadata changes.
#include <compare>
#include <cstdint>
#include <span>
#include <string>

#include "platform/byte_order.hpp"
#include "platform/sha256.hpp"

namespace tessal_store::sources::digest {

// A 32-byte SHA-256 digest of one kind; the tag keeps the kinds apart.
template <class Tag>
struct Sha256Digest {
    tessal_platform::Sha256Bytes bytes{};

    bool operator==(const Sha256Digest&) const = default;
    std::strong_ordering operator<=>(const Sha256Digest& other) const {
        return tessal_platform::compare_bytes(bytes, other.bytes);
    }
    // 64 lowercase hexadecimal digits, two per byte in order.
    std::string to_hex() const { return tessal_platform::to_hex(bytes); }
};

struct FileTag {};
struct DecodedAudioTag {};

using FileSha256 = Sha256Digest<FileTag>;
using DecodedAudioSha256 = Sha256Digest<DecodedAudioTag>;

// The decoded-audio digest, fed while a source is decoded: the tag text and a
// zero byte, the rate (32-bit) and channel count (16-bit), every sample as a
// binary64 in decoding order, and last the frame count (64-bit), all
// little-endian.
class DecodedAudioDigest {
public:
    DecodedAudioDigest(std::uint32_t rate, std::uint16_t channels);

    void add(std::span<const double> samples);
    DecodedAudioSha256 finish(std::uint64_t frames);

private:
    tessal_platform::Sha256Hasher hasher_;
};

}  // namespace tessal_store::sources::digest

namespace tessal_store::sources {
using digest::DecodedAudioSha256;
using digest::FileSha256;
}  // namespace tessal_store::sources
