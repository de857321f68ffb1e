/*
 * Dispatches an inspection by the file's first four bytes to the WAVE, AIFF or FLAC reader, and
 * names each error kind. The Reader carries the length and the remaining budget. The RIFF and FORM
 * readers read again from offset 0, so for them the magic counts against the budget twice.
 */
#include "media/inspection.hpp"

#include <cstring>

#include "media/inspection/containers.hpp"

namespace tessal_media::inspection {

std::string_view text(InspectionError error) {
    switch (error) {
    case InspectionError::Unsupported: return "Unsupported";
    case InspectionError::Malformed: return "Malformed";
    case InspectionError::Truncated: return "Truncated";
    case InspectionError::Limit: return "Limit";
    case InspectionError::Unreadable: return "Unreadable";
    }
    // Reached only for a value outside the listed enumerators.
    return "Unreadable";
}

std::expected<AudioProperties, InspectionError> read_properties(Reader& reader) {
    auto magic = reader.read<4>(0);
    if (!magic) return std::unexpected(magic.error());
    if (std::memcmp(magic->data(), "RIFF", 4) == 0) return containers::read_wave(reader);
    if (std::memcmp(magic->data(), "FORM", 4) == 0) return containers::read_aiff(reader);
    if (std::memcmp(magic->data(), "fLaC", 4) == 0) return containers::read_flac(reader);
    // Unknown magic is Unsupported; a file shorter than four bytes has already failed the read
    // above with Truncated.
    return std::unexpected(InspectionError::Unsupported);
}

std::expected<AudioProperties, InspectionError> read_properties(int fd, std::uint64_t length,
                                                                std::uint64_t budget) {
    // Each call builds a fresh Reader, so the budget applies to one inspection.
    Reader reader(fd, length, budget);
    return read_properties(reader);
}

}  // namespace tessal_media::inspection
