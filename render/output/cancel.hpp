#pragma once
// The cancel flag that long renders and exports poll: a shared handle to one
// atomic flag which, once set by any holder, stays set.
#include <atomic>
#include <memory>

namespace tessal_render::output {

class CancelToken {
public:
    // A new flag, not set.
    CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

    void set() const { flag_->store(true, std::memory_order_relaxed); }
    bool is_set() const { return flag_->load(std::memory_order_relaxed); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace tessal_render::output
