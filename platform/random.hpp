#pragma once
// Bytes from the system's random source (getrandom).
#include "platform/sys_error.hpp"

#include <cstdint>
#include <expected>
#include <span>

namespace tessal_platform {

// Fills `out` completely, retrying interrupted and short reads.
std::expected<void, SysError> fill_random(std::span<std::uint8_t> out);
std::expected<std::uint64_t, SysError> random_u64();

}  // namespace tessal_platform
