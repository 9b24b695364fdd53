#pragma once
// The synchronous window commands: the paste keystroke into the application in front, the window's
// opacity, the pointer position and the restart of the program.
#include <cstdint>
#include <span>
#include <string>

#include "host/command.h"

namespace window {

// The opacity range the page may ask for, both ends included.
inline constexpr double kMinOpacity = 0.1;
inline constexpr double kMaxOpacity = 1.0;

// opacity * 255, rounded half away from zero, limited to 0..255.
std::uint8_t opacity_alpha(double opacity);

// The number as the refusal text shows it: its shortest decimal form ("0.05", "2").
std::string format_opacity(double opacity);

host::CommandResult restart_app(const host::Call& call);
host::CommandResult send_ctrl_v(const host::Call& call);
host::CommandResult get_cursor_position(const host::Call& call);
host::CommandResult set_window_opacity(const host::Call& call);

// set_window_opacity's work, with the value already read.
host::CommandResult apply_window_opacity(shell::App& app, const std::string& window_label, double opacity);

// This folder's rows of the command table.
std::span<const host::CommandRow> command_rows();

}  // namespace window
