#include "update/config.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "host/log.h"
#include "platform/folders.h"

namespace update {
namespace {

using Json = nlohmann::json;

// What the strict reader of the settings file accepts: JSON text alone (no byte-order mark, which the JSON
// library would skip on its own).
std::optional<Json> parse_strict(const std::string& text) {
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

const Json* enabled_member(const Json& value) {
    if (!value.is_object()) return nullptr;
    auto it = value.find("enabled");
    return it == value.end() ? nullptr : &*it;
}

bool string_means_on(const std::string& s) { return s == "true" || s == "1"; }

// The configuration folder of this program, or the error of the commands.
shell::Result<const host::SettingsFiles*> config_files(host::Host& host) {
    const host::SettingsFiles& files = host.config_files();
    if (!files.folder()) return shell::fail("获取配置目录失败: " + files.folder().error());
    return &files;
}

// The temporary folder where an earlier release kept the file (none: nothing to migrate).
host::SettingsFiles old_location() {
    if (auto temp = platform::private_temp_dir()) return host::SettingsFiles(*temp);
    return host::SettingsFiles(shell::fail(std::string("no private temporary folder")));
}

}  // namespace

bool switch_from_text(const std::string& text) {
    auto value = parse_strict(text);
    const Json* enabled = value ? enabled_member(*value) : nullptr;
    if (!enabled) return false;
    if (enabled->is_boolean()) return enabled->get<bool>();
    if (enabled->is_string()) return string_means_on(enabled->get<std::string>());
    return false;
}

bool read_switch(const host::SettingsFiles& config) {
    host::SettingsRead read = config.read_json(kAutoUpdateFile);
    // A file that is there but not taken is worth a line; a missing or unreadable one is the plain "off".
    if (read.outcome == host::SettingsRead::Outcome::Refused) {
        host::log_warn(std::string("[auto-update] ") + kAutoUpdateFile + " not used: " + read.error);
    }
    return read.ok() && switch_from_text(read.text);
}

shell::Result<void> write_switch(const host::SettingsFiles& config, bool enabled) {
    host::SettingsWrite written =
        config.write(kAutoUpdateFile, enabled ? R"({"enabled":true})" : R"({"enabled":false})");
    using S = host::SettingsWrite::Outcome;
    if (written.outcome == S::FolderFailed) return shell::fail("创建配置目录失败: " + written.error);
    if (written.outcome == S::WriteFailed) return shell::fail("保存配置失败: " + written.error);
    return {};
}

void migrate_switch(const host::SettingsFiles& config, const host::SettingsFiles& old) {
    if (!config.folder() || !old.folder()) return;
    std::error_code ec;
    // Anything at the new path (a file, a folder, a link) ends the migration for good.
    const auto here = std::filesystem::symlink_status(config.folder().value() / kAutoUpdateFile, ec);
    if (here.type() != std::filesystem::file_type::not_found) return;  // also when it cannot be looked at

    host::SettingsRead read = old.read_json(kAutoUpdateFile);
    if (!read.ok()) return;
    auto value = parse_strict(read.text);
    const Json* enabled = value ? enabled_member(*value) : nullptr;
    if (!enabled || !(enabled->is_boolean() || enabled->is_string())) return;
    const bool on =
        enabled->is_boolean() ? enabled->get<bool>() : string_means_on(enabled->get<std::string>());

    if (auto written = write_switch(config, on); !written) {
        host::log_warn("自动更新配置迁移失败（忽略）: " + written.error());
        return;
    }
    (void)old.remove(kAutoUpdateFile);
}

shell::Result<bool> read_auto_update_config(host::Host& host) {
    auto files = config_files(host);
    if (!files) return shell::fail(files.error());
    migrate_switch(*files.value(), old_location());
    return read_switch(*files.value());
}

host::CommandResult get_auto_update_config(const host::Call& call) {
    auto on = read_auto_update_config(call.host);
    if (!on) return host::CommandError{on.error()};
    return host::Json(on.value());
}

host::CommandResult set_auto_update_config(const host::Call& call) {
    const bool enabled = call.arg<bool>("enabled");
    auto files = config_files(call.host);
    if (!files) return host::CommandError{files.error()};
    migrate_switch(*files.value(), old_location());
    if (auto written = write_switch(*files.value(), enabled); !written)
        return host::CommandError{written.error()};
    return host::Json(nullptr);
}

}  // namespace update
