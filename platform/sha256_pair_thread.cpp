#include "platform/sha256_pair_thread.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/sha256_pair.hpp"
#include "platform/threads.hpp"

namespace tessal_platform {

namespace {

constexpr std::size_t batch_bytes = 1'048'576;
constexpr std::size_t most_waiting = 4;

struct Batch {
    std::vector<std::uint8_t> bytes;
    bool both = true;  // otherwise the first digest's alone
};

}  // namespace

struct Sha256PairThread::State {
    Sha256Pair pair;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Batch> waiting;
    std::vector<std::vector<std::uint8_t>> spare;  // hashed batches' buffers, kept for reuse
    bool busy = false;      // the thread holds a batch it took
    bool stopping = false;
    Batch filling;          // bytes not handed over yet
    JoinableThread thread;
    std::size_t hashed_here = 0;  // before the thread was tried
    bool started = false;   // the thread was tried
    bool threaded = false;  // and runs

    void hash_here(std::span<const std::uint8_t> bytes, bool both) {
        if (both)
            pair.update_both(bytes);
        else
            pair.update_first(bytes);
    }

    void hash(const Batch& batch) { hash_here(batch.bytes, batch.both); }

    void run() {
        std::unique_lock held(lock);
        for (;;) {
            changed.wait(held, [&] { return stopping || !waiting.empty(); });
            if (waiting.empty()) return;
            Batch batch = std::move(waiting.front());
            waiting.pop_front();
            busy = true;
            held.unlock();
            hash(batch);
            held.lock();
            batch.bytes.clear();
            spare.push_back(std::move(batch.bytes));
            busy = false;
            changed.notify_all();
        }
    }

    void start() {
        started = true;
        if (auto thread_started = start_joinable("tessal-digest", [this] { run(); })) {
            thread = std::move(*thread_started);
            threaded = true;
        }
    }

    // Hands the batch being filled over (or hashes it here without a thread).
    void hand_over() {
        if (filling.bytes.empty()) return;
        if (!threaded) {
            hash(filling);
            filling.bytes.clear();
            return;
        }
        Batch batch = std::move(filling);
        filling = Batch{};
        std::unique_lock held(lock);
        changed.wait(held, [&] { return waiting.size() < most_waiting; });
        waiting.push_back(std::move(batch));
        if (!spare.empty()) {
            filling.bytes = std::move(spare.back());
            spare.pop_back();
        }
        changed.notify_all();
    }

    void feed(std::span<const std::uint8_t> bytes, bool both) {
        // The first batch's worth is hashed here as it comes, without a copy,
        // so that a short file needs no thread; the thread starts past it.
        if (!started) {
            if (bytes.size() <= batch_bytes - hashed_here) {
                hashed_here += bytes.size();
                hash_here(bytes, both);
                return;
            }
            start();
        }
        while (!bytes.empty()) {
            if (filling.both != both && !filling.bytes.empty()) hand_over();
            filling.both = both;
            if (filling.bytes.capacity() < batch_bytes) filling.bytes.reserve(batch_bytes);
            const std::size_t take = std::min(bytes.size(), batch_bytes - filling.bytes.size());
            filling.bytes.insert(filling.bytes.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
            bytes = bytes.subspan(take);
            if (filling.bytes.size() == batch_bytes) hand_over();
        }
    }

    void drain() {
        hand_over();
        if (!threaded) return;
        std::unique_lock held(lock);
        changed.wait(held, [&] { return waiting.empty() && !busy; });
    }

    ~State() {
        if (!threaded) return;
        {
            std::lock_guard held(lock);
            stopping = true;
            changed.notify_all();
        }
        thread.join();
    }
};

Sha256PairThread::Sha256PairThread() : state_(std::make_unique<State>()) {}

Sha256PairThread::~Sha256PairThread() = default;
Sha256PairThread::Sha256PairThread(Sha256PairThread&&) noexcept = default;
Sha256PairThread& Sha256PairThread::operator=(Sha256PairThread&&) noexcept = default;

void Sha256PairThread::update_first(std::span<const std::uint8_t> bytes) { state_->feed(bytes, false); }
void Sha256PairThread::update_both(std::span<const std::uint8_t> bytes) { state_->feed(bytes, true); }

std::array<Sha256Bytes, 2> Sha256PairThread::finish() {
    state_->drain();
    // The thread waits with nothing to do: the pair is the caller's now.
    std::lock_guard held(state_->lock);
    return state_->pair.finish();
}

}  // namespace tessal_platform
