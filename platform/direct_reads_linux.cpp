/*
 * Sets or clears O_DIRECT through `fcntl`. Flags are written only when the bit must change, so a
 * descriptor already in the wanted state counts as success.
 */
#include "platform/direct_reads.hpp"

#include <fcntl.h>

namespace tessal_platform {

bool start_direct_reads(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ((flags & O_DIRECT) != 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0);
}

bool stop_direct_reads(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ((flags & O_DIRECT) == 0 || ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0);
}

}  // namespace tessal_platform
