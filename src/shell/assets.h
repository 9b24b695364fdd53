#pragma once
// Serving the embedded files: which entry an address names, its decompressed bytes, and the
// content-security policy that goes with every response.
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"
#include "shell/shell.h"

namespace shell {

// The path of the asset table that `uri` names, or nothing when the address is not of the framework's
// origin. The query and fragment are dropped, %XX escapes decoded, and "/" means "/index.html".
std::optional<std::string> asset_path_from_uri(std::string_view uri);

// The entry's bytes, decompressed (Brotli).
Result<std::string> decompress_asset(const Asset& asset);

// The policy sent with the embedded files: `csp` with every "{ipc}" replaced by the IPC origin.
std::string content_security_policy(std::string_view csp);

// The address a window opens: an absolute address as it is, otherwise a path of the embedded files.
std::string window_start_url(const WindowConfig& config);

}  // namespace shell
