/*
 * Runs a program by absolute path with posix_spawn, no shell, an empty environment and stdin from
 * /dev/null. It reads the program's stdout and stderr through two pipes until both close, then
 * reaps the child and reports its status.
 */
#pragma once
// Programs that tests run to make their fixtures (mkfs, mount, the disk-tool
// stand-in), without a shell and with an empty environment.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tessal_platform::testing {

struct ProgramRun {
    int status = -1;  // the exit status, or 128 + the signal
    std::string out;
    std::string err;
};

// Runs a program (an absolute path) without a shell and collects its output.
inline ProgramRun run_program(const std::vector<std::string>& argv) {
    ProgramRun run;
    // Close-on-exec pipes, so the child keeps only the copies duplicated onto descriptors 1 and 2.
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    char* no_environment[] = {nullptr};
    pid_t pid = 0;
    // args[0] must be a path, since posix_spawn does not search PATH.
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), no_environment);
    // The parent then closes its write ends, so each pipe reads end-of-file once the child has
    // exited; otherwise the loop below would wait forever.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        run.err = "cannot run " + argv[0];
        return run;
    }
    // Polling both pipes keeps a child that fills one pipe from stalling while the parent waits on
    // the other.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_count = 2;
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed pipe is marked -1, which poll ignores.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[8192];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by signal 9 reports 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace tessal_platform::testing
