/*
 * Carries the page's four sync commands to the service. Upload and delete POST a JSON body built
 * from the call's arguments. Download and status GET a path whose query values are
 * percent-encoded. Each reply from request_with_retry goes to judge_reply with a reader and two
 * error texts: one for a failed parse and one for empty data. The result becomes either a
 * CommandError with the text or a record for the page. Delete alone drops the answer's data and
 * hands back null.
 */
#include "api_client/sync.h"

#include "api_client/answer.h"
#include "api_client/signing.h"

namespace api_client {
namespace {

const std::string kUploadPath = "/v1/sync/upload";
const std::string kDeletePath = "/v1/sync/delete";

template <class T>
host::CommandResult record_or_error(const shell::Result<std::optional<T>>& judged) {
    // A failed judgement becomes a CommandError with its text; otherwise the record inside the
    // optional goes to record_value.
    if (!judged) return host::CommandError{judged.error()};
    return record_value(*judged.value());
}

}  // namespace

rt::Task<host::CommandResult> api_sync_upload(host::Call call) {
    // The page's values are placed in the body as given. The body is a named object so that the
    // reference parameter of request_with_retry binds to something that outlives its co_await.
    const std::optional<Json> body = Json{{"userId", call.arg<std::string>("userId")},
                                          {"deviceId", call.arg<std::string>("deviceId")},
                                          {"data", call.arg<host::Json>("data")},
                                          {"lastModified", call.arg<std::int64_t>("lastModified")}};
    Reply reply = co_await request_with_retry(service_of(call.host), kPost, kUploadPath, body);
    co_return record_or_error(judge_reply<SyncUploadResult>(reply, read_sync_upload_response,
                                                            "解析同步上传结果失败: ", "同步上传数据为空"));
}

rt::Task<host::CommandResult> api_sync_download(host::Call call) {
    const auto user_id = call.arg<std::string>("userId");
    const auto device_id = call.arg<std::string>("deviceId");
    const std::string path =
        "/v1/sync/download?userId=" + percent_encode(user_id) + "&deviceId=" + percent_encode(device_id);
    const std::optional<Json> no_body;
    Reply reply = co_await request_with_retry(service_of(call.host), kGet, path, no_body);
    co_return record_or_error(judge_reply<SyncDownloadResult>(reply, read_sync_download_response,
                                                              "解析同步下载结果失败: ", "同步下载数据为空"));
}

rt::Task<host::CommandResult> api_sync_delete(host::Call call) {
    const std::optional<Json> body = Json{{"userId", call.arg<std::string>("userId")}};
    Reply reply = co_await request_with_retry(service_of(call.host), kPost, kDeletePath, body);
    // Whatever data the answer holds is dropped; none is needed.
    auto judged = judge_reply<Json>(reply, read_any_response, "解析同步删除结果失败: ", std::nullopt);
    if (!judged) co_return host::CommandError{judged.error()};
    // A successful delete answers the page with null.
    co_return host::Json(nullptr);
}

rt::Task<host::CommandResult> api_sync_status(host::Call call) {
    // The user id is encoded the same way as in the download query.
    const std::string path = "/v1/sync/status?userId=" + percent_encode(call.arg<std::string>("userId"));
    const std::optional<Json> no_body;
    Reply reply = co_await request_with_retry(service_of(call.host), kGet, path, no_body);
    co_return record_or_error(judge_reply<SyncStatusResult>(reply, read_sync_status_response,
                                                            "解析同步状态失败: ", "同步状态数据为空"));
}

}  // namespace api_client
