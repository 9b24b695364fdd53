/*
 * Wraps an OpenSSL EVP digest context. Impl owns it, the constructor starts SHA-256 on it, update
 * feeds bytes, and hex_digest finishes it. sha256_of_descriptor streams a file through one such
 * object.
 */
#include "update/sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace update {

struct Sha256::Impl {
    // A null context from a failed allocation is caught by the constructor's check, which then
    // throws.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("SHA-256 failed");
}

std::string Sha256::hex_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(impl_->ctx, digest, &length) != 1) throw std::runtime_error("SHA-256 failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Two digits per byte, high nibble first, so SHA-256's 32 bytes give 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0F];
    }
    return out;
}

shell::Result<std::string> sha256_of_descriptor(int fd) {
    // Exceptions from Sha256 propagate out of this function; only read errors become a failed
    // Result.
    Sha256 sha;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return shell::fail(std::strerror(errno));
        if (n == 0) break;
        sha.update(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    return sha.hex_digest();
}

}  // namespace update
