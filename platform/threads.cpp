/*
 * Starts POSIX threads with a fixed stack size and a name cut to the Linux limit, behind the
 * detached and joinable entry points and the JoinableThread handle. start builds the thread
 * attributes, moves the cut name and the body into a heap Launch, and hands its pointer to
 * pthread_create. thread_top takes that pointer back, names the thread, runs the body and swallows
 * any exception. JoinableThread pairs the thread id with a flag that join and detach clear, so
 * each thread is joined or detached at most once.
 */
#include "platform/threads.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace tessal_platform {

namespace {

// Carries the name and body across to the new thread; start owns it until pthread_create succeeds,
// and thread_top owns it after that.
struct Launch {
    std::string name;
    MoveOnlyFunction<void()> body;
};

// Taking the pointer into a unique_ptr frees the Launch however the body ends, including by a
// caught exception.
void* thread_top(void* arg) {
    std::unique_ptr<Launch> launch(static_cast<Launch*>(arg));
    // A name is only a help for debugging: its failure is ignored.
    name_this_thread(launch->name.c_str());
    try {
        launch->body();
    } catch (...) {
        // Nothing may escape a thread: that would end the whole process.
    }
    return nullptr;
}

std::expected<pthread_t, SysError> start(std::string_view name,
                                         MoveOnlyFunction<void()> body, bool detached) {
    pthread_attr_t attr;
    if (const int err = pthread_attr_init(&attr); err != 0) return std::unexpected(SysError{err});
    // Destroys the attributes on every return after a successful init, failures included; a thread
    // that was already created is unaffected by their destruction.
    struct AttrGuard {
        pthread_attr_t* attr;
        ~AttrGuard() { pthread_attr_destroy(attr); }
    } guard{&attr};
    if (const int err = pthread_attr_setstacksize(&attr, thread_stack_bytes); err != 0)
        return std::unexpected(SysError{err});
    if (const int err = pthread_attr_setdetachstate(
            &attr, detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
        err != 0)
        return std::unexpected(SysError{err});

    // The name is copied into an owned string because the caller's view need not outlive the
    // start, and c_str then gives the terminated form that naming needs.
    auto launch = std::make_unique<Launch>(Launch{std::string(thread_name_for(name)), std::move(body)});
    pthread_t id{};
    // If creation fails, launch still owns the Launch and frees it on return, so the body is
    // destroyed without running.
    if (const int err = pthread_create(&id, &attr, thread_top, launch.get()); err != 0)
        return std::unexpected(SysError{err});
    launch.release();  // now owned by the thread
    return id;
}

}  // namespace

std::string_view thread_name_for(std::string_view name) {
    // Cuts by bytes: "tessal-reel-export-17" (21 bytes) gives "tessal-reel-exp", and names of 15
    // bytes or fewer come back whole.
    return name.substr(0, std::min(name.size(), thread_name_max_bytes));
}

std::expected<void, SysError> start_detached(std::string_view name,
                                             MoveOnlyFunction<void()> body) {
    auto id = start(name, std::move(body), true);
    if (!id) return std::unexpected(id.error());
    return {};
}

std::expected<JoinableThread, SysError> start_joinable(std::string_view name,
                                                       MoveOnlyFunction<void()> body) {
    auto id = start(name, std::move(body), false);
    if (!id) return std::unexpected(id.error());
    return JoinableThread(*id);
}

// Destroying an unjoined handle never waits: the thread is detached and keeps running.
JoinableThread::~JoinableThread() { detach(); }

// The source stops being joinable, so only one of the two handles can later detach or join the
// thread.
JoinableThread::JoinableThread(JoinableThread&& other) noexcept
    : id_(other.id_), joinable_(std::exchange(other.joinable_, false)) {}

JoinableThread& JoinableThread::operator=(JoinableThread&& other) noexcept {
    if (this != &other) {
        // Any thread this handle still held is detached before it takes over the other's.
        detach();
        id_ = other.id_;
        joinable_ = std::exchange(other.joinable_, false);
    }
    return *this;
}

void JoinableThread::join() {
    if (!joinable_) return;
    // The flag is cleared afterwards, so a second join returns at once; the result of pthread_join
    // is not checked.
    pthread_join(id_, nullptr);
    joinable_ = false;
}

void JoinableThread::detach() {
    if (!joinable_) return;
    pthread_detach(id_);
    joinable_ = false;
}

}  // namespace tessal_platform
