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
// Whether the recorded process has a thread that has not ended.
bool alive(const ProcessId& process);
// SIGKILL, only when the process is still the recorded one.
void kill_process(const ProcessId& process);
// Waits until every thread of the process has ended (it may be left a
// zombie), at most `ms` milliseconds; true when it ended.
bool wait_gone(const ProcessId& process, int ms);

// The pids of the processes running `program` with every one of `arguments`
// among their arguments, all compared exactly.
std::vector<pid_t> processes_with_arguments(const std::string& program, const std::vector<std::string>& arguments);

// Every program the stand-in starts gets an empty environment and no
// descriptor of ours above 2: whoever ran the stand-in may hold a lock or a
// pipe on one, and a server that kept it would hold it for as long as the
// card stays attached.

// Starts a program in a session of its own, its three streams on /dev/null;
// the pid, or none.
std::optional<pid_t> spawn_detached(const std::vector<std::string>& argv);

struct Finished {
    int status = -1;     // the exit status, or 128 + the signal
    bool in_time = true; // false when it was killed at the deadline
    std::string output;  // standard output and error, at most the limit
};

// Runs a program to its end, its input on /dev/null and both its output
// streams into one pipe; killed after `ms` milliseconds. None when it could
// not be started.
std::optional<Finished> run_to_end(const std::vector<std::string>& argv, int ms, std::size_t limit);

void sleep_ms(int ms);

}  // namespace tessal_diskutil
