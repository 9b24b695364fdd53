/*
 * Lists this module's commands as rows for the host's command table. command_rows returns a span
 * over a static array, so the rows live for the whole program.
 */
#include "api_client/commands.h"

#include "api_client/reports.h"
#include "api_client/sync.h"
#include "api_client/versions.h"

namespace api_client {
namespace {

// Rows come in two shapes. api_reset_identity and the two telemetry-consent commands put their
// function in the second slot, and the rest leave that slot null and put it in the third;
// host::CommandRow decides what each slot means.
constexpr host::CommandRow kRows[] = {
    {"api_report_event", nullptr, api_report_event},
    {"api_report_error", nullptr, api_report_error},
    {"api_report_feedback", nullptr, api_report_feedback},
    {"api_report_usage", nullptr, api_report_usage},
    {"api_report_uninstall", nullptr, api_report_uninstall},
    {"api_check_version", nullptr, api_check_version},
    {"api_check_patch", nullptr, api_check_patch},
    {"api_reset_identity", api_reset_identity},
    {"api_flush_queue", nullptr, api_flush_queue},
    {"set_telemetry_consent", set_telemetry_consent},
    {"get_telemetry_consent", get_telemetry_consent},
    {"api_sync_upload", nullptr, api_sync_upload},
    {"api_sync_download", nullptr, api_sync_download},
    {"api_sync_delete", nullptr, api_sync_delete},
    {"api_sync_status", nullptr, api_sync_status},
};

}  // namespace

std::span<const host::CommandRow> command_rows() { return kRows; }

}  // namespace api_client
