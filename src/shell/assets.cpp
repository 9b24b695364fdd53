/*
 * Turns an address of the framework's origin into a path of the embedded files, inflates an entry
 * with Brotli, fills the IPC origin into the content-security policy, and builds the address a
 * window opens. The functions share no state and can be called in any order.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

namespace shell {
namespace {

// The value of one hexadecimal digit in either case, or -1 so that percent_decode can turn the
// escape down.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes; a malformed escape stays as it is (and so names no entry).
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs two characters after the %: in "a%4" the % is copied as it is.
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

}  // namespace

std::optional<std::string> asset_path_from_uri(std::string_view uri) {
    const std::string prefix = std::string(kOrigin);
    if (!uri.starts_with(prefix)) return std::nullopt;
    auto rest = uri.substr(prefix.size());
    // The origin must be followed by a path, query or fragment, or by nothing, so an address whose
    // host only begins with the origin's characters is refused.
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#')
        return std::nullopt;
    if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
    // Decoding after the query and fragment are cut keeps an encoded %3F as part of the path.
    std::string path = percent_decode(rest);
    if (path.empty() || path == "/") return std::string("/index.html");
    return path;
}

Result<std::string> decompress_asset(const Asset& asset) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return fail("brotli: out of memory");
    std::string out;
    const uint8_t* next_in = asset.data;
    size_t avail_in = asset.size;
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    char buf[64 * 1024];
    // Each round fills at most the 64 KiB buffer. The loop ends on success, on an error, or when
    // the input runs out before the stream is complete; the last two cases fail below.
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t* next_out = reinterpret_cast<uint8_t*>(buf);
        size_t avail_out = sizeof buf;
        r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(buf, sizeof buf - avail_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return fail("brotli: corrupt asset");
    return out;
}

std::string content_security_policy(std::string_view csp) {
    std::string out(csp);
    constexpr std::string_view token = "{ipc}";
    for (auto pos = out.find(token); pos != std::string::npos; pos = out.find(token, pos + kOrigin.size())) {
        out.replace(pos, token.size(), kOrigin);
    }
    return out;
}

std::string window_start_url(const WindowConfig& config) {
    if (config.url.find("://") != std::string::npos) return config.url;
    std::string_view path = config.url;
    while (path.starts_with('/')) path.remove_prefix(1);
    return std::string(kOrigin) + "/" + std::string(path);
}

}  // namespace shell
