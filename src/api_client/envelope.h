#pragma once
// Reading the cloud service's replies: the envelope around every answer, and the records inside it.
//
// The envelope is an object {code, data, message} or an array [code, data, message] (trailing ones may be
// left off). `code` is a 32-bit integer, 0 when absent, and JSON null is refused; `data` and `message`
// absent or null mean none. Records are read the same way, by key or by position in field order: unknown
// keys are skipped, a missing required key is a fault, other missing keys take their defaults; JSON null
// is a fault in VersionInfo, PatchInfo and SyncUploadResult and the default in the other two. Integers
// are JSON numbers without fraction or exponent that fit the field.
//
// A fault ends the reading; its text names the key, the expected type or record, or the expected length.
#include <cstdint>
#include <optional>
#include <string>

#include "api_client/records.h"
#include "shell/result.h"

namespace api_client {

template <class T>
struct ApiResponse {
    std::int32_t code = 0;
    std::optional<T> data;
    std::optional<std::string> message;
};

shell::Result<VersionInfo> read_version_info(const Json& v);
shell::Result<PatchInfo> read_patch_info(const Json& v);
shell::Result<SyncUploadResult> read_sync_upload_result(const Json& v);
shell::Result<SyncDownloadResult> read_sync_download_result(const Json& v);
shell::Result<SyncStatusResult> read_sync_status_result(const Json& v);

shell::Result<ApiResponse<VersionInfo>> read_version_response(const Json& reply);
shell::Result<ApiResponse<PatchInfo>> read_patch_response(const Json& reply);
shell::Result<ApiResponse<SyncUploadResult>> read_sync_upload_response(const Json& reply);
shell::Result<ApiResponse<SyncDownloadResult>> read_sync_download_response(const Json& reply);
shell::Result<ApiResponse<SyncStatusResult>> read_sync_status_response(const Json& reply);
// `data` of any JSON value (the sync delete reads it and drops it).
shell::Result<ApiResponse<Json>> read_any_response(const Json& reply);

}  // namespace api_client
