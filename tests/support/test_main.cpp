// The test programs end as the host does. A job thread that a test started,
// detached as the host's job threads are, may still be working when the last
// test returns; an ordinary exit would then destroy the statics it uses under
// it (OpenSSL frees its tables at exit while a digest is being computed).
#include <gtest/gtest.h>

#include <cstdio>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // Skipped by _exit, so made here; it fails the process if anything leaked.
    __lsan_do_leak_check();
#endif
    // _exit rather than std::_Exit: ThreadSanitizer sees _exit and still fails
    // a program whose threads raced.
    _exit(status);
}
