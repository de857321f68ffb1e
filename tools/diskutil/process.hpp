#pragma once
// Processes as the stand-in keeps track of them: a pid together with its
// start time, so that a recorded process is never confused with a later one
// that got the same pid.
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tessal_diskutil {

struct ProcessId {
    pid_t pid = 0;
    unsigned long long start = 0;  // clock ticks after boot
    bool operator==(const ProcessId&) const = default;
};

// The identity of a running process; none when it has gone or is a zombie.
std::optional<ProcessId> identify(pid_t pid);
bool alive(const ProcessId& process);
// SIGKILL, only when the process is still the recorded one.
void kill_process(const ProcessId& process);
// Waits until the process has ended (or is a zombie), at most `ms`
// milliseconds; true when it ended.
bool wait_gone(const ProcessId& process, int ms);

// The pids of the processes running `program` with `argument` among their
// arguments, both compared exactly.
std::vector<pid_t> processes_with_argument(const std::string& program, const std::string& argument);

// Starts a program in a session of its own, its three streams on /dev/null
// and an empty environment; the pid, or none.
std::optional<pid_t> spawn_detached(const std::vector<std::string>& argv);

void sleep_ms(int ms);

}  // namespace tessal_diskutil
