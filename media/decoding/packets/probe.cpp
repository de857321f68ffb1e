/*
 * Picks a format reader from the stream's first four bytes, picks a codec decoder for its track,
 * and counts a layout's channels. FLAC streams go to the wide reader above 24 bits per sample and
 * to the libFLAC reader otherwise.
 */
#include <bit>
#include <cstring>

#include "media/decoding/packets/flac.hpp"
#include "media/decoding/packets/format.hpp"
#include "media/decoding/packets/pcm.hpp"

namespace tessal_media::decoding::packets {

// Defined beside the wide FLAC reader; it is returned for tracks that no other decoder takes.
std::unique_ptr<CodecDecoder> make_unused_decoder();

unsigned ChannelLayout::channel_count() const {
    switch (kind) {
    case LayoutKind::Mask: return static_cast<unsigned>(std::popcount(value));
    case LayoutKind::Count: return value;
    // An ambisonic order n has (n+1)^2 channels, so order 3 gives 16.
    case LayoutKind::Ambisonic: return (value + 1) * (value + 1);
    case LayoutKind::Custom: return value;
    case LayoutKind::Other: return 0;
    }
    return 0;
}

std::expected<std::unique_ptr<FormatReader>, LibraryError> probe(std::unique_ptr<BufferedStream> stream) {
    std::uint8_t magic[4];
    if (!stream->seek(0) || !stream->read_exact(magic)) return std::unexpected(LibraryError::Format);
    if (std::memcmp(magic, "RIFF", 4) == 0) return open_wave(std::move(stream));
    if (std::memcmp(magic, "FORM", 4) == 0) return open_aiff(std::move(stream));
    if (std::memcmp(magic, "fLaC", 4) == 0) {
        std::uint8_t header[42];
        if (!stream->seek(0) || !stream->read_exact(header)) return std::unexpected(LibraryError::Format);
        // The 42 bytes are the magic, a 4-byte block header and the STREAMINFO body from byte 8.
        // Bits per sample minus one is a 5-bit field split over the low bit of body byte 12 and
        // the high nibble of byte 13. For 24-bit audio that field is 23: bit 1 and nibble 0111,
        // plus one, give 24.
        const unsigned bits = ((header[8 + 12] & 0x01) << 4 | (header[8 + 13] >> 4)) + 1;
        if (bits > 24) return open_wide_flac(std::move(stream), header);
        return open_flac(std::move(stream), header);
    }
    return std::unexpected(LibraryError::Format);
}

std::expected<std::unique_ptr<CodecDecoder>, LibraryError> make_decoder(FormatReader& reader,
                                                                        const TrackParameters& track,
                                                                        bool verify) {
    if (track.codec == Codec::Pcm) {
        const PcmShape* shape = pcm_shape_of(reader);
        if (!shape) return std::unexpected(LibraryError::Unsupported);
        return make_pcm_decoder(*shape);
    }
    // A FLAC track from any reader other than the libFLAC one gets the decoder that refuses every
    // packet.
    if (is_libflac_reader(reader)) return make_flac_decoder(reader, verify);
    return make_unused_decoder();
}

}  // namespace tessal_media::decoding::packets
