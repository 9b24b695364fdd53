/*
 * Asks the service for the latest program version and the latest patch. Each request is a GET
 * whose query names this build's version and platform. The reply goes through request_with_retry
 * and is judged into a VersionInfo or PatchInfo, with its own error texts for a failed parse and
 * for empty data. The command wrappers turn a failure into a CommandError and a success into a
 * record for the page.
 */
#include "api_client/versions.h"

#include "api_client/answer.h"
#include "api_client/telemetry.h"
#include "manifest/manifest.h"

namespace api_client {
namespace {

std::string query() {
    // Both values go into the query without percent-encoding, giving "?version=" followed by
    // manifest::kVersion and then "&platform=linux".
    return "?version=" + std::string(manifest::kVersion) + "&platform=" + std::string(kPlatform);
}

}  // namespace

// The base URL is returned exactly as configured, so it is empty when the program was built
// without service settings.
std::string service_base_url(host::Host& host) { return service_of(host).config.service.base_url; }

std::string version_check_path() { return "/v1/versions/latest" + query(); }
std::string patch_check_path() { return "/v1/patches/latest" + query(); }

rt::Task<shell::Result<VersionInfo>> check_version(host::Host& host) {
    const std::string path = version_check_path();
    const std::optional<Json> no_body;
    Reply reply = co_await request_with_retry(service_of(host), kGet, path, no_body);
    auto judged =
        judge_reply<VersionInfo>(reply, read_version_response, "解析版本信息失败: ", "版本数据为空");
    // A judgement failure passes its text on unchanged; a success hands back the judged record
    // itself.
    if (!judged) co_return shell::fail(judged.error());
    co_return std::move(*judged.value());
}

rt::Task<shell::Result<PatchInfo>> check_patch(host::Host& host) {
    const std::string path = patch_check_path();
    const std::optional<Json> no_body;
    Reply reply = co_await request_with_retry(service_of(host), kGet, path, no_body);
    auto judged = judge_reply<PatchInfo>(reply, read_patch_response, "解析补丁信息失败: ", "补丁数据为空");
    if (!judged) co_return shell::fail(judged.error());
    co_return std::move(*judged.value());
}

rt::Task<host::CommandResult> api_check_version(host::Call call) {
    auto r = co_await check_version(call.host);
    // The error text from check_version reaches the page unchanged.
    if (!r) co_return host::CommandError{r.error()};
    co_return record_value(r.value());
}

rt::Task<host::CommandResult> api_check_patch(host::Call call) {
    auto r = co_await check_patch(call.host);
    if (!r) co_return host::CommandError{r.error()};
    co_return record_value(r.value());
}

}  // namespace api_client
