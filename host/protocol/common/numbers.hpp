#pragma once
// How the wire carries a number that the models keep wider than it: capped,
// never wrapped. Part of the floor under the domains: it knows no domain.
#include <cstdint>
#include <limits>

namespace tessal_host::protocol::common {

// A 64-bit number of a model as the wire carries it: the smaller of its value
// and 4,294,967,295.
constexpr std::uint32_t cap32(std::uint64_t v) {
    return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(v);
}

}  // namespace tessal_host::protocol::common
