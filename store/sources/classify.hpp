#pragma once
// Telling a file by its first bytes: the audio containers the decoders read,
// and, for any other file, whether it is a compressed format (MP3, AAC, MP4,
// Ogg, possibly behind ID3 tags) or not audio at all.
#include <cstdint>
#include <span>

#include "store/sources/facts.hpp"
#include "store/sources/io.hpp"

namespace tessal_store::sources::classify {

// Whether the first bytes name RIFF/RF64/BW64 WAVE, AIFF/AIFC or FLAC.
bool recognized(std::span<const std::uint8_t> head);

// Why a file whose head is not recognised is refused; always `Unsupported`,
// or the failure of a read behind an ID3 tag.
FileVerdict sniff(int fd, std::uint64_t length, const io::Head& head);

}  // namespace tessal_store::sources::classify
