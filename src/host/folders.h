#pragma once
// The folders the host's files live in, determined once at start-up from the session's XDG folders
// (the framework's path resolver, shell/dirs.h), or given by a test.
#include <filesystem>
#include <string_view>

#include "shell/result.h"

namespace host {

struct Folders {
    // The application's configuration folder, app_config_dir (<config>/<identifier>): hotkey.json,
    // zvn_auto_update.json.
    shell::Result<std::filesystem::path> config;
    // The identity folder (<config>/zorvane-template): user_id, device_id, telemetry_consent. Without a
    // configuration folder (neither XDG_CONFIG_HOME nor HOME), zorvane-template in the working folder.
    shell::Result<std::filesystem::path> identity;
    // The application's local data folder (<data>/<identifier>): the page's storage.
    shell::Result<std::filesystem::path> data;

    // The program's folders for its identifier; a folder fails with the resolver's text when neither the
    // XDG variable nor HOME is set.
    static Folders standard(std::string_view identifier);
    // root/config, root/identity and root/data (tests). Nothing is created.
    static Folders inside(const std::filesystem::path& root);
};

}  // namespace host
