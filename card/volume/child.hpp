#pragma once
// One run of a tool as a child process under hard bounds, so that a hanging
// or chattering tool can never hold its caller forever or fill its memory:
// the child gets an empty environment and the null device as its input; a
// thread of its own reads its standard output up to a limit; its error output
// is drained while it runs and kept up to a limit; and at the deadline it is
// killed and reaped. Both pipes are read within the deadline: a process the
// tool left behind holding them open cannot make the run wait longer.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tessal_card::volume::child {

struct Bounds {
    std::size_t output_limit = 0;  // standard output kept: up to one byte more, to tell that it printed too much
    std::size_t error_limit = 0;   // the first bytes of error output kept
    std::chrono::milliseconds deadline{0};  // counted from the start of the output reader
    std::chrono::milliseconds poll{10};     // the longest wait between two looks at the child
};

struct Ended {
    int status = 0;       // as waitpid gives it
    std::string output;   // at most output_limit + 1 bytes
    std::string errors;   // at most error_limit bytes
};

struct Failure {
    enum class Kind : std::uint8_t {
        Start,    // the child or its reader could not be started
        Wait,     // waiting for the child failed; it was killed and reaped
        Timeout,  // the child, or what it left holding its output, outlived the deadline
    };
    Kind kind;
    std::string message;  // Start and Wait: the system error's text
};

// Runs `program` with `args` (argument 0 is the program's path).
std::expected<Ended, Failure> run(const std::string& program, const std::vector<std::string>& args,
                                  const Bounds& bounds);

namespace detail {
// The call that looks at the child while it runs; tests put in one that fails.
using WaitCall = pid_t (*)(pid_t pid, int* status, int options);
extern WaitCall wait_call;
}  // namespace detail

}  // namespace tessal_card::volume::child
