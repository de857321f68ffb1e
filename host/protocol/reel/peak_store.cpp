/*
 * Builds peak pyramids for source versions on one background worker and caches them within a byte
 * budget, evicting the least recently used. `ready` answers from the cache or from a recorded
 * failure. Otherwise it queues the version once and launches the worker if none is running,
 * reporting `Building` until a later call finds the result. The worker builds outside the mutex,
 * holding a card read lease when any source path lies on the card. It then stores the pyramid or
 * error under the mutex and evicts. `State` is shared by pointer, so the worker keeps it alive.
 */
#include "host/protocol/reel/peak_store.hpp"

#include "host/protocol/jobs.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

namespace tessal_host::protocol::reel::peak_store {

namespace {

using tessal_render::sources::SourceError;

// A version waiting to be built, together with the factory that supplies its paths and its data
// provider.
struct Queued {
    SourceVersion version;
    std::shared_ptr<const SourceFactory> factory;
};

}  // namespace

struct PeakStore::State {
    std::shared_ptr<card::act::CardActs> acts;
    Launcher launch;
    std::uint64_t budget_bytes = budget;

    std::mutex mutex;
    std::map<SourceVersionId, std::shared_ptr<const peaks::Pyramid>> ready;
    // Sum of `size()` over every pyramid in `ready`; eviction compares it with `budget_bytes`.
    std::uint64_t bytes = 0;
    std::deque<SourceVersionId> order;  // least recently used first
    std::deque<Queued> queue;
    std::set<SourceVersionId> queued;  // every version in `queue` and the one being built
    // Each error is handed out once by `ready` and then erased, so the next request queues a fresh
    // build.
    std::map<SourceVersionId, SourceError> failed;
    // True from a successful launch until the worker finds the queue empty.
    bool running = false;
};

PeakStore::PeakStore() : PeakStore(card::act::process::ACTS(), protocol::jobs::detail::launch_detached, budget) {}

PeakStore::PeakStore(std::shared_ptr<card::act::CardActs> acts, Launcher launch, std::uint64_t budget_bytes)
    : state_(std::make_shared<State>()) {
    state_->acts = std::move(acts);
    state_->launch = launch;
    state_->budget_bytes = budget_bytes;
}

Readiness PeakStore::ready(const SourceVersion& version, std::shared_ptr<const SourceFactory> factory) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    // A hit moves the id to the back of `order`, making it the most recently used.
    if (auto it = s.ready.find(version.id); it != s.ready.end()) {
        std::erase(s.order, version.id);
        s.order.push_back(version.id);
        return readiness::Ready{it->second};
    }
    if (auto it = s.failed.find(version.id); it != s.failed.end()) {
        SourceError error = std::move(it->second);
        s.failed.erase(it);
        return readiness::Failed{std::move(error)};
    }
    // `insert` succeeds only on the first request. A repeat while the version is queued or being
    // built adds nothing, and that call's factory is dropped.
    if (s.queued.insert(version.id).second) s.queue.push_back({version, std::move(factory)});
    if (!s.running) {
        s.running = true;
        // If launching fails, this version's entry is removed and an unknown error is reported.
        // Other queued entries stay until a later call launches a worker.
        if (!s.launch("reel-peaks", [state = state_] { work(state); })) {
            s.running = false;
            s.queued.erase(version.id);
            std::erase_if(s.queue, [&](const Queued& q) { return q.version.id == version.id; });
            return readiness::Failed{SourceError{tessal_render::sources::source_error::Unknown{}}};
        }
    }
    return readiness::Building{};
}

// Only entries still waiting are dropped. A version already taken by the worker finishes and is
// stored, and cached pyramids and failures are untouched.
void PeakStore::prune(const std::set<SourceVersionId>& keep) {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    std::erase_if(s.queue, [&](const Queued& q) {
        if (keep.contains(q.version.id)) return false;
        s.queued.erase(q.version.id);
        return true;
    });
}

void PeakStore::work(const std::shared_ptr<State>& state) {
    State& s = *state;
    for (;;) {
        std::optional<Queued> taken;
        {
            std::lock_guard lock(s.mutex);
            // `running` is cleared under the same lock `ready` checks, so a version queued after
            // this point launches a new worker.
            if (s.queue.empty()) {
                s.running = false;
                return;
            }
            taken = std::move(s.queue.front());
            s.queue.pop_front();
        }
        Queued& next = *taken;
        // Starts as an unknown error, so a build that throws is recorded as a failure.
        std::expected<peaks::Pyramid, SourceError> built =
            std::unexpected(SourceError{tessal_render::sources::source_error::Unknown{}});
        try {
            std::optional<card::act::Lease> lease;
            const auto paths = next.factory->paths();
            if (std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return card::act::lies_on_card(p); }))
                lease.emplace(s.acts->wait_for_read());
            auto provider = next.factory->provider();
            built = peaks::build(*provider, next.version);
            // The provider goes, then the act's lease, before the store's mutex.
            provider.reset();
            lease.reset();
        } catch (...) {
            // A build that ends abnormally is a failed build; the worker goes on.
        }
        std::lock_guard lock(s.mutex);
        s.queued.erase(next.version.id);
        if (!built) {
            s.failed.insert_or_assign(next.version.id, built.error());
            continue;
        }
        auto pyramid = std::make_shared<const peaks::Pyramid>(std::move(*built));
        s.bytes += pyramid->size();
        s.ready[next.version.id] = std::move(pyramid);
        s.order.push_back(next.version.id);
        // Evicts from the front of `order` while over budget but keeps at least the newest entry.
        // With a budget of 100, adding B of 70 to A of 60 makes 130, so A goes and 70 remains. A
        // single pyramid of 150 stays because one entry is left.
        while (s.bytes > s.budget_bytes && s.order.size() >= 2) {
            const SourceVersionId oldest = s.order.front();
            s.order.pop_front();
            if (auto it = s.ready.find(oldest); it != s.ready.end()) {
                s.bytes -= it->second->size();
                s.ready.erase(it);
            }
        }
    }
}

}  // namespace tessal_host::protocol::reel::peak_store
