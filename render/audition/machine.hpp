#pragma once
// The machine class of this host: which vector units the processor offers.
// A converted entry's samples depend on it, so such an entry is used only on
// a host of the same class.
#include <string>
#include <string_view>

namespace tessal_render::audition::machine {

// "x86_64", then "+avx" and "+fma" when present, then "+sse3".
std::string class_of(bool avx, bool fma);

// This host's class; the processor is asked once per process.
const std::string& machine_class();

}  // namespace tessal_render::audition::machine
