/*
 * Merges the command rows each subsystem supplies into one table, sorted by a fixed list of names:
 * the program's 35, then the host's 6 storage commands. kOrder is joined from the two lists at
 * compile time. join_command_rows sorts rows by each name's index in kOrder and rejects a name
 * that is unknown or appears twice. command_table builds the program's table on first use and
 * keeps it for the life of the process.
 */
#include "app/commands.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "api_client/commands.h"
#include "hotkey/commands.h"
#include "storage/commands.h"
#include "update/commands.h"
#include "webdav/commands.h"
#include "window/commands.h"
#include "window/edge_hide.h"

namespace app {
namespace {

// The page's commands of the program, in the order of comparison.
constexpr std::array<std::string_view, 35> kProgramOrder{
    "restart_app",
    "send_ctrl_v",
    "set_edge_hide_enabled",
    "get_edge_hide_enabled",
    "hide_to_edge",
    "show_from_edge",
    "get_cursor_position",
    "set_window_opacity",
    "webdav_upload",
    "webdav_download",
    "save_webdav_password",
    "get_webdav_password",
    "delete_webdav_password",
    "api_report_event",
    "api_report_error",
    "api_report_feedback",
    "api_report_usage",
    "api_report_uninstall",
    "api_check_version",
    "api_check_patch",
    "api_reset_identity",
    "api_flush_queue",
    "set_telemetry_consent",
    "get_telemetry_consent",
    "api_sync_upload",
    "api_sync_download",
    "api_sync_delete",
    "api_sync_status",
    "download_patch",
    "apply_patch",
    "auto_update",
    "get_auto_update_config",
    "set_auto_update_config",
    "register_global_hotkey",
    "get_global_hotkey",
};

// The host's own commands, compared after the program's: they serve the framework's side of the page
// (its storage object, in place of the web view's local storage) and none of the program's features.
constexpr std::array<std::string_view, 6> kHostOwnOrder{
    "storage_load",       "storage_set_item",     "storage_remove_item",
    "storage_wait_saved", "storage_notice_shown", "storage_write",
};

// Copies a into the first A slots and b into the next B, so b's entries are shifted by A; being
// constexpr, it runs at compile time for kOrder.
template <std::size_t A, std::size_t B>
constexpr std::array<std::string_view, A + B> joined(const std::array<std::string_view, A>& a,
                                                     const std::array<std::string_view, B>& b) {
    std::array<std::string_view, A + B> out{};
    for (std::size_t i = 0; i < A; ++i) out[i] = a[i];
    for (std::size_t i = 0; i < B; ++i) out[A + i] = b[i];
    return out;
}

// 41 names: indices 0 to 34 are the program's and 35 to 40 the host's own, so storage_load sits at
// 35.
constexpr auto kOrder = joined(kProgramOrder, kHostOwnOrder);

// A linear scan of the 41 names; an absent name throws instead of returning a position, which is
// how unknown rows are refused.
std::size_t position_of(std::string_view name) {
    auto it = std::find(kOrder.begin(), kOrder.end(), name);
    if (it == kOrder.end())
        throw std::logic_error("command " + std::string(name) + " is not in the command order");
    return static_cast<std::size_t>(it - kOrder.begin());
}

}  // namespace

std::span<const std::string_view> command_order() { return kOrder; }
std::span<const std::string_view> program_command_order() { return kProgramOrder; }
std::span<const std::string_view> host_own_command_order() { return kHostOwnOrder; }

std::vector<host::CommandRow> join_command_rows(
    std::initializer_list<std::span<const host::CommandRow>> parts) {
    std::vector<host::CommandRow> table;
    for (auto part : parts) table.insert(table.end(), part.begin(), part.end());
    // Each comparison looks both names up again, so a row named outside the order throws from
    // inside the sort; api_check_version (18) lands before storage_load (35) whichever part
    // supplied it.
    std::sort(table.begin(), table.end(),
              [](const auto& a, const auto& b) { return position_of(a.name) < position_of(b.name); });
    // After the sort, rows with the same name share a position and lie side by side, so one pass
    // over neighbours finds any duplicate.
    auto twice = std::adjacent_find(table.begin(), table.end(),
                                    [](const auto& a, const auto& b) { return a.name == b.name; });
    if (twice != table.end()) throw std::logic_error("command " + std::string(twice->name) + " has two rows");
    return table;
}

// The static is initialised once under the language's rules; if joining throws, the exception
// reaches the caller and the next call tries again.
std::span<const host::CommandRow> command_table() {
    // Each subsystem's rows; a subsystem added to the program adds its command_rows() here.
    static const std::vector<host::CommandRow> table =
        join_command_rows({window::command_rows(), window::edge_command_rows(), hotkey::command_rows(),
                           api_client::command_rows(), storage::command_rows(), update::command_rows(),
                           webdav::command_rows()});
    return table;
}

}  // namespace app
