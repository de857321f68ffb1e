#pragma once
// What running a child program needs from the system beyond POSIX: a pipe
// whose ends close on exec, and a way to wake when a child ends.
#include "platform/unique_fd.hpp"

#include <sys/types.h>

namespace tessal_platform {

// A pipe whose two ends are opened close-on-exec at once, so that a program
// started meanwhile by another thread never inherits them. 0, or -1 with
// errno set, as pipe(2).
int open_cloexec_pipe(int fds[2]);

// A descriptor that poll(2) finds readable once the child `pid` has ended,
// so that a wait for the child or a deadline wakes at the child's end; an
// empty one where the system offers none (poll passes over -1, and the wait
// then wakes at its next interval).
UniqueFd child_end_watch(pid_t pid);

}  // namespace tessal_platform
