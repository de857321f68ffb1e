#pragma once
// A visitor made of lambdas, one per alternative of a variant.
namespace tessal_reel {

template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace tessal_reel
