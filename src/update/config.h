#pragma once
// The auto-update switch: whether patches are installed without asking, kept in zvn_auto_update.json
// in the configuration folder as {"enabled":true} or {"enabled":false}. Off unless the file says on.
// An earlier release kept the file in the temporary folder; the first read or write moves it here.
#include <string>

#include "host/command.h"
#include "host/host.h"
#include "host/settings_files.h"
#include "shell/result.h"

namespace update {

inline constexpr const char* kAutoUpdateFile = "zvn_auto_update.json";

// The switch as a file's text gives it: on for "enabled" true or the exact strings "true" and "1"; off
// for everything else (another string, a number, null, no "enabled", not an object, not JSON; a
// byte-order mark makes the text no JSON).
bool switch_from_text(const std::string& text);

// Off when the file is missing, cannot be read or is not to be trusted (another account's, a link, one far
// too large or too deeply nested: these are logged).
bool read_switch(const host::SettingsFiles& config);

// Written whole through a temporary file. Errors: "创建配置目录失败: {}", "保存配置失败: {}".
shell::Result<void> write_switch(const host::SettingsFiles& config, bool enabled);

// Moves the file of the temporary folder `old` into `config` when `config` has none yet and the old file's
// "enabled" is a boolean or a string; the old file is then deleted. An old file of another account (or a
// link, or one that others may write) is left alone. Never fails: a failed write is logged.
void migrate_switch(const host::SettingsFiles& config, const host::SettingsFiles& old);

// The switch of this program (the migration first). Error: "获取配置目录失败: {}".
shell::Result<bool> read_auto_update_config(host::Host& host);

// Commands: the switch as a JSON boolean; `enabled` stored (null).
host::CommandResult get_auto_update_config(const host::Call& call);
host::CommandResult set_auto_update_config(const host::Call& call);

}  // namespace update
