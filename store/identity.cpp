/*
 * Makes and reads the store's 16-byte identities. generate samples the wall clock, takes the
 * counter's next value and the process id and passes them to derive, which lays them out after the
 * tag in fixed widths and keeps the first half of the SHA-256 digest; to_hex and from_hex convert
 * between the bytes and their text.
 */
#include "store/identity.hpp"

#include <unistd.h>

#include <chrono>

#include "platform/sha256.hpp"

namespace tessal_store::identity {
namespace {

template <class N>
void put_le(std::string& out, N value, int bytes) {
    // Byte i holds bits 8i to 8i+7 of the value: pid 0x01020304 over 4 bytes appends 04 03 02 01.
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Only lowercase digits count; 'A' gives -1, so from_hex refuses uppercase text.
int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

Bytes16 derive(std::string_view tag, unsigned __int128 nanoseconds, std::uint32_t pid, std::uint64_t count) {
    std::string input(tag);
    input += '\0';
    put_le(input, nanoseconds, 16);
    put_le(input, pid, 4);
    put_le(input, count, 8);
    const auto digest = tessal_platform::sha256(input);
    Bytes16 out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = digest[i];
    return out;
}

Bytes16 generate(std::string_view tag, std::atomic<std::uint64_t>& counter) {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock reading before the epoch is clamped to 0.
    const unsigned __int128 nanoseconds = ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
    // fetch_add gives each caller a different earlier value, even with relaxed ordering.
    const std::uint64_t count = counter.fetch_add(1, std::memory_order_relaxed);
    return derive(tag, nanoseconds, static_cast<std::uint32_t>(::getpid()), count);
}

std::string to_hex(const Bytes16& bytes) { return tessal_platform::to_hex(bytes); }

std::optional<Bytes16> from_hex(std::string_view text) {
    if (text.size() != 32) return std::nullopt;
    Bytes16 out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = digit(text[2 * i]);
        const int low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // For example "a7" gives 10 * 16 + 7 = 167.
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return out;
}

}  // namespace tessal_store::identity
