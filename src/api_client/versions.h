#pragma once
// The version and patch checks: one signed GET each, with this program's version and platform in the
// query; the answer is handed on as it is (no comparison happens here).
#include "api_client/records.h"
#include "host/command.h"
#include "host/host.h"
#include "shell/result.h"

namespace api_client {

// "/v1/versions/latest?version=1.4.0&platform=linux" (and "/v1/patches/latest?..."): the values need no
// encoding.
std::string version_check_path();
std::string patch_check_path();

// The service's address ("https://" and its host name; "" in a build without one): patch packages come
// from this host only.
std::string service_base_url(host::Host& host);

// Errors: the sender's text, "解析版本信息失败: {}", api_error_text, "版本数据为空".
rt::Task<shell::Result<VersionInfo>> check_version(host::Host& host);
// Errors: the sender's text, "解析补丁信息失败: {}", api_error_text, "补丁数据为空".
rt::Task<shell::Result<PatchInfo>> check_patch(host::Host& host);

rt::Task<host::CommandResult> api_check_version(host::Call call);
rt::Task<host::CommandResult> api_check_patch(host::Call call);

}  // namespace api_client
