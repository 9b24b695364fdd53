// The command table: each subsystem's rows joined in the fixed order of comparison.
#include "app/commands.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

host::CommandResult noop(const host::Call&) { return host::Json(nullptr); }

std::vector<std::string> names(std::span<const host::CommandRow> rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.emplace_back(r.name);
    return out;
}

TEST(CommandTable, JoinsTheRowsOfEachSubsystemInTheFixedOrder) {
    // Two subsystems whose rows interleave in the order of comparison.
    const host::CommandRow window[] = {{"set_window_opacity", noop}, {"restart_app", noop}};
    const host::CommandRow hotkey[] = {{"get_global_hotkey", noop}, {"set_edge_hide_enabled", noop}};
    EXPECT_EQ(names(app::join_command_rows({window, hotkey})),
              (std::vector<std::string>{"restart_app", "set_edge_hide_enabled", "set_window_opacity",
                                        "get_global_hotkey"}));

    const host::CommandRow unknown[] = {{"Restart_App", noop}};
    EXPECT_THROW(app::join_command_rows({window, unknown}), std::logic_error);
    EXPECT_THROW(app::join_command_rows({window, window}), std::logic_error);
}

TEST(CommandTable, TheProgramsTableFollowsTheOrderAndHoldsTheWindowCommands) {
    auto table = app::command_table();
    auto order = app::command_order();
    ASSERT_EQ(order.size(), 35u);
    EXPECT_EQ(names(table),
              (std::vector<std::string>{"restart_app", "send_ctrl_v", "set_edge_hide_enabled",
                                        "get_edge_hide_enabled", "hide_to_edge", "show_from_edge",
                                        "get_cursor_position", "set_window_opacity", "register_global_hotkey",
                                        "get_global_hotkey"}));
    for (const auto& row : table) EXPECT_TRUE((row.sync == nullptr) != (row.async == nullptr)) << row.name;
    // Moving the window waits for the main thread: those two run as tasks, the rest on the main thread.
    for (const auto& row : table) {
        const bool task = row.name == "hide_to_edge" || row.name == "show_from_edge";
        EXPECT_EQ(row.async != nullptr, task) << row.name;
    }
}

}  // namespace
