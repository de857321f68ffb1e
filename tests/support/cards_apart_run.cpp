// tessal-cards-apart PROGRAM [ARG...]: runs a test program that attaches
// cards (the road's scripts) with its cards kept apart from other tests', and
// ends with its exit status. The program runs as a child, so that what keeps
// its cards apart (the lock, or the watcher that takes out what it leaves)
// stays with this process and not with the card servers it starts.
#include "tests/support/cards_apart.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: tessal-cards-apart PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    tessal_test_support::keep_cards_apart();
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    if (child == 0) {
        ::execv(argv[1], argv + 1);
        std::perror(argv[1]);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
