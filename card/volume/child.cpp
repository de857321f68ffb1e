#include "card/volume/child.hpp"

#include "platform/os_error.hpp"
#include "platform/processes.hpp"
#include "platform/threads.hpp"
#include "platform/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessal_card::volume::child {

namespace detail {
WaitCall wait_call = ::waitpid;
}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;
using tessal_platform::UniqueFd;

// What the reader thread hands back. Shared, so that a reader that is given
// up on can still finish with it.
struct Drained {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::string bytes;
};

void read_output(int fd, std::size_t limit, const std::shared_ptr<Drained>& drained) {
    UniqueFd owned(fd);
    std::string bytes;
    std::string buf(65536, '\0');
    while (bytes.size() < limit) {
        const ssize_t n = ::read(fd, buf.data(), std::min(buf.size(), limit - bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end, or a failed read: what was read is kept
        bytes.append(buf.data(), static_cast<std::size_t>(n));
    }
    owned.reset();
    std::lock_guard lock(drained->mutex);
    drained->bytes = std::move(bytes);
    drained->done = true;
    drained->finished.notify_all();
}

// Reads what the error pipe holds now, keeping the first `limit` bytes and
// dropping the rest, so that a tool that writes much there is not blocked.
// False once the pipe has ended.
bool drain_errors(int fd, std::size_t limit, std::string& kept) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            const std::size_t room = limit - std::min(limit, kept.size());
            kept.append(buf, std::min(room, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);  // more may come; else the end
    }
}

std::string os_text(int err) { return tessal_platform::os_error_text(err); }

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);  // a failure to send is ignored: the wait below still reaps
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

Failure start_failure(int err) { return {Failure::Kind::Start, os_text(err)}; }

}  // namespace

std::expected<Ended, Failure> run(const std::string& program, const std::vector<std::string>& args,
                                  const Bounds& bounds) {
    int out[2], err[2];
    if (tessal_platform::open_cloexec_pipe(out) != 0) return std::unexpected(start_failure(errno));
    UniqueFd out_read(out[0]), out_write(out[1]);
    if (tessal_platform::open_cloexec_pipe(err) != 0) return std::unexpected(start_failure(errno));
    UniqueFd err_read(err[0]), err_write(err[1]);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
    // The child starts with default signal handling whatever this thread blocks.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> words;
    words.reserve(args.size() + 1);
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    char* no_environment[] = {nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), no_environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    out_write.reset();
    err_write.reset();
    if (spawned != 0) return std::unexpected(start_failure(spawned));

    auto drained = std::make_shared<Drained>();
    const int out_fd = out_read.release();
    const std::size_t read_limit = bounds.output_limit + 1;
    // Detached from the start: the caller never joins it, it only waits for
    // its result, and only until the deadline.
    auto reader = tessal_platform::start_detached(
        "", [out_fd, read_limit, drained] { read_output(out_fd, read_limit, drained); });
    if (!reader) {
        ::close(out_fd);
        kill_and_reap(pid);
        return std::unexpected(Failure{Failure::Kind::Start, reader.error().text()});
    }

    const auto deadline = Clock::now() + bounds.deadline;
    ::fcntl(err_read.get(), F_SETFL, ::fcntl(err_read.get(), F_GETFL) | O_NONBLOCK);
    // Readable once the child has ended, so that a poll wakes at its end and
    // not only at the next interval; without it the polls just sleep.
    const UniqueFd ended = tessal_platform::child_end_watch(pid);
    Ended result;
    bool errors_open = true;
    for (;;) {
        const pid_t waited = detail::wait_call(pid, &result.status, WNOHANG);
        if (waited < 0) {
            if (errno == EINTR) continue;
            // The child is neither left running nor left unreaped.
            const int failed = errno;
            kill_and_reap(pid);
            return std::unexpected(Failure{Failure::Kind::Wait, os_text(failed)});
        }
        if (waited == pid) break;
        if (Clock::now() >= deadline) {
            kill_and_reap(pid);
            return std::unexpected(Failure{Failure::Kind::Timeout, {}});
        }
        if (errors_open) errors_open = drain_errors(err_read.get(), bounds.error_limit, result.errors);
        // Wait one poll interval at most, waking early when the child ends or
        // writes error output.
        pollfd p[2] = {{ended.get(), POLLIN, 0}, {errors_open ? err_read.get() : -1, POLLIN, 0}};
        ::poll(p, 2, static_cast<int>(bounds.poll.count()));
    }
    // What the child wrote before it ended; a process it left behind holding
    // the pipe is not waited for.
    if (errors_open) drain_errors(err_read.get(), bounds.error_limit, result.errors);

    // The child has ended, but its output may still be held open by a process
    // it left behind, so the reader is waited for only until the deadline.
    std::unique_lock lock(drained->mutex);
    if (!drained->finished.wait_until(lock, deadline, [&] { return drained->done; }))
        return std::unexpected(Failure{Failure::Kind::Timeout, {}});
    result.output = std::move(drained->bytes);
    return result;
}

}  // namespace tessal_card::volume::child
