/*
 * Makes and keeps the installation's telemetry ids and the consent flag. Each id is looked for
 * under its own cache lock: first in the cache, then in its file, and only then made from OpenSSL
 * random bytes and written back. The consent flag is an atomic that is set from its file or
 * written to it. A reset empties the caches separately from deleting the files.
 */
#include "api_client/identity.h"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace api_client {
namespace {

std::string_view trim(std::string_view s) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    auto first = s.find_first_not_of(kSpace);
    // A text of only whitespace gives an empty view, which callers treat as no stored id. For
    // example, with "  ab\n", first is 2 and last is 3, so substr(2, 2) is "ab".
    if (first == std::string_view::npos) return {};
    auto last = s.find_last_not_of(kSpace);
    return s.substr(first, last - first + 1);
}

}  // namespace

std::string new_id(std::string_view prefix) {
    std::array<unsigned char, 16> bytes{};
    // Without random bytes no id is made; the exception leaves the cache empty, so a later call
    // tries again.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("no random bytes for a new id");
    }
    // The high nibble of byte 6 becomes 4 and the top two bits of byte 8 become 10, so 0xFF turns
    // into 0x4F and 0xBF respectively.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    constexpr char kHex[] = "0123456789abcdef";
    std::string id(prefix);
    for (unsigned char b : bytes) {
        id.push_back(kHex[b >> 4]);
        id.push_back(kHex[b & 0x0F]);
    }
    return id;
}

std::string Identity::get_or_create(Cache& cache, std::string_view file, std::string_view prefix) {
    std::lock_guard lock(cache.m);
    if (!cache.id.empty()) return cache.id;
    auto read = files_.read(file);
    if (read.ok()) {
        auto stored = trim(read.text);
        if (!stored.empty()) {
            cache.id = std::string(stored);
            return cache.id;
        }
    }
    cache.id = new_id(prefix);
    (void)files_.write(file, cache.id);  // when it fails, the id holds for this run only
    return cache.id;
}

std::string Identity::user_id() { return get_or_create(user_, kUserIdFile, "u_"); }
std::string Identity::device_id() { return get_or_create(device_, kDeviceIdFile, "dev_"); }

std::string Identity::cached_user_id() {
    std::lock_guard lock(user_.m);
    return user_.id;
}

void Identity::load_consent() {
    auto read = files_.read(kConsentFile);
    if (!read.ok()) return;  // missing, untrusted or unreadable: the flag keeps its value
    // Any other trimmed text, such as "True" or "1", turns consent off.
    consent_.store(trim(read.text) == "true");
}

void Identity::set_consent(bool on) {
    (void)files_.write(kConsentFile, on ? "true" : "false");
    consent_.store(on);
}

void Identity::forget_cached_ids() {
    {
        std::lock_guard lock(device_.m);
        device_.id.clear();
    }
    std::lock_guard lock(user_.m);
    user_.id.clear();
}

void Identity::delete_id_files() {
    (void)files_.remove(kDeviceIdFile);
    (void)files_.remove(kUserIdFile);
}

}  // namespace api_client
