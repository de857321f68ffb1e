#pragma once
// SHA-256 over OpenSSL: one-shot and incremental, with the lowercase hex form
// that every digest takes in files and on the wire.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tessal_platform {

using Sha256Bytes = std::array<std::uint8_t, 32>;

class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(Sha256Hasher&&) noexcept;
    Sha256Hasher& operator=(Sha256Hasher&&) noexcept;
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // Ends this hash and starts a fresh one.
    Sha256Bytes finish();
    // The digest of everything fed so far, from a copy of the running state;
    // this hasher goes on as if nothing happened.
    Sha256Bytes finish_copy() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

Sha256Bytes sha256(std::span<const std::uint8_t> bytes);
Sha256Bytes sha256(std::string_view bytes);
std::string to_hex(std::span<const std::uint8_t> bytes);
// The same digits appended to `out`.
void append_hex(std::string& out, std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace tessal_platform
