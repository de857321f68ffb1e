/*
 * getrandom is called in a loop until the span is full. random_u64 draws eight bytes and copies
 * them into an integer in the machine's byte order.
 */
#include "platform/random.hpp"

#include <cerrno>
#include <cstring>

#include <sys/random.h>

namespace tessal_platform {

std::expected<void, SysError> fill_random(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            // An interrupted call is retried; any other error stops the fill with its errno.
            if (errno == EINTR) continue;
            return std::unexpected(SysError{errno});
        }
        // A short read only advances filled, and the next call asks for the rest.
        filled += static_cast<std::size_t>(got);
    }
    return {};
}

std::expected<std::uint64_t, SysError> random_u64() {
    std::uint8_t bytes[8];
    if (auto filled = fill_random(bytes); !filled) return std::unexpected(filled.error());
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

}  // namespace tessal_platform
