/*
 * Wraps an OpenSSL EVP digest context in a heap-held State, so the hasher can move and the header
 * needs no OpenSSL. update feeds the context, finish reads it and restarts it, and finish_copy
 * reads a duplicate. The hex helpers write two lowercase digits per byte.
 */
#include "platform/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace tessal_platform {

struct Sha256Hasher::State {
    EVP_MD_CTX* ctx = nullptr;
    State() : ctx(EVP_MD_CTX_new()) {
        // A context that cannot be made or started aborts the process rather than leaving a hasher
        // that cannot hash.
        if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) std::abort();
    }
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {}
Sha256Hasher::~Sha256Hasher() = default;
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;

void Sha256Hasher::update(std::span<const std::uint8_t> bytes) {
    // Empty input is skipped, so no call is made with an empty span's pointer.
    if (!bytes.empty()) EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

void Sha256Hasher::update(std::string_view bytes) {
    if (!bytes.empty()) EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

Sha256Bytes Sha256Hasher::finish() {
    Sha256Bytes out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(state_->ctx, out.data(), &len);
    // Starting the context again right after the final lets the same hasher begin a new hash
    // without a new context.
    EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
    return out;
}

Sha256Bytes Sha256Hasher::finish_copy() const {
    Sha256Bytes out{};
    unsigned int len = 0;
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    // The final is taken on the copy, so the running context in state_ is untouched; a failed copy
    // aborts.
    if (copy == nullptr || EVP_MD_CTX_copy_ex(copy, state_->ctx) != 1) std::abort();
    EVP_DigestFinal_ex(copy, out.data(), &len);
    EVP_MD_CTX_free(copy);
    return out;
}

Sha256Bytes sha256(std::span<const std::uint8_t> bytes) {
    Sha256Hasher h;
    h.update(bytes);
    return h.finish();
}

Sha256Bytes sha256(std::string_view bytes) {
    Sha256Hasher h;
    h.update(bytes);
    return h.finish();
}

void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    const std::size_t at = out.size();
    // The string grows once, by two characters per byte: {0x0a, 0xff} appends "0aff".
    out.resize(at + bytes.size() * 2);
    char* put = out.data() + at;
    for (std::uint8_t b : bytes) {
        *put++ = digits[b >> 4];
        *put++ = digits[b & 0xF];
    }
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    append_hex(out, bytes);
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    auto d = sha256(bytes);
    return to_hex(d);
}

}  // namespace tessal_platform
