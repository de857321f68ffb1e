#pragma once
// The registry behind every kind of background job: job numbers, one job at a
// time, a named thread per job, progress, cancel, commit, and keeping the 8
// most recently ended jobs for their status reads. The domains own the work,
// its outcome type T and their wire answers.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "platform/move_only_function.hpp"

namespace tessal_host::protocol::jobs {

// A job whose work is still going: progress so far, progress at the end, and
// whether it passed the point after which it may not be cancelled.
struct Running {
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    bool committed = false;
    bool operator==(const Running&) const = default;
};

// The work ended with an outcome (or, when it ended abnormally, the kind's
// failed value).
template <class T>
struct Finished {
    T outcome;
    bool operator==(const Finished&) const = default;
};

// The work stopped because it was cancelled. The work also returns this.
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};

template <class T>
using State = std::variant<Running, Finished<T>, Cancelled>;

// What a job's work gives back: its outcome, or that it was cancelled.
template <class T>
using WorkEnd = std::variant<T, Cancelled>;

// Why a start started nothing.
enum class StartRefusal {
    Busy,          // a job of this registry is running
    ThreadFailed,  // the operating system could not start the thread
};

// How a job's work reports progress. Every call acts only while the job runs.
class Counter {
public:
    // done += n, saturating at the largest u32.
    virtual void add(std::uint32_t n) = 0;
    // done = max(done, min(n, total)): never back, never past total.
    virtual void reach(std::uint32_t n) = 0;
    // total = n, and done is lowered to it.
    virtual void total(std::uint32_t n) = 0;
    // Marks the point after which the job must not be abandoned. True (and
    // every later cancel refused) unless the job was already cancelled.
    virtual bool commit(const std::atomic<bool>& cancel) = 0;

protected:
    ~Counter() = default;
};

// The start of job numbers of one registry: a random value of 1 to
// 2,147,483,647 from the system's random source.
std::uint32_t process_start();

namespace detail {

void add(Running& running, std::uint32_t n);
void reach(Running& running, std::uint32_t n);
void set_total(Running& running, std::uint32_t n);
// The number after `last`: never 0.
std::uint32_t next_number(std::uint32_t last);

// Starts a detached job thread (2 MiB stack, the given name); false when the
// thread could not be made.
using Launcher = bool (*)(std::string_view name, tessal_platform::MoveOnlyFunction<void()> body);
bool launch_detached(std::string_view name, tessal_platform::MoveOnlyFunction<void()> body);

// One job's state behind its own lock, shared by the registry's entry and the
// job's thread.
template <class T>
class JobCell final : public Counter {
public:
    explicit JobCell(std::uint32_t total) : state_(Running{0, total, false}) {}

    void add(std::uint32_t n) override {
        std::lock_guard lock(mutex_);
        if (auto* running = std::get_if<Running>(&state_)) detail::add(*running, n);
    }
    void reach(std::uint32_t n) override {
        std::lock_guard lock(mutex_);
        if (auto* running = std::get_if<Running>(&state_)) detail::reach(*running, n);
    }
    void total(std::uint32_t n) override {
        std::lock_guard lock(mutex_);
        if (auto* running = std::get_if<Running>(&state_)) detail::set_total(*running, n);
    }
    bool commit(const std::atomic<bool>& cancel) override {
        std::lock_guard lock(mutex_);
        auto* running = std::get_if<Running>(&state_);
        if (running == nullptr || cancel.load()) return false;
        running->committed = true;
        return true;
    }

    // Sets the flag when the job runs and has not committed; the same lock
    // as commit's orders the two.
    bool take_cancel(std::atomic<bool>& cancel) {
        std::lock_guard lock(mutex_);
        auto* running = std::get_if<Running>(&state_);
        if (running == nullptr || running->committed) return false;
        cancel.store(true);
        return true;
    }

    bool is_running() const {
        std::lock_guard lock(mutex_);
        return std::holds_alternative<Running>(state_);
    }

    State<T> read() const {
        std::lock_guard lock(mutex_);
        return state_;
    }

