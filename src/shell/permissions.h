#pragma once
// The framework's permission catalogue: every operation the page may ask the framework for, by
// identifier ("window:hide", "clipboard:write-text", ...), and the default sets that name several at
// once ("window:default", "menu:default", ...). A capability grants identifiers and sets to windows;
// the framework checks each page operation against the grants of the calling window.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"
#include "shell/shell.h"

namespace shell {

// Every operation identifier the framework knows (granted or not, implemented or not).
const std::set<std::string, std::less<>>& permission_catalogue();

// The default sets and the identifiers each one expands to.
const std::map<std::string, std::vector<std::string>, std::less<>>& permission_sets();

// Expands identifiers and default sets into the operation identifiers they grant.
// Fails with "unknown permission {id}" for a name that is neither.
Result<std::set<std::string>> resolve_permissions(const std::vector<std::string>& ids);

// The operations granted to each window label ("*" in a capability's windows grants to every window).
struct Grants {
    std::map<std::string, std::set<std::string>, std::less<>> by_window;
    std::set<std::string> every_window;
    bool allows(std::string_view window, std::string_view operation) const;
};

// Resolves every capability of the context; fails on the first unknown permission, naming the capability.
// Only capabilities for the local page are honoured: pages from elsewhere may call nothing.
Result<Grants> resolve_capabilities(const std::vector<Capability>& capabilities);

}  // namespace shell
