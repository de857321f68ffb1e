/*
 * Supplies the out-of-line parts of the job registry: the random start of a registry's numbers,
 * the saturating and clamping progress arithmetic behind Counter, the succession of job numbers
 * that skips zero, and the default detached-thread launcher.
 */
#include "host/protocol/jobs.hpp"

#include "platform/random.hpp"
#include "platform/threads.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include <unistd.h>

namespace tessal_host::protocol::jobs {

std::uint32_t process_start() {
    std::uint64_t seed;
    if (auto random = tessal_platform::random_u64()) {
        seed = *random;
    } else {
        // The random source does not fail once the system is up; should it, distinct
        // registries and runs still start apart.
        seed = static_cast<std::uint64_t>(
                   std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<std::uint64_t>(::getpid()) << 32);
    }
    // Keeping the low 31 bits gives 0 to 2147483647, and 0 becomes 1; the first job number, start
    // plus one, is therefore never 0 and at most 2147483648.
    const auto start = static_cast<std::uint32_t>(seed & 0x7fff'ffffu);
    return start == 0 ? 1 : start;
}

namespace detail {

void add(Running& running, std::uint32_t n) {
    // room is how far done can grow without overflow: done = max - 2 and n = 5 gives room 2, so
    // done becomes max instead of wrapping to 2.
    const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - running.done;
    running.done = n > room ? std::numeric_limits<std::uint32_t>::max() : running.done + n;
}

void reach(Running& running, std::uint32_t n) {
    // Only the target is capped by total: done 20 of 40 with n 50 becomes 40, and with n 10 stays
    // 20.
    running.done = std::max(running.done, std::min(n, running.total));
}

void set_total(Running& running, std::uint32_t n) {
    running.total = n;
    running.done = std::min(running.done, n);
}

std::uint32_t next_number(std::uint32_t last) {
    // Unsigned overflow is defined, so max + 1 is 0, which is turned into 1.
    const std::uint32_t next = last + 1;  // wraps at the largest u32
    return next == 0 ? 1 : next;
}

bool launch_detached(std::string_view name, tessal_platform::MoveOnlyFunction<void()> body) {
    return tessal_platform::start_detached(name, std::move(body)).has_value();
}

}  // namespace detail

}  // namespace tessal_host::protocol::jobs
