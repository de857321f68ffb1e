#pragma once
// The identity of an open source file, and the check that a file (and the
// path it was opened by) is still the file that was opened.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "media/decoding/error.hpp"
#include "media/decoding/owned_fd.hpp"

namespace tessal_media::decoding {

struct FileIdentity {
    std::int64_t device = 0;  // the 32-bit device number, sign-extended
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::uint32_t modified_nanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of an open descriptor. A failed status read, a file that is not
// a regular file, or a modification time that cannot be normalised: Unreadable.
std::expected<FileIdentity, DecodeError> identity_of(int fd);

// The descriptor must still show `recorded` (else SourceChanged); with a path,
// the path must still name that same file, following symbolic links.
std::expected<void, DecodeError> check_identity(int fd, const std::optional<std::string>& path,
                                                const FileIdentity& recorded);

// A close-on-exec duplicate numbered 3 or above; failure is Unreadable.
std::expected<OwnedFd, DecodeError> duplicate(int fd);

}  // namespace tessal_media::decoding
