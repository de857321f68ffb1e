#pragma once
// FLAC readers over the synthetic stream: libFLAC splits and decodes streams
// of up to 24 bits per sample; wider streams are split into frames by our
// own frame reader and decoded by the wide FLAC decoder.
#include "media/decoding/packets/format.hpp"

namespace tessal_media::decoding::packets {

// The stream must start with the 42-byte synthetic FLAC header.
std::expected<std::unique_ptr<FormatReader>, LibraryError> open_flac(std::unique_ptr<BufferedStream> s,
                                                                     const std::uint8_t (&header)[42]);
std::expected<std::unique_ptr<FormatReader>, LibraryError> open_wide_flac(
    std::unique_ptr<BufferedStream> s, const std::uint8_t (&header)[42]);

// The one audio track of a FLAC stream with the given 42-byte header; its
// extra data is the STREAMINFO body.
TrackParameters flac_track(const std::uint8_t (&header)[42], std::uint32_t sample_rate,
                           unsigned channels);

// The decoder that hands out what the libFLAC reader decoded while splitting.
std::expected<std::unique_ptr<CodecDecoder>, LibraryError> make_flac_decoder(FormatReader& reader,
                                                                             bool verify);
bool is_libflac_reader(const FormatReader& reader);

}  // namespace tessal_media::decoding::packets
