#pragma once
// The cloud-sync commands: the page's four requests carried to the service and its answers handed back.
// The host keeps no sync state and does not look into the payload, the ids or the times.
#include "host/command.h"

namespace api_client {

rt::Task<host::CommandResult> api_sync_upload(host::Call call);
rt::Task<host::CommandResult> api_sync_download(host::Call call);
rt::Task<host::CommandResult> api_sync_delete(host::Call call);
rt::Task<host::CommandResult> api_sync_status(host::Call call);

}  // namespace api_client
