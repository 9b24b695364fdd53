#include "app/commands.h"

#include <array>

#include "window/commands.h"

namespace app {

namespace {

// In the order in which names are compared; rows of commands not built yet are absent (answered with
// "Command {} not found").
constexpr std::array kCommands{
    CommandSpec{"restart_app", window::restart_app},
    CommandSpec{"send_ctrl_v", window::send_ctrl_v},
    CommandSpec{"get_cursor_position", window::get_cursor_position},
    CommandSpec{"set_window_opacity", window::set_window_opacity},
};

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

}  // namespace app
