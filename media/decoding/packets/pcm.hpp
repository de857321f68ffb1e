#pragma once
// Our own PCM reader over a synthetic WAVE or AIFF stream: packets of up to
// 4,096 whole frames, timestamps in frames, exact seeks.
#include "media/decoding/packets/format.hpp"

namespace tessal_media::decoding::packets {

enum class PcmEncoding { UnsignedLe, SignedLe, SignedBe, FloatLe };

struct PcmShape {
    PcmEncoding encoding = PcmEncoding::SignedLe;
    unsigned bytes_per_sample = 2;
    unsigned channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t mask = 0;
};

std::expected<std::unique_ptr<FormatReader>, LibraryError> open_wave(std::unique_ptr<BufferedStream> s);
std::expected<std::unique_ptr<FormatReader>, LibraryError> open_aiff(std::unique_ptr<BufferedStream> s);

std::unique_ptr<CodecDecoder> make_pcm_decoder(const PcmShape& shape);
// The shape a PCM reader found, for its decoder.
const PcmShape* pcm_shape_of(const FormatReader& reader);

}  // namespace tessal_media::decoding::packets
