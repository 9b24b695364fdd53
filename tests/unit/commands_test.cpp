// The command table: each subsystem's rows joined in the fixed order of comparison.
#include "app/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "api_client/commands.h"
#include "hotkey/commands.h"
#include "storage/commands.h"
#include "window/commands.h"
#include "window/edge_hide.h"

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

TEST(CommandTable, TheProgramsTableFollowsTheOrderAndHoldsEachSubsystemsCommands) {
    auto table = app::command_table();
    // The program's 35 commands, then the host's own (the page's storage), compared after them.
    ASSERT_EQ(app::program_command_order().size(), 35u);
    std::vector<std::string> order(app::program_command_order().begin(), app::program_command_order().end());
    order.insert(order.end(), app::host_own_command_order().begin(), app::host_own_command_order().end());
    EXPECT_EQ(std::vector<std::string>(app::command_order().begin(), app::command_order().end()), order);
    const auto held = names(table);
    std::vector<std::string> in_order;
    for (const auto& name : order) {
        if (std::count(held.begin(), held.end(), name)) in_order.push_back(name);
    }
    EXPECT_EQ(held, in_order);
    std::size_t rows = 0;
    for (auto part : {window::command_rows(), window::edge_command_rows(), hotkey::command_rows(),
                      api_client::command_rows(), storage::command_rows()}) {
        for (const auto& row : part) EXPECT_EQ(std::count(held.begin(), held.end(), row.name), 1) << row.name;
        rows += part.size();
    }
    EXPECT_EQ(held.size(), rows);
    for (const auto& row : table)
        EXPECT_EQ((row.sync != nullptr) + (row.async != nullptr) + (row.queued != nullptr), 1) << row.name;
    // Moving the window waits for the main thread and the cloud service answers over the network: those
    // run as tasks; reading and writing the small local files stays on the main thread. The page's
    // storage is queued: started in the page's order, answered from the store's writer.
    const std::vector<std::string> local = {"api_reset_identity", "set_telemetry_consent",
                                            "get_telemetry_consent"};
    for (const auto& row : table) {
        const std::string name(row.name);
        const bool task = name == "hide_to_edge" || name == "show_from_edge" ||
                          (name.starts_with("api_") && std::count(local.begin(), local.end(), name) == 0);
        EXPECT_EQ(row.async != nullptr, task) << row.name;
        EXPECT_EQ(row.queued != nullptr, name.starts_with("storage_")) << row.name;
    }
}

}  // namespace
