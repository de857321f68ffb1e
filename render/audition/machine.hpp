#pragma once
// The machine class of this host: which processor it is and which vector
// units it offers. A converted entry's samples depend on it (the converter's
// kernels round differently on each), so such an entry is used only on a
// host of the same class.
#include <string>
#include <string_view>

namespace tessal_render::audition::machine {

// "x86_64", then "+avx" and "+fma" when present, then "+sse3".
std::string class_of(bool avx, bool fma);

// Any other processor: its name, "+", and the lowercase name of the target
// the converter's kernels run on ("aarch64+neon").
std::string class_of_other(std::string_view processor, std::string_view kernel_target);

// This host's class; the processor is asked once per process.
const std::string& machine_class();

}  // namespace tessal_render::audition::machine
