/*
 * Performs each bounded read in order: a range check against the stated length, a charge against
 * the budget, then a seek and a loop of reads until all n bytes arrive.
 */
#include "media/inspection/reader.hpp"

#include <cerrno>
#include <unistd.h>

namespace tessal_media::inspection {

std::expected<void, InspectionError> Reader::read_into(std::uint64_t offset, std::uint8_t* out,
                                                       std::size_t n) {
    // Neither comparison can overflow. A read out of range is Truncated and costs no budget.
    if (offset > length_ || n > length_ - offset) return std::unexpected(InspectionError::Truncated);
    if (budget_ < n) return std::unexpected(InspectionError::Limit);
    // Charged before reading, so a read that then fails has still spent its bytes.
    budget_ -= n;
    if (offset > static_cast<std::uint64_t>(INT64_MAX) ||
        ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
        return std::unexpected(InspectionError::Unreadable);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd_, out + got, n - got);
        if (r < 0) {
            // An interrupted read is retried rather than failed.
            if (errno == EINTR) continue;
            return std::unexpected(InspectionError::Unreadable);
        }
        // End of file before n bytes means the file is shorter than the length it was given.
        if (r == 0) return std::unexpected(InspectionError::Truncated);
        got += static_cast<std::size_t>(r);
    }
    return {};
}

}  // namespace tessal_media::inspection
