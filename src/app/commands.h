#pragma once
// The command table: every subsystem's rows, joined in the fixed order in which the dispatcher compares
// the page's command name. A command that is not built yet has no row and is answered
// "Command {} not found".
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "host/command.h"

namespace app {

// The names of all the page's commands, in the order of comparison: the program's 35, then the host's
// own (the page's storage).
std::span<const std::string_view> command_order();
std::span<const std::string_view> program_command_order();
std::span<const std::string_view> host_own_command_order();

// The rows of several subsystems as one table in command_order(). Throws std::logic_error for a row
// whose name is not in that order or appears twice.
std::vector<host::CommandRow> join_command_rows(
    std::initializer_list<std::span<const host::CommandRow>> parts);

// The program's table (joined once).
std::span<const host::CommandRow> command_table();

}  // namespace app