    void settle(State<T> final_state) {
        std::lock_guard lock(mutex_);
        state_ = std::move(final_state);
    }

private:
    mutable std::mutex mutex_;
    State<T> state_;
};

}  // namespace detail

struct JobsTestSeam;

// One registry of jobs whose outcome type is T. Registries live as long as
// the process; job threads share only their own job's state, never the
// registry.
template <class T>
class Jobs {
public:
    // The work: run once on the job's thread with its counter and cancel flag.
    using Work = tessal_platform::MoveOnlyFunction<WorkEnd<T>(Counter&, const std::atomic<bool>&)>;

    explicit Jobs(std::string name) : Jobs(std::move(name), process_start(), detail::launch_detached) {}
    Jobs(const Jobs&) = delete;
    Jobs& operator=(const Jobs&) = delete;

    const std::string& name() const { return name_; }

    // Starts a job with the given initial total; `failed` is what the job
    // finishes with when its work ends abnormally. Gives the job number.
    std::expected<std::uint32_t, StartRefusal> start(std::uint32_t total, Work work, T failed) {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_)
            if (entry.cell->is_running()) return std::unexpected(StartRefusal::Busy);

        last_ = detail::next_number(last_);
        const std::uint32_t number = last_;
        auto cell = std::make_shared<detail::JobCell<T>>(total);
        auto cancel = std::make_shared<std::atomic<bool>>(false);

        auto body = [cell, cancel, work = std::move(work),
                     failed_state = State<T>(Finished<T>{std::move(failed)})]() mutable {
            State<T> final_state = Cancelled{};
            try {
                // The work (and whatever it holds, such as a card-act lease)
                // is released before the job is seen to have ended.
                Work once = std::move(work);
                WorkEnd<T> end = once(*cell, *cancel);
                if (end.index() == 0)
                    final_state = Finished<T>{std::move(std::get<0>(end))};
            } catch (...) {
                final_state = std::move(failed_state);
            }
            cell->settle(std::move(final_state));
        };
        if (!launch_(fmt::format("{}-{}", name_, number), std::move(body)))
            return std::unexpected(StartRefusal::ThreadFailed);

        entries_.push_back(Entry{number, std::move(cell), std::move(cancel)});
        prune();
        return number;
    }

    // The number of the running job, if one runs.
    std::optional<std::uint32_t> running() const {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_)
            if (entry.cell->is_running()) return entry.number;
        return std::nullopt;
    }

    // A copy of the job's state; none when the number was never issued here or
    // its entry is no longer kept.
    std::optional<State<T>> status(std::uint32_t number) const {
        std::lock_guard lock(mutex_);
        if (const Entry* entry = find(number)) return entry->cell->read();
        return std::nullopt;
    }

    // Asks a running, uncommitted job to stop; false (and nothing changed) in
    // every other case.
    bool cancel(std::uint32_t number) {
        std::lock_guard lock(mutex_);
        const Entry* entry = find(number);
        return entry != nullptr && entry->cell->take_cancel(*entry->cancel);
    }

private:
    friend struct JobsTestSeam;
    static constexpr std::size_t kept_ended = 8;

    struct Entry {
        std::uint32_t number;
        std::shared_ptr<detail::JobCell<T>> cell;
        std::shared_ptr<std::atomic<bool>> cancel;
    };

    Jobs(std::string name, std::uint32_t last, detail::Launcher launch)
        : name_(std::move(name)), launch_(launch), last_(last) {}

    const Entry* find(std::uint32_t number) const {
        for (const auto& entry : entries_)
            if (entry.number == number) return &entry;
        return nullptr;
    }

    // Keeps every running job and the 8 most recently ended ones.
    void prune() {
        std::size_t ended = 0;
        for (const auto& entry : entries_)
            if (!entry.cell->is_running()) ++ended;
        for (auto it = entries_.begin(); ended > kept_ended && it != entries_.end();) {
            if (it->cell->is_running()) {
                ++it;
                continue;
            }
            it = entries_.erase(it);
            --ended;
        }
    }

    const std::string name_;
    const detail::Launcher launch_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;  // oldest first
    std::uint32_t last_;
};

}  // namespace tessal_host::protocol::jobs
