#include "platform/unique_fd.hpp"

#include <unistd.h>

namespace tessal_platform {

void UniqueFd::reset() {
    if (fd_ >= 0) {
        // Never retry close on EINTR on Linux: the descriptor is already freed.
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace tessal_platform
