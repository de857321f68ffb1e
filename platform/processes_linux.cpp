/*
 * pipe2 sets close-on-exec in the same call that makes the pipe. pidfd_open gives a descriptor
 * that polls readable once the child exits.
 */
#include "platform/processes.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessal_platform {

int open_cloexec_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC); }

UniqueFd child_end_watch(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

}  // namespace tessal_platform
