/*
 * Builds a FileIdentity from a stat result and compares identities to tell whether an open file,
 * or the path it came from, has changed. check_identity reads the descriptor's identity first,
 * then stats the path (following links). The named file must match the descriptor's identity as
 * well as the recorded one. duplicate gives a close-on-exec copy of a descriptor.
 */
#include "media/decoding/identity.hpp"

#include "platform/file_times.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace tessal_media::decoding {

namespace {

// Nanoseconds below zero before the epoch borrow one second; anything still
// outside 0..999,999,999 makes the time invalid.
std::optional<std::pair<std::int64_t, std::uint32_t>> normalised_mtime(const struct stat& st) {
    const timespec modified = tessal_platform::modified_time(st);
    std::int64_t seconds = modified.tv_sec;
    std::int64_t nanos = modified.tv_nsec;
    // Example: a time of -0.5 s reported as 0 s and -500,000,000 ns becomes -1 s and 500,000,000
    // ns.
    if (seconds <= 0 && nanos >= -999'999'999 && nanos <= -1) {
        seconds -= 1;
        nanos += 1'000'000'000;
    }
    if (nanos < 0 || nanos >= 1'000'000'000) return std::nullopt;
    return std::pair{seconds, static_cast<std::uint32_t>(nanos)};
}

std::int64_t device_of(const struct stat& st) {
    // Keeps only the low 32 bits and sign-extends them, so 0xFFFFFFFF becomes -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(st.st_dev));
}

std::expected<FileIdentity, DecodeError> identity_from(const struct stat& st) {
    // Directories and other non-regular files are Unreadable. This is why a folder put at the path
    // is reported as Unreadable, not SourceChanged.
    if (!S_ISREG(st.st_mode)) return std::unexpected(DecodeError::Unreadable);
    auto mtime = normalised_mtime(st);
    if (!mtime) return std::unexpected(DecodeError::Unreadable);
    return FileIdentity{device_of(st), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::uint64_t>(st.st_size), mtime->first, mtime->second};
}

}  // namespace

std::expected<FileIdentity, DecodeError> identity_of(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(DecodeError::Unreadable);
    return identity_from(st);
}

std::expected<void, DecodeError> check_identity(int fd, const std::optional<std::string>& path,
                                                const FileIdentity& recorded) {
    auto now = identity_of(fd);
    if (!now) return std::unexpected(now.error());
    if (*now != recorded) return std::unexpected(DecodeError::SourceChanged);
    if (!path) return {};
    struct stat st {};
    // A path that no longer resolves counts as a changed source, not an unreadable one.
    if (::stat(path->c_str(), &st) != 0) return std::unexpected(DecodeError::SourceChanged);
    auto named = identity_from(st);
    if (!named) return std::unexpected(named.error());
    // now already equals recorded here, so the named file must match both.
    if (*named != *now) return std::unexpected(DecodeError::SourceChanged);
    return {};
}

std::expected<OwnedFd, DecodeError> duplicate(int fd) {
    // Takes the lowest free number from 3 up, so the copy never lands on 0, 1 or 2.
    const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (dup < 0) return std::unexpected(DecodeError::Unreadable);
    return OwnedFd(dup);
}

}  // namespace tessal_media::decoding
