#pragma once
// The global hotkey: a system-wide key combination (Ctrl+Alt+V unless the user chose another) that shows
// and hides window "main" from any application. The combination lives in the global-shortcut plug-in;
// its saved form (a HotkeyConfig text, hotkey/hotkey.h) in hotkey.json in the configuration folder.
#include <span>

#include "host/command.h"
#include "host/host.h"
#include "shell/shell.h"

namespace hotkey {

// `shortcut`: a HotkeyConfig text. Replaces the registered combination with it and saves the text as
// it came; answers the display text ("Ctrl+Alt+V"). Fails with "无效的快捷键格式" (nothing changed),
// the configuration folder's own text (nothing changed), "快捷键注册失败: {}" (the previous combination
// is registered again, the file is unchanged) or "保存快捷键配置失败: {}" (the new combination is
// registered, not saved). Main thread.
host::CommandResult register_global_hotkey(const host::Call& call);

// The saved HotkeyConfig text as it is in the file; the default text when there is none (missing,
// empty, unreadable or not to be trusted). Fails only when the configuration folder is unknown.
host::CommandResult get_global_hotkey(const host::Call& call);

// This folder's rows of the command table.
std::span<const host::CommandRow> command_rows();

// Registers the saved combination (the default when the file is missing or not a HotkeyConfig); a
// refusal is logged and the program runs without a hotkey. Started once, after the tray was built.
rt::Task<void> hotkey_registration_task(host::Host& host);

// The plug-in's handler: a press of the combination hides window "main" when it is visible, else shows
// and focuses it. The release does nothing, and a held key is one press (the plug-in drops its
// auto-repeat). Main thread.
void on_global_shortcut(shell::App& app, const shell::Shortcut& shortcut, shell::ShortcutState state);

}  // namespace hotkey
