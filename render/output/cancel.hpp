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
    // A token over a flag that someone else owns and keeps alive for as long
    // as the token and its copies are used: a job registry's cancel flag.
    static CancelToken over(std::atomic<bool>& flag) {
        return CancelToken(std::shared_ptr<std::atomic<bool>>(std::shared_ptr<void>(), &flag));
    }

    void set() const { flag_->store(true, std::memory_order_relaxed); }
    bool is_set() const { return flag_->load(std::memory_order_relaxed); }

private:
    explicit CancelToken(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace tessal_render::output
