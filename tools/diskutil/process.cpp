#include "tools/diskutil/process.hpp"

#include "platform/files.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessal_diskutil {

namespace {

// The state letter and start time from /proc/PID/stat.
std::optional<std::pair<char, unsigned long long>> stat_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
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

}  // namespace

std::optional<ProcessId> identify(pid_t pid) {
    auto stat = stat_of(pid);
    if (!stat || stat->first == 'Z' || stat->first == 'X') return std::nullopt;
    return ProcessId{pid, stat->second};
}

bool alive(const ProcessId& process) {
    if (process.pid <= 0) return false;
    auto now = identify(process.pid);
    return now && now->start == process.start;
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

std::vector<pid_t> processes_with_argument(const std::string& program, const std::string& argument) {
    std::vector<pid_t> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string arg;
        if (!std::getline(in, arg, '\0') || arg != program) continue;
        while (std::getline(in, arg, '\0')) {
            if (arg == argument) {
                out.push_back(static_cast<pid_t>(std::stol(name)));
                break;
            }
        }
    }
    return out;
}

std::optional<pid_t> spawn_detached(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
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
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) return std::nullopt;
    return pid;
}

}  // namespace tessal_diskutil
