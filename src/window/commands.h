#pragma once
// The synchronous window commands: the paste keystroke into the application in front, the window's
// opacity, the pointer position and the restart of the program.
#include <cstdint>
#include <string>

#include "app/dispatcher.h"

namespace window {

// The opacity range the page may ask for, both ends included.
inline constexpr double kMinOpacity = 0.1;
inline constexpr double kMaxOpacity = 1.0;

// opacity * 255, rounded half away from zero, limited to 0..255.
std::uint8_t opacity_alpha(double opacity);

// The number as the refusal text shows it: its shortest decimal form ("0.05", "2").
std::string format_opacity(double opacity);

app::CommandResult restart_app(const app::Call& call);
app::CommandResult send_ctrl_v(const app::Call& call);
app::CommandResult get_cursor_position(const app::Call& call);
app::CommandResult set_window_opacity(const app::Call& call);

// set_window_opacity's work, with the value already read.
app::CommandResult apply_window_opacity(shell::App& app, const std::string& window_label, double opacity);

}  // namespace window
