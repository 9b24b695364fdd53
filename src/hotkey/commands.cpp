#include "hotkey/commands.h"

#include <filesystem>
#include <string>

#include "host/log.h"
#include "host/settings_files.h"
#include "hotkey/hotkey.h"
#include "shell/main_thread.h"
#include "window/main_window.h"

namespace hotkey {
namespace {

constexpr const char* kNoService = "global shortcuts are not available in this session";

// The registered combinations, given back after a refused replacement; main thread.
void register_again(shell::GlobalShortcutPlugin& service, const std::vector<shell::Shortcut>& previous) {
    for (const shell::Shortcut& s : previous) {
        if (auto back = service.register_shortcut(s); !back) {
            host::log_warn("[hotkey] the previous hotkey could not be registered again: " + back.error());
        }
    }
}

// The saved text; empty when there is none or it cannot be used (the reason is logged).
std::string read_saved(const host::SettingsFiles& files) {
    host::SettingsRead read = files.read_json(kHotkeyFile);
    using S = host::SettingsRead::Outcome;
    if (read.outcome == S::Refused || read.outcome == S::Failed) {
        host::log_warn("[hotkey] " + std::string(kHotkeyFile) + " not used: " + read.error);
    }
    return read.ok() ? std::move(read.text) : std::string();
}

}  // namespace

host::CommandResult register_global_hotkey(const host::Call& call) {
    const std::string text = call.arg<std::string>("shortcut");
    auto shortcut = parse_hotkey_json(text);
    if (!shortcut) return host::CommandError{"无效的快捷键格式"};
    std::string display = hotkey_display_text(*shortcut);

    // Known before anything is unregistered: a folder that cannot be found leaves the hotkey as it was.
    const host::SettingsFiles& files = call.host.config_files();
    if (!files.folder()) return host::CommandError{files.folder().error()};

    shell::GlobalShortcutPlugin* service = call.app().global_shortcut();
    if (!service) return host::CommandError{std::string("快捷键注册失败: ") + kNoService};
    const std::vector<shell::Shortcut> previous = service->registered();
    (void)service->unregister_all();
    if (auto registered = service->register_shortcut(*shortcut); !registered) {
        // The user keeps the hotkey that worked, and the page, which keeps showing it, tells the truth.
        register_again(*service, previous);
        return host::CommandError{"快捷键注册失败: " + registered.error()};
    }

    // Written whole through a temporary file: a crash never leaves half a file behind.
    host::SettingsWrite written = files.write(kHotkeyFile, text);
    if (!written.ok()) return host::CommandError{"保存快捷键配置失败: " + written.error};
    return host::Json(std::move(display));
}

host::CommandResult get_global_hotkey(const host::Call& call) {
    const host::SettingsFiles& files = call.host.config_files();
    if (!files.folder()) return host::CommandError{files.folder().error()};
    std::string text = read_saved(files);
    if (text.empty()) return host::Json(std::string(kDefaultHotkeyJson));
    return host::Json(std::move(text));
}

std::span<const host::CommandRow> command_rows() {
    static constexpr host::CommandRow kRows[] = {
        {"register_global_hotkey", register_global_hotkey},
        {"get_global_hotkey", get_global_hotkey},
    };
    return kRows;
}

rt::Task<void> hotkey_registration_task(host::Host& host) {
    // Without a configuration folder the file is looked for in the working folder.
    const host::SettingsFiles here{std::filesystem::path(".")};
    const host::SettingsFiles& files = host.config_files().folder() ? host.config_files() : here;
    const std::string text = co_await host.runtime().blocking([&files] { return read_saved(files); });
    const shell::Shortcut shortcut = parse_hotkey_json(text).value_or(default_hotkey());

    shell::Result<void> registered{};
    try {
        registered = co_await host.on_main([&shortcut](shell::App& app) -> shell::Result<void> {
            shell::GlobalShortcutPlugin* service = app.global_shortcut();
            if (!service) return shell::fail(kNoService);
            // The page chose a hotkey meanwhile: that one is newer than the file read above.
            if (!service->registered().empty()) return {};
            return service->register_shortcut(shortcut);
        });
    } catch (const shell::AppEnded&) {
        co_return;
    }
    if (!registered) host::log_warn("[警告] 全局快捷键注册失败: " + registered.error());
}

void on_global_shortcut(shell::App& app, const shell::Shortcut&, shell::ShortcutState state) {
    if (state == shell::ShortcutState::Pressed) window::toggle_main_window(app);
}

}  // namespace hotkey
