#pragma once
// A file descriptor owned by one object and closed with it.
#include "platform/unique_fd.hpp"

namespace tessal_media::decoding {

using OwnedFd = tessal_platform::UniqueFd;

}  // namespace tessal_media::decoding
