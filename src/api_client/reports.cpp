/*
 * Carries out the page's telemetry commands. Each report builds its payload from the call's
 * arguments and hands it to send_telemetry, and the Delivery result becomes the command's answer.
 * Uninstall instead goes out as one signed request of its own, while consent, reset and flush work
 * on the Service's identity and queue directly. Most reports answer null when nothing was sent for
 * want of consent or credentials, but feedback answers an error then.
 */
#include "api_client/reports.h"

#include "api_client/errors.h"
#include "api_client/json_text.h"
#include "api_client/sender.h"
#include "http/status.h"

namespace api_client {
namespace {

// Reports whose failure the page sees as the sender's text; not sending for want of consent or credentials
// is no failure for them.
host::CommandResult delivered_or_quiet(const shell::Result<Delivery>& r) {
    // Any Delivery value, NoConsent and NoCredentials included, answers null; only a failed send
    // reaches the page.
    if (!r) return host::CommandError{r.error()};
    return host::Json(nullptr);
}

}  // namespace

rt::Task<shell::Result<Delivery>> report_event(Service& s, const std::string& event, const Json& properties) {
    const Json payload{{"event", event}, {"properties", properties}};
    auto r = co_await send_telemetry(s, kEventsPath, payload);
    co_return r;
}

rt::Task<shell::Result<Delivery>> report_usage(Service& s, std::int64_t duration, const std::string& page) {
    const Json payload{{"duration", duration}, {"page", page}};
    auto r = co_await send_telemetry(s, kUsagePath, payload);
    co_return r;
}

rt::Task<shell::Result<void>> report_uninstall(Service& s, const std::string& reason) {
    // The common fields are added before the text is written, so the signed body holds them.
    const Json payload = add_common_fields(s, Json{{"reason", reason}});
    const std::optional<std::string> body = write_json(payload);
    http::Client& client = s.uninstall_client();
    auto sent = co_await signed_request(s, client, kPost, kUninstallPath, body, false);
    if (!sent) co_return shell::fail(sent.error());
    const int status = sent.value().status;
    // Only 4xx and 5xx statuses fail; any other status, 302 for example, counts as delivered.
    if (status >= 400 && status <= 599) {
        co_return shell::fail("卸载上报失败: " + http::status_error_description(status, sent.value().url));
    }
    co_return shell::Result<void>();
}

host::CommandResult set_telemetry_consent(const host::Call& call) {
    const bool enabled = call.arg<bool>("enabled");
    // The file is written before the flag is set, and a failed write still changes the flag for
    // this run.
    service_of(call.host).identity.set_consent(enabled);
    return host::Json(nullptr);
}

host::CommandResult get_telemetry_consent(const host::Call& call) {
    return host::Json(service_of(call.host).identity.consent());
}

host::CommandResult api_reset_identity(const host::Call& call) {
    Service& s = service_of(call.host);
    // Caches are emptied first, the queue next and the files last; once done, the next user_id()
    // or device_id() finds neither cache nor file and makes a new id.
    s.identity.forget_cached_ids();
    s.queue.clear();
    s.identity.delete_id_files();
    return host::Json(nullptr);
}

rt::Task<host::CommandResult> api_report_event(host::Call call) {
    const auto event = call.arg<std::string>("event");
    const auto properties = call.arg<host::Json>("properties");
    auto r = co_await report_event(service_of(call.host), event, properties);
    co_return delivered_or_quiet(r);
}

rt::Task<host::CommandResult> api_report_error(host::Call call) {
    // The errorType argument goes out under the key "type".
    const Json payload{{"message", call.arg<std::string>("message")},
                       {"stack", call.arg<std::string>("stack")},
                       {"type", call.arg<std::string>("errorType")},
                       {"page", call.arg<std::string>("page")}};
    auto r = co_await send_telemetry(service_of(call.host), kErrorPath, payload);
    co_return delivered_or_quiet(r);
}

rt::Task<host::CommandResult> api_report_feedback(host::Call call) {
    const Json payload{{"content", call.arg<std::string>("content")},
                       {"contact", call.arg<std::string>("contact")}};
    auto r = co_await send_telemetry(service_of(call.host), kFeedbackPath, payload);
    if (!r) co_return host::CommandError{r.error()};
    // Feedback the user wrote is never reported as sent when it was not.
    if (r.value() == Delivery::NoConsent) co_return host::CommandError{std::string(kNoConsent)};
    if (r.value() == Delivery::NoCredentials) co_return host::CommandError{std::string(kNoCredentials)};
    co_return host::Json(nullptr);
}

rt::Task<host::CommandResult> api_report_usage(host::Call call) {
    const auto duration = call.arg<std::int64_t>("duration");
    const auto page = call.arg<std::string>("page");
    auto r = co_await report_usage(service_of(call.host), duration, page);
    co_return delivered_or_quiet(r);
}

rt::Task<host::CommandResult> api_report_uninstall(host::Call call) {
    const auto reason = call.arg<std::string>("reason");
    auto r = co_await report_uninstall(service_of(call.host), reason);
    if (!r) co_return host::CommandError{r.error()};
    co_return host::Json(nullptr);
}

rt::Task<host::CommandResult> api_flush_queue(host::Call call) {
    // The command answers null once the flush has finished.
    co_await flush_queue(service_of(call.host));
    co_return host::Json(nullptr);
}

}  // namespace api_client
