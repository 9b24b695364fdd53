#pragma once
// The framework operations the GTK backend answers itself (window, app and event operations).
#include <string>

#include "shell/shell.h"

namespace shell::gtk {

class GtkApp;
class WebWindow;

// Runs a granted operation on `target` (the caller's own window unless the message named another) and
// answers through `reply`. Returns false, without answering, when the backend does not implement it.
bool run_builtin_operation(GtkApp& app, WebWindow& caller, WebWindow& target, const std::string& op,
                           const Json& args, const Reply& reply);

}  // namespace shell::gtk
