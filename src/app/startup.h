#pragma once
// Process start-up and shutdown: run() and the handlers it installs.
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "shell/shell.h"

namespace app {

// The quitting flag is host.app_quitting: set by the tray's quit (and by SIGTERM, SIGINT and SIGHUP,
// which end the program the same way) and by the run loop's final exit event, never reset, read by
// background tasks.

inline constexpr const char* kUninstallFlag = "--uninstall-report";
inline constexpr const char* kReasonFlag = "--reason";
inline constexpr const char* kDefaultUninstallReason = "用户主动卸载";

// Whether the arguments (program path included) ask for the uninstall-report mode: an argument equal
// to "--uninstall-report" anywhere.
bool is_uninstall_mode(const std::vector<std::string>& args);
// The argument after the first "--reason"; the default reason when it is absent or the last argument.
std::string uninstall_reason(const std::vector<std::string>& args);

// The tray menu.
inline constexpr const char* kTrayShow = "show";
inline constexpr const char* kTrayHide = "hide";
inline constexpr const char* kTrayQuit = "quit";
inline constexpr const char* kTrayTooltip = "Plenora";
inline constexpr const char* kNoIconWarning = "[warn] 未配置窗口图标，托盘将使用系统默认图标";
inline constexpr const char* kNoTrayCloseMessage =
    "[tray] no system tray shows the icon (no StatusNotifierWatcher with a host on the session bus, "
    "no XEmbed tray): closing the window minimises it instead of hiding it";

shell::Result<void> setup_app(host::Host& host, shell::App& app);
void on_tray_menu_event(host::Host& host, shell::App& app, const std::string& id);
// The tray's quit: the flag set, then the exit with code 0 (the pages leave, their writes are stored).
void quit(host::Host& host, shell::App& app);
void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);
// A close request hides the window where a tray shows the icon; elsewhere it minimises it and logs why.
void on_window_event(shell::Window& window, const shell::WindowEvent& event);
void on_run_event(host::Host& host, shell::App& app, const shell::RunEvent& event);

// Points the runtime's log sink (the framework's and the runtime's own lines) at the file logger.
void log_runtime_to_file();

// The whole program; never returns: the process ends inside. `extra` plug-ins join the program's own
// (the end-to-end tests' build adds a probe).
[[noreturn]] void run(int argc, char** argv, std::vector<std::unique_ptr<shell::Plugin>> extra = {});

}  // namespace app
