/*
 * Produces what goes on the wire besides the JSON: the HMAC-SHA256 signature of a body as
 * lower-case hex, and percent-encoding of query values with upper-case hex.
 */
#include "api_client/signing.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace api_client {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

std::string sign_body(std::string_view secret, std::string_view body) {
    if (secret.empty()) return {};
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failure of HMAC throws instead of returning text; on success `length` is 32 for SHA-256,
    // so the hex string has 64 digits.
    if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
              reinterpret_cast<const unsigned char*>(body.data()), body.size(), mac, &length)) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: byte 0x3C becomes "3c".
        hex.push_back(kLowerHex[mac[i] >> 4]);
        hex.push_back(kLowerHex[mac[i] & 0x0F]);
    }
    return hex;
}

std::string percent_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Everything outside the unreserved set is encoded byte by byte: a space becomes "%20",
        // and UTF-8 "é" (C3 A9) becomes "%C3%A9".
        const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                          b == '-' || b == '.' || b == '_' || b == '~';
        if (keep) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kUpperHex[b >> 4]);
            out.push_back(kUpperHex[b & 0x0F]);
        }
    }
    return out;
}

}  // namespace api_client
