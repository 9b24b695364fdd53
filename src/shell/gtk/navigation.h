#pragma once
// What a web view may load: only the framework's own origin (and the window's configured page). Web
// addresses go to the system browser; new windows, permission prompts and navigating menu entries are
// refused.
#include <string>

namespace shell::gtk {

class WebWindow;

void install_navigation_guards(WebWindow& window);

// Opens an http(s) address in the user's browser (xdg-open, argument vector, no shell). Other schemes are
// ignored. Returns whether a browser was started.
bool open_in_browser(const std::string& uri);

}  // namespace shell::gtk
