#include "render/audition/machine.hpp"

#if !defined(__x86_64__) && !defined(__i386__)
#include "media/derivative/velmar.hpp"
#endif

namespace tessal_render::audition::machine {

std::string class_of(bool avx, bool fma) {
    std::string text = "x86_64";
    if (avx) text += "+avx";
    if (fma) text += "+fma";
    text += "+sse3";
    return text;
}

std::string class_of_other(std::string_view processor, std::string_view kernel_target) {
    std::string text(processor);
    text += '+';
    for (const char c : kernel_target) text += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

const std::string& machine_class() {
    static const std::string once = [] {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        return class_of(__builtin_cpu_supports("avx") != 0, __builtin_cpu_supports("fma") != 0);
#else
        // An arm64 Mac must not take the entries of an x86 machine without
        // FMA: its kernels fuse multiply and add, and the samples differ.
#if defined(__aarch64__)
        constexpr std::string_view processor = "aarch64";
#else
        constexpr std::string_view processor = "other";
#endif
        namespace velmar = tessal_media::derivative::velmar;
        return class_of_other(processor, velmar::backend_name(velmar::detect_backend()));
#endif
    }();
    return once;
}

}  // namespace tessal_render::audition::machine
