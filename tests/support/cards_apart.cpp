#include "tests/support/cards_apart.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iterator>

namespace tessal_test_support {
namespace {

constexpr const char* private_folders[] = {"/Volumes", "/run/tessal-diskutil"};

bool enter_private_volumes() {
    for (const char* folder : private_folders)
        if (::mkdir(folder, 0755) != 0 && errno != EEXIST) return false;
    if (::unshare(CLONE_NEWNS) != 0) return false;
    // Without this the cards mounted here would show in every namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    std::size_t mounted = 0;
    for (const char* folder : private_folders) {
        if (::mount("tessal-test-volumes", folder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) break;
        ++mounted;
    }
    if (mounted == std::size(private_folders)) return true;
    // Half private is worse than shared: the lock then keeps the tests apart.
    for (std::size_t i = 0; i < mounted; ++i) ::umount2(private_folders[i], MNT_DETACH);
    return false;
}

// A test that dies (an abort, an assertion that leaves a thread behind)
// leaves its cards attached, and nothing outside this namespace sees them: a
// watcher in the namespace waits for the end of the process and then has the
// stand-in take out the cards whose owner is gone.
void take_cards_out_at_the_end() {
#ifdef TESSAL_DISKUTIL_TOOL
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    const pid_t watcher = ::fork();
    if (watcher == 0) {
        ::close(ends[1]);
        char byte;
        while (::read(ends[0], &byte, 1) < 0 && errno == EINTR) {
        }
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
        ::execl(TESSAL_DISKUTIL_TOOL, TESSAL_DISKUTIL_TOOL, "reset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ends[0]);
    // The write end stays open until the process ends, which the watcher
    // reads as the end of the pipe.
#endif
}

void take_machine_lock() {
    const int fd = ::open("/run/tessal-volumes-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // Left open: the lock goes with the process.
}

}  // namespace

bool keep_cards_apart() {
    if (enter_private_volumes()) {
        take_cards_out_at_the_end();
        return true;
    }
    take_machine_lock();
    return false;
}

}  // namespace tessal_test_support
