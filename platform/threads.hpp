#pragma once
// Threads as the host starts them: a 2 MiB stack, a name of at most 15 bytes
// (the Linux limit; longer names keep their first 15 bytes), and a body whose
// every escaping exception is caught at the thread's top.
#include "platform/move_only_function.hpp"
#include "platform/sys_error.hpp"

#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>

#include <pthread.h>

namespace tessal_platform {

inline constexpr std::size_t thread_stack_bytes = 2 * 1024 * 1024;
inline constexpr std::size_t thread_name_max_bytes = 15;

// The name a thread is given: the first 15 bytes of `name`.
std::string_view thread_name_for(std::string_view name);

// Names the calling thread, for debuggers and process listings; a failure
// is ignored.
void name_this_thread(const char* name);

// Starts a detached thread running `body`. Failing to name the thread never
// fails the start; failing to create it does.
std::expected<void, SysError> start_detached(std::string_view name,
                                             MoveOnlyFunction<void()> body);

// A thread that its owner may wait for. If the owner never joins it, it is
// detached when the handle goes.
class JoinableThread {
public:
    JoinableThread() = default;
    ~JoinableThread();
    JoinableThread(JoinableThread&& other) noexcept;
    JoinableThread& operator=(JoinableThread&& other) noexcept;
    JoinableThread(const JoinableThread&) = delete;
    JoinableThread& operator=(const JoinableThread&) = delete;

    bool joinable() const { return joinable_; }
    // Waits for the thread to end.
    void join();

private:
    friend std::expected<JoinableThread, SysError> start_joinable(
        std::string_view, MoveOnlyFunction<void()>);
    explicit JoinableThread(pthread_t id) : id_(id), joinable_(true) {}
    void detach();

    pthread_t id_{};
    bool joinable_ = false;
};

std::expected<JoinableThread, SysError> start_joinable(std::string_view name,
                                                       MoveOnlyFunction<void()> body);

}  // namespace tessal_platform
