#include "render/audition/machine.hpp"

namespace tessal_render::audition::machine {

std::string class_of(bool avx, bool fma) {
    std::string text = "x86_64";
    if (avx) text += "+avx";
    if (fma) text += "+fma";
    text += "+sse3";
    return text;
}

const std::string& machine_class() {
    static const std::string once = [] {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        return class_of(__builtin_cpu_supports("avx") != 0, __builtin_cpu_supports("fma") != 0);
#else
        return class_of(false, false);
#endif
    }();
    return once;
}

}  // namespace tessal_render::audition::machine
