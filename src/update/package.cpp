/*
 * Checks applied before a patch download and to what downloads leave behind. normalize_sha256 and
 * validate_patch_url accept a digest and an address. check_patch_extension picks the suffix that
 * patch_file_name appends to the digest's first 16 digits. patch_redirect_policy repeats the
 * address's scheme, host and port tests on each redirect target. is_package_file_name recognises
 * exactly those names, so remove_stale_patches deletes only them.
 */
#include "update/package.h"

#include <algorithm>
#include <system_error>

#include "update/text.h"

namespace update {
namespace {

constexpr std::size_t kDigestLength = 64;
// Length of the digest prefix in file names; is_package_file_name requires the first dot at
// exactly this offset.
constexpr std::size_t kNameDigits = 16;
// The requested address and at most four redirects.
constexpr std::size_t kMaxVisited = 5;

// Accepts both cases: normalize_sha256 lowers the text only after this test, and
// is_package_file_name also matches upper-case digits.
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool ends_with(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

}  // namespace

shell::Result<std::string> normalize_sha256(std::string_view text) {
    text = trim_white_space(text);
    if (text.size() != kDigestLength || !std::all_of(text.begin(), text.end(), is_hex))
        return shell::fail("SHA256 校验值必须为 64 位十六进制字符串");
    return ascii_lower(text);
}

// The size test is only a quick exit. An empty allowed host rejects every host, an empty one
// included.
bool is_allowed_patch_host(std::string_view host, std::string_view allowed) {
    return !allowed.empty() && host.size() == allowed.size() && ascii_lower(host) == ascii_lower(allowed);
}

shell::Result<url::Url> validate_patch_url(std::string_view text, std::string_view allowed_host) {
    url::ParseResult parsed = url::parse(text);
    if (!parsed) return shell::fail("补丁下载地址无效: " + parsed.failure);
    url::Url& address = *parsed.url;
    if (address.scheme != "https") return shell::fail("补丁下载地址必须为 HTTPS 协议");
    if (address.has_credentials()) return shell::fail("补丁下载地址不得包含用户名/密码");
    // An address without a host fails here before its host text is asked for.
    if (!address.host || !is_allowed_patch_host(address.host_text(), allowed_host))
        return shell::fail("补丁下载地址主机不在白名单（仅允许 " + std::string(allowed_host) + "）");
    // Any port the parsed address still holds is refused.
    if (address.port) return shell::fail("补丁下载地址不得指定端口");
    return std::move(address);
}

shell::Result<std::string> check_patch_extension(const url::Url& address) {
    // Lower-cased so that /Files/Patch.EXE yields ".exe"; the returned suffix is always lower
    // case.
    const std::string path = ascii_lower(address.pathname());
    for (const char* suffix : {".exe", ".msi"}) {
        if (ends_with(path, suffix)) return std::string(suffix);
    }
    return shell::fail("补丁下载地址必须以 .exe 或 .msi 结尾，拒绝其他扩展名");
}

std::string patch_file_name(std::string_view sha256, std::string_view suffix) {
    return "patch_" + std::string(sha256.substr(0, kNameDigits)) + std::string(suffix);
}

http::RedirectPolicy patch_redirect_policy(std::string allowed_host) {
    return
        [allowed = std::move(allowed_host)](const std::string& target, std::span<const std::string> visited) {
            url::ParseResult parsed = url::parse(target);
            if (!parsed || parsed.url->scheme != "https") return http::Redirect::Stop;
            if (!parsed.url->host || !is_allowed_patch_host(parsed.url->host_text(), allowed))
                return http::Redirect::Stop;
            // Five or more entries in visited stop the chain whatever the target, even a valid one
            // on the allowed host.
            if (visited.size() >= kMaxVisited || parsed.url->port) return http::Redirect::Stop;
            return http::Redirect::Follow;
        };
}

bool is_package_file_name(std::string_view name) {
    // Trace: patch_0123456789abcdef.exe.part loses its prefix and one .part, leaving the dot at
    // offset 16 and the kind "exe". A .part is stripped once only, and the kind must be lower
    // case, so a name ending in .EXE does not match.
    if (name.rfind("patch_", 0) != 0) return false;
    name.remove_prefix(6);
    if (ends_with(name, ".part")) name.remove_suffix(5);
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos || dot != kNameDigits) return false;
    if (!std::all_of(name.begin(), name.begin() + dot, is_hex)) return false;
    const std::string_view kind = name.substr(dot + 1);
    return kind == "exe" || kind == "msi";
}

void remove_stale_patches(const std::filesystem::path& folder, std::chrono::seconds age) {
    namespace fs = std::filesystem;
    const auto cutoff = fs::file_time_type::clock::now() - age;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    // Errors are swallowed. A failure to open or advance the iterator ends the loop, and a failure
    // on one entry only skips that entry.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        const fs::file_status status = it->symlink_status(entry_ec);
        if (entry_ec || !fs::is_regular_file(status)) continue;  // folders, links and others stay
        if (!is_package_file_name(it->path().filename().string())) continue;
        const auto modified = it->last_write_time(entry_ec);
        // A file written at the cutoff or later is kept: with age 3600 s, a file last written 59
        // minutes ago stays. A failed removal is ignored.
        if (entry_ec || modified >= cutoff) continue;
        fs::remove(it->path(), entry_ec);
    }
}

}  // namespace update
