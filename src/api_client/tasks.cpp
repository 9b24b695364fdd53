#include "api_client/tasks.h"

#include <future>

#include "api_client/reports.h"
#include "api_client/sender.h"

namespace api_client {
namespace {

// The heartbeat reports one period of use on the main page, whatever time really passed.
constexpr std::int64_t kUsageSeconds = 60;
const std::string kUsagePage = "main";
const std::string kLaunchEvent = "app_launch";
constexpr int kFlushEveryTicks = 5;

rt::Task<void> uninstall_report_task(Service& s, const std::string& reason, std::promise<void>& done) {
    struct Done {
        std::promise<void>& p;
        ~Done() { p.set_value(); }
    } signal{done};
    auto result = co_await report_uninstall(s, reason);  // success or not, the mode ends the same way
    (void)result;
}

}  // namespace

rt::Task<void> app_launch_task(host::Host& host) {
    Service& s = service_of(host);
    s.identity.load_consent();
    if (!s.identity.consent()) co_return;
    (void)s.identity.device_id();
    (void)s.identity.user_id();
    const Json no_properties = Json::object();
    auto result = co_await report_event(s, kLaunchEvent, no_properties);  // a failure waits in the queue
    (void)result;
}

rt::Task<void> heartbeat_task(host::Host& host) {
    Service& s = service_of(host);
    const auto period = s.config.timing.heartbeat_period;
    // Ticks fall due every period from now on; one that fell due while a report or a flush ran is taken
    // at once.
    auto next = Clock::now();
    std::int64_t ticks = 0;
    for (;;) {
        next += period;
        co_await host.runtime().sleep(next - Clock::now());
        if (host.app_quitting.load()) co_return;
        ++ticks;
        if (s.identity.consent()) {
            auto result = co_await report_usage(s, kUsageSeconds, kUsagePage);
            (void)result;
        }
        if (ticks % kFlushEveryTicks == 0 && s.identity.consent()) co_await flush_queue(s);
    }
}

void send_uninstall_report(host::Host& host, const std::string& reason) {
    Service& s = service_of(host);
    s.identity.load_consent();
    (void)s.identity.device_id();
    (void)s.identity.user_id();
    std::promise<void> done;
    auto finished = done.get_future();
    host.runtime().spawn(uninstall_report_task(s, reason, done));
    finished.wait();
}

}  // namespace api_client
