#pragma once
// What advisory locks others hold on a file, learned without taking a lock.
#include "platform/sys_error.hpp"

#include <expected>

namespace tessal_platform {

// Whether an exclusive whole-file advisory lock (flock) is held on the file
// open at `fd`, through any open file of any process, this one included. It
// takes no lock of its own, so it never stands in the way of someone taking
// one at that moment. A lock taken or dropped while it looks may or may not
// be seen; a lock of a process the system hides from this one (in another
// pid namespace) is not seen; waiters for a lock are not holders.
std::expected<bool, SysError> exclusive_lock_held(int fd);

}  // namespace tessal_platform
