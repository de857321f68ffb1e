#pragma once
// The SHA-256 of a source file's bytes, computed step by step through a
// descriptor of its own, checking before and after every step that the file
// is still the file that was opened.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "media/decoding/error.hpp"
#include "media/decoding/identity.hpp"
#include "media/decoding/owned_fd.hpp"
#include "platform/sha256.hpp"

namespace tessal_media::decoding {

class SourceDigest {
public:
    // The most bytes one step hashes.
    static constexpr std::uint64_t step_bytes = 1'048'576;

    // Hashes through a close-on-exec duplicate of `fd` (failure: Unreadable).
    static std::expected<SourceDigest, DecodeError> create(int fd, std::optional<std::string> path,
                                                           const FileIdentity& identity);

    // The identity check: the own descriptor, then the path when there is one.
    std::expected<void, DecodeError> verify() const;

    // One step: hashes up to step_bytes more. The digest (64 lowercase hex
    // digits) once the whole file is hashed; absent while bytes remain.
    std::expected<std::optional<std::string>, DecodeError> advance();

    std::uint64_t position() const { return position_; }
    const FileIdentity& identity() const { return identity_; }

private:
    SourceDigest(OwnedFd file, std::optional<std::string> path, const FileIdentity& identity)
        : path_(std::move(path)), identity_(identity), file_(std::move(file)) {}

    std::optional<std::string> path_;
    std::optional<std::string> digest_;
    FileIdentity identity_;
    std::uint64_t position_ = 0;
    tessal_platform::Sha256Hasher hasher_;
    OwnedFd file_;
};

}  // namespace tessal_media::decoding
