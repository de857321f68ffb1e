#pragma once
// A callable that owns what it calls and can be moved but not copied: the body
// of a thread or a job, which may hold descriptors, locks or promises. Ours
// because not every standard library has std::move_only_function; it has the
// same use here (empty or holding a callable, non-const call), without a small
// buffer: every target is allocated once, when it is wrapped.
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tessal_platform {

template <class Signature>
class MoveOnlyFunction;

template <class R, class... Args>
class MoveOnlyFunction<R(Args...)> {
public:
    MoveOnlyFunction() noexcept = default;
    MoveOnlyFunction(std::nullptr_t) noexcept {}

    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, MoveOnlyFunction> &&
                 std::is_constructible_v<std::decay_t<F>, F> &&
                 std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
    MoveOnlyFunction(F&& f) {
        using Target = std::decay_t<F>;
        if constexpr (std::is_pointer_v<std::remove_cvref_t<F>> || std::is_member_pointer_v<Target>) {
            if (f == nullptr) return;
        }
        held_ = std::make_unique<Held<Target>>(std::forward<F>(f));
    }

    MoveOnlyFunction(MoveOnlyFunction&&) noexcept = default;
    MoveOnlyFunction& operator=(MoveOnlyFunction&&) noexcept = default;
    MoveOnlyFunction(const MoveOnlyFunction&) = delete;
    MoveOnlyFunction& operator=(const MoveOnlyFunction&) = delete;
    ~MoveOnlyFunction() = default;

    MoveOnlyFunction& operator=(std::nullptr_t) noexcept {
        held_.reset();
        return *this;
    }

    explicit operator bool() const noexcept { return held_ != nullptr; }

    // Calling an empty one is undefined, as for the standard's.
    R operator()(Args... args) { return held_->call(std::forward<Args>(args)...); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual R call(Args&&... args) = 0;
    };

    template <class F>
    struct Held final : Base {
        template <class G>
        explicit Held(G&& g) : f(std::forward<G>(g)) {}
        R call(Args&&... args) override {
            if constexpr (std::is_void_v<R>) {
                std::invoke(f, std::forward<Args>(args)...);
            } else {
                return std::invoke(f, std::forward<Args>(args)...);
            }
        }
        F f;
    };

    std::unique_ptr<Base> held_;
};

}  // namespace tessal_platform
