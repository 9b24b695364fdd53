#pragma once
// What a patch package must be before it is downloaded: its digest (SHA-256, 64 hexadecimal digits), its
// address (https, on the service's own host, no user name, password or port, a path ending in .exe or
// .msi) and every redirect on the way; the file names it gets in the temporary folder; and the clean-up
// of packages that earlier runs left there.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "http/client.h"
#include "shell/result.h"
#include "url/url.h"

namespace update {

// 64 lower-case hexadecimal digits, from a text that holds them (any case) between white space. Error:
// "SHA256 校验值必须为 64 位十六进制字符串".
shell::Result<std::string> normalize_sha256(std::string_view text);

// True when `host` is `allowed` with A to Z folded to lower case on both sides (and nothing else folded).
bool is_allowed_patch_host(std::string_view host, std::string_view allowed);

// The address parsed, or one of "补丁下载地址无效: {}", "补丁下载地址必须为 HTTPS 协议",
// "补丁下载地址不得包含用户名/密码", "补丁下载地址主机不在白名单（仅允许 {}）", "补丁下载地址不得指定端口".
shell::Result<url::Url> validate_patch_url(std::string_view text, std::string_view allowed_host);

// ".exe" or ".msi" by the end of the address's path (any case), or "补丁下载地址必须以 .exe 或 .msi 结尾，
// 拒绝其他扩展名".
shell::Result<std::string> check_patch_extension(const url::Url& address);

// "patch_" + the digest's first 16 digits + the suffix: patch_0123456789abcdef.exe.
std::string patch_file_name(std::string_view sha256, std::string_view suffix);

// Follows a redirect only to https on the allowed host without a port, and at most 4 of them.
http::RedirectPolicy patch_redirect_policy(std::string allowed_host);

// Whether a file name is one of ours: patch_ + 16 hexadecimal digits + .exe or .msi, perhaps + .part.
bool is_package_file_name(std::string_view name);

// Deletes our packages and partial downloads in `folder` last modified before now - `age` (not links, not
// folders). Reports nothing.
void remove_stale_patches(const std::filesystem::path& folder, std::chrono::seconds age);

}  // namespace update
