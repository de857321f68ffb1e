// Linked into every test program that attaches cards or lists /Volumes. CTest's
// resource lock keeps such tests apart within one run; this lock keeps them
// apart across runs too (several checkouts testing on one machine), because
// /Volumes and the disk-tool stand-in's state are the machine's, not the run's.
// Taken before main, held until the process ends; closing the descriptor at
// exit releases it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace {

int take_machine_lock() {
    const int fd = ::open("/run/tessal-volumes-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    return fd;
}

[[maybe_unused]] const int machine_lock = take_machine_lock();

}  // namespace
