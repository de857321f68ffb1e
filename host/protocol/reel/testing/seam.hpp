#pragma once
// The reel domain's test seam: its launcher, a hook before each imported
// file, its job counter and the import's phase. Tests only.
#include "host/protocol/reel/jobs.hpp"

#include <mutex>
#include <variant>

namespace tessal_host::protocol::reel::jobs {

struct ReelDomainTestSeam {
    static void launcher(ReelDomain& d, Launcher l) { d.launch_ = l; }
    static void before_entry(ReelDomain& d, import::BeforeEntry f) { d.before_entry_ = std::move(f); }
    static void counter(ReelDomain& d, std::uint32_t last) { d.counter_ = last; }
    static bool committing(ReelDomain& d) {
        std::lock_guard slot(d.slot_lock_);
        std::lock_guard lock(d.slot_->cell->phase_lock);
        return std::holds_alternative<phase::Committing>(d.slot_->cell->phase);
    }
};

}  // namespace tessal_host::protocol::reel::jobs
