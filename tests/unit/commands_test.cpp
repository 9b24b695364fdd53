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
    // The program's 35 commands, then the host's own (the page's storage), compared after them.
    ASSERT_EQ(app::program_command_order().size(), 35u);
    std::vector<std::string> order(app::program_command_order().begin(), app::program_command_order().end());
    order.insert(order.end(), app::host_own_command_order().begin(), app::host_own_command_order().end());
    EXPECT_EQ(std::vector<std::string>(app::command_order().begin(), app::command_order().end()), order);
    EXPECT_EQ(names(table), (std::vector<std::string>{"restart_app", "send_ctrl_v", "get_cursor_position",
                                                      "set_window_opacity", "storage_load",
                                                      "storage_set_item", "storage_remove_item"}));
    for (const auto& row : table)
        EXPECT_EQ((row.sync != nullptr) + (row.async != nullptr) + (row.queued != nullptr), 1) << row.name;
}

}  // namespace
