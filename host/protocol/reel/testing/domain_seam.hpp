#pragma once
// The reel domain through its seams, for the tests of its jobs: a launcher
// that holds a worker until the test runs it (or cannot start it), failures
// injected while reading, a sample folder, and looks at the slot.
#include "host/protocol/reel/jobs.hpp"

#include <functional>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace tessal_host::protocol::reel::jobs {

struct ReelDomainTestSeam {
    static void launcher(ReelDomain& d, Launcher l) { d.launch_ = l; }
    static void before_entry(ReelDomain& d, import::BeforeEntry f) { d.before_entry_ = std::move(f); }
    static void counter(ReelDomain& d, std::uint32_t last) { d.counter_ = last; }
    static void sample_folder(ReelDomain& d, std::filesystem::path folder) { d.sample_folder_ = std::move(folder); }
    static void sample_hook(ReelDomain& d, sample::StepHook hook) { d.sample_hook_ = std::move(hook); }
    static bool committing(ReelDomain& d) {
        std::lock_guard slot(d.slot_lock_);
        std::lock_guard lock(d.slot_->cell->phase_lock);
        return std::holds_alternative<phase::Committing>(d.slot_->cell->phase);
    }
};

namespace testing {

// Workers the launcher was handed and has not run yet.
inline std::vector<tessal_platform::MoveOnlyFunction<void()>>& held() {
    static std::vector<tessal_platform::MoveOnlyFunction<void()>> bodies;
    return bodies;
}
inline bool hold(std::string_view, tessal_platform::MoveOnlyFunction<void()> body) {
    held().push_back(std::move(body));
    return true;
}
inline bool cannot_start(std::string_view, tessal_platform::MoveOnlyFunction<void()>) { return false; }
inline void run_held() {
    auto bodies = std::move(held());
    held().clear();
    for (auto& b : bodies) b();
}

}  // namespace testing

}  // namespace tessal_host::protocol::reel::jobs
