#pragma once
// Read-back verification: a reel file is trusted only once the bytes on the
// device have been proved to be exactly the file that was meant to be written.
#include <cstdint>
#include <expected>
#include <vector>

#include "morphagene/inspect/report.hpp"
#include "morphagene/inspect/source.hpp"
#include "morphagene/write/error.hpp"
#include "morphagene/write/markers.hpp"
#include "morphagene/write/writer.hpp"
#include "platform/sha256.hpp"

namespace tessal_morphagene::write::verify {

using error::Disagreement;
using error::VerifyFailure;

struct VerifiedReel {
    tessal_platform::Sha256Bytes file_sha256{};
    tessal_platform::Sha256Bytes pcm_sha256{};
    std::uint64_t bytes = 0;
};

// Proves the reopened file against the markers it was written from and the
// facts its writer gave. Only reads; the samples are read once.
std::expected<VerifiedReel, VerifyFailure> verify_written(inspect::source::Source& source,
                                                          const markers::ReelMarkers& markers,
                                                          const writer::WrittenReel& written);

// The first way an inspection disagrees with the reel it should show.
std::expected<void, Disagreement> readback(const inspect::report::Inspection& inspection,
                                           const markers::ReelMarkers& markers);

// Exactly `length` bytes at `offset`.
std::expected<std::vector<std::uint8_t>, VerifyFailure> read(inspect::source::Source& source, std::uint64_t offset,
                                                             std::uint64_t length);

}  // namespace tessal_morphagene::write::verify
