#pragma once
// Window "main" as the tray, the hotkey and the start-up show it and hide it.
#include "shell/shell.h"

namespace window {

inline constexpr const char* kMainWindow = "main";

// Shows the window and gives it the focus; the results are not looked at. Nothing without a window.
void show_and_focus(shell::Window* w);

// Hides window "main" when it is visible, else shows and focuses it (also when its visibility cannot be
// read). Nothing when there is no such window. Main thread.
void toggle_main_window(shell::App& app);

}  // namespace window
