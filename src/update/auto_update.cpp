/*
 * Runs the automatic update: auto_update_impl checks the service for a patch, refuses unknown
 * types and too-old versions, then downloads and installs it, passing the downloaded path straight
 * to the installer. The command runs it at once; the background task waits the configured delay,
 * reads the switch on a blocking job, and runs it only when the switch is on, logging rather than
 * returning every outcome.
 */
#include "update/auto_update.h"

#include "api_client/versions.h"
#include "host/log.h"
#include "manifest/manifest.h"
#include "update/config.h"
#include "update/download.h"
#include "update/install.h"
#include "update/state.h"
#include "update/text.h"
#include "update/version.h"

namespace update {

bool parse_patch_type(std::string_view type) {
    // ASCII lower-casing finds the same matches as Unicode's here: no other character lower-cases to one of
    // these plain letters alone.
    const std::string t = ascii_lower(trim_white_space(type));
    return t == "patch" || t == "full" || t == "incremental";
}

rt::Task<shell::Result<std::string>> auto_update_impl(host::Host& host) {
    auto checked = co_await api_client::check_patch(host);
    if (!checked) co_return shell::fail("检查补丁失败: " + checked.error());
    const api_client::PatchInfo& patch = checked.value();
    // No update is a success text, not an error.
    if (!patch.has_update) co_return std::string(kNoPatch);
    if (!parse_patch_type(patch.type)) co_return shell::fail("补丁类型不受支持: " + patch.type);
    const std::string_view current = manifest::kVersion;
    // The minimum version is trimmed before comparing, so surrounding white space from the service
    // does not make it fail.
    if (!compare_versions(trim_white_space(patch.min_version), current)) {
        co_return shell::fail("当前版本 " + std::string(current) + " 低于补丁最低要求 " + patch.min_version +
                              "，拒绝自动安装");
    }
    auto path = co_await download_patch_impl(host, patch.url, patch.sha256);
    if (!path) co_return shell::fail(path.error());
    auto applied = co_await apply_patch_impl(host, path.value());
    if (!applied) co_return shell::fail(applied.error());
    co_return std::string(kPatchApplied);
}

rt::Task<host::CommandResult> auto_update(host::Call call) {
    auto result = co_await auto_update_impl(call.host);
    if (!result) co_return host::CommandError{result.error()};
    co_return host::Json(result.value());
}

rt::Task<void> auto_update_task(host::Host& host) {
    co_await host.runtime().sleep(updates_of(host).settings.auto_update_delay);

    // Filled inside the blocking job; if the job throws it stays empty, which is why the catch
    // returns before *on is read.
    std::optional<shell::Result<bool>> on;
    auto read = [&host, &on] { on = read_auto_update_config(host); };
    try {
        co_await host.runtime().blocking(read);
    } catch (const std::exception& e) {
        host::log_warn(std::string("[auto-update] 读取自动更新配置任务失败（忽略）: ") + e.what());
        co_return;
    }
    if (!*on) {
        host::log_warn("[auto-update] 读取自动更新配置失败（忽略）: " + on->error());
        co_return;
    }
    // Switch off: nothing is checked or downloaded.
    if (!on->value()) co_return;

    auto result = co_await auto_update_impl(host);
    if (!result) {
        host::log_warn("[auto-update] 自动更新失败（忽略）: " + result.error());
    } else {
        host::log_info("[auto-update] " + result.value());
    }
}

}  // namespace update
