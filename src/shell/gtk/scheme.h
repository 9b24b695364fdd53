#pragma once
// Serves the embedded files under plenora://localhost/ with their content type and the page's policy.
#include <webkit2/webkit2.h>

#include "shell/shell.h"

namespace shell::gtk {

// Registers the scheme on the web context (before its first web view loads anything) as a secure,
// CORS-enabled scheme, answering from `assets` with `csp` ("{ipc}" not yet replaced).
void register_asset_scheme(WebKitWebContext* context, const AssetTable& assets, const std::string& csp);

}  // namespace shell::gtk
