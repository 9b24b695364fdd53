#pragma once
// The automatic update: asks the service for the current patch and, when it may be installed without
// asking (a known type, a minimum version this program meets), downloads, verifies and installs it, which
// ends the program. Once per start, a while after start-up, when the switch is on; and on demand.
#include <string>
#include <string_view>

#include "host/command.h"
#include "host/host.h"
#include "runtime/runtime.h"
#include "shell/result.h"

namespace update {

inline constexpr const char* kNoPatch = "无可用补丁";
inline constexpr const char* kPatchApplied = "补丁已应用";

// "patch", "full" or "incremental", whatever the case and the white space around.
bool parse_patch_type(std::string_view type);

// kNoPatch or kPatchApplied, or "检查补丁失败: {}", "补丁类型不受支持: {}", "当前版本 {} 低于补丁最低要求
// {}， 拒绝自动安装", or the download's and the installation's own errors.
rt::Task<shell::Result<std::string>> auto_update_impl(host::Host& host);

// Command: runs the automatic update whatever the switch says; its result text.
rt::Task<host::CommandResult> auto_update(host::Call call);

// Started once by the setup hook: after the start-up delay, reads the switch and, when it is on, runs the
// automatic update once. Reports only through the log ("[auto-update] ...").
rt::Task<void> auto_update_task(host::Host& host);

}  // namespace update
