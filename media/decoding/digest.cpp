/*
 * Hashes a source file in bounded steps while checking that it is still the file identified at
 * creation. create duplicates the descriptor so the digest holds its own. Each advance verifies
 * the identity, hashes up to step_bytes more from position_, and verifies again. Once position_
 * reaches the identified size, it finishes the hash into hex. After that, advance returns the
 * stored digest after each identity check.
 */
#include "media/decoding/digest.hpp"

#include <cerrno>
#include <limits>
#include <unistd.h>
#include <vector>

namespace tessal_media::decoding {

namespace {
constexpr std::uint64_t read_block = 65'536;
}

std::expected<SourceDigest, DecodeError> SourceDigest::create(int fd, std::optional<std::string> path,
                                                              const FileIdentity& identity) {
    auto dup = duplicate(fd);
    if (!dup) return std::unexpected(dup.error());
    return SourceDigest(std::move(*dup), std::move(path), identity);
}

std::expected<void, DecodeError> SourceDigest::verify() const {
    return check_identity(file_.get(), path_, identity_);
}

std::expected<std::optional<std::string>, DecodeError> SourceDigest::advance() {
    if (auto ok = verify(); !ok) return std::unexpected(ok.error());
    if (digest_) return digest_;

    // A step never reads past the size recorded in the identity, and the buffer holds at most one
    // read_block.
    const std::uint64_t stop = std::min(identity_.size, position_ + step_bytes);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(read_block, stop - position_)));
    while (position_ < stop) {
        const std::uint64_t want = std::min(read_block, stop - position_);
        std::uint64_t got = 0;
        // pread may return fewer bytes than asked, so this loop reads until the block is full and
        // retries on EINTR. A zero-byte read before the recorded size counts as truncation.
        while (got < want) {
            std::uint64_t at;
            // The offset must fit in off_t for pread, so a position past that gives a Limit error
            // rather than a wrapped offset.
            if (__builtin_add_overflow(position_, got, &at) ||
                at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
                return std::unexpected(DecodeError::Limit);
            const ssize_t r = ::pread(file_.get(), buffer.data() + got,
                                      static_cast<std::size_t>(want - got), static_cast<off_t>(at));
            if (r < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(DecodeError::Unreadable);
            }
            if (r == 0) return std::unexpected(DecodeError::Truncated);
            got += static_cast<std::uint64_t>(r);
        }
        hasher_.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(want)));
        position_ += want;
    }

    // The identity is checked again after reading, so a file that changed during the step gives an
    // error instead of progress.
    if (auto ok = verify(); !ok) return std::unexpected(ok.error());
    if (position_ == identity_.size) {
        const auto bytes = hasher_.finish();
        digest_ = tessal_platform::to_hex(bytes);
        return digest_;
    }
    // No digest until the whole recorded size is hashed, so the caller must call advance again.
    return std::nullopt;
}

}  // namespace tessal_media::decoding
