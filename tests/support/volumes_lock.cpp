// Linked into every test program that attaches cards or lists /Volumes. CTest's
// resource lock keeps such tests apart within one run; this lock keeps them
// apart across runs too (several checkouts testing on one machine), because
// /Volumes and the disk-tool stand-in's state are the machine's, not the run's.
// Taken before main, held until the process ends; closing the descriptor at
// exit releases it. Listing the tests (CTest does so before every run) touches
// no card, so it does not wait for the lock.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool only_listing_tests() {
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string args{std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>()};
    return args.find("--gtest_list_tests") != std::string::npos;
}

int take_machine_lock() {
    if (only_listing_tests()) return -1;
    const int fd = ::open("/run/tessal-volumes-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    return fd;
}

[[maybe_unused]] const int machine_lock = take_machine_lock();

}  // namespace
