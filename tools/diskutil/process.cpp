#include "tools/diskutil/process.hpp"

#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessal_diskutil {

namespace {

// The state letter and start time from a stat file of /proc: a process's
// (/proc/PID/stat) or one of its threads' (/proc/PID/task/TID/stat).
std::optional<std::pair<char, unsigned long long>> stat_at(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    const std::size_t close = text.rfind(')');  // the name may hold anything, even ")"
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    char state = 0;
    rest >> state;
    std::string field;
    for (int i = 4; i < 22; ++i) rest >> field;  // fields 4 .. 21
    unsigned long long start = 0;
    if (!(rest >> start)) return std::nullopt;
    return std::pair{state, start};
}

std::optional<std::pair<char, unsigned long long>> stat_of(pid_t pid) {
    return stat_at("/proc/" + std::to_string(pid) + "/stat");
}

bool ended(char state) { return state == 'Z' || state == 'X'; }

// Whether a thread of the process has not ended yet.
bool a_thread_runs(pid_t pid) {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const auto stat = stat_at(task.path() / "stat");
        if (stat && !ended(stat->first)) return true;
    }
    return false;
}

}  // namespace

std::optional<ProcessId> identify(pid_t pid) {
    auto stat = stat_of(pid);
    if (!stat || ended(stat->first)) return std::nullopt;
    return ProcessId{pid, stat->second};
}

bool alive(const ProcessId& process) {
    if (process.pid <= 0) return false;
    auto stat = stat_of(process.pid);
    if (!stat || stat->second != process.start) return false;
    // A first thread that ends before the others shows as a zombie while they
    // still run, and the process lets go of its descriptors (a card server's
    // device among them) only with its last thread.
    return !ended(stat->first) || a_thread_runs(process.pid);
}

void kill_process(const ProcessId& process) {
    if (alive(process)) ::kill(process.pid, SIGKILL);
}

void sleep_ms(int ms) {
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool wait_gone(const ProcessId& process, int ms) {
    for (int waited = 0;; waited += 10) {
        // Our own child is reaped here; anyone else's by its parent.
        ::waitpid(process.pid, nullptr, WNOHANG);
        if (!alive(process)) return true;
        if (waited >= ms) return false;
        sleep_ms(10);
    }
}

std::vector<pid_t> processes_with_arguments(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<pid_t> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string arg;
        if (!std::getline(in, arg, '\0') || arg != program) continue;
        // Each wanted word is marked once found, so that a word the command
        // line holds twice cannot stand in for a missing one.
        std::vector<bool> found(arguments.size(), false);
        while (std::getline(in, arg, '\0'))
            for (std::size_t i = 0; i < arguments.size(); ++i) found[i] = found[i] || arguments[i] == arg;
        if (std::ranges::all_of(found, std::identity{})) out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

namespace {

// What every child gets: the given file actions plus no descriptor above 2,
// default signals, no blocked signal, an empty environment.
std::optional<pid_t> spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t& actions, short flags) {
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // close_range in the child
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    char* no_environment[] = {nullptr};
    pid_t pid = 0;
    const int err = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), no_environment);
    posix_spawnattr_destroy(&attr);
    if (err != 0) return std::nullopt;
    return pid;
}

}  // namespace

std::optional<pid_t> spawn_detached(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    auto pid = spawn(argv, actions, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::optional<Finished> run_to_end(const std::vector<std::string>& argv, int ms, std::size_t limit) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    tessal_platform::UniqueFd read_end(pipe_fds[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    auto pid = spawn(argv, actions, 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (!pid) return std::nullopt;

    Finished finished;
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    auto elapsed_ms = [&] {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    };
    for (;;) {
        const long left = ms - elapsed_ms();
        if (left <= 0) {
            finished.in_time = false;
            ::kill(*pid, SIGKILL);
            break;
        }
        pollfd p{read_end.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) {
            ::kill(*pid, SIGKILL);
            break;
        }
        if (ready <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // every writer has gone
        const std::size_t room = limit - std::min(limit, finished.output.size());
        finished.output.append(buf, std::min(room, static_cast<std::size_t>(n)));
    }
    int status = 0;
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return finished;
}

}  // namespace tessal_diskutil
