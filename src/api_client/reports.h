#pragma once
// The telemetry reports: analytics events, error reports, feedback, usage reports (through send_telemetry)
// and the uninstall report (sent once, directly, without retry or queue).
#include <cstdint>
#include <string>

#include "api_client/service.h"
#include "api_client/telemetry.h"
#include "host/command.h"

namespace api_client {

rt::Task<shell::Result<Delivery>> report_event(Service& s, const std::string& event, const Json& properties);
rt::Task<shell::Result<Delivery>> report_usage(Service& s, std::int64_t duration, const std::string& page);

// One attempt with the uninstall client (5 s). Errors: those of signed_request, and "卸载上报失败: {}" for
// a status from 400 to 599 (the body is not read).
rt::Task<shell::Result<void>> report_uninstall(Service& s, const std::string& reason);

host::CommandResult set_telemetry_consent(const host::Call& call);
host::CommandResult get_telemetry_consent(const host::Call& call);
host::CommandResult api_reset_identity(const host::Call& call);
rt::Task<host::CommandResult> api_report_event(host::Call call);
rt::Task<host::CommandResult> api_report_error(host::Call call);
rt::Task<host::CommandResult> api_report_feedback(host::Call call);
rt::Task<host::CommandResult> api_report_usage(host::Call call);
rt::Task<host::CommandResult> api_report_uninstall(host::Call call);
rt::Task<host::CommandResult> api_flush_queue(host::Call call);

}  // namespace api_client
