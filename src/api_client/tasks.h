#pragma once
// The cloud client's background work: the launch event and the heartbeat, started once by the setup hook,
// and the uninstall-report mode of the command line.
#include <string>

#include "host/host.h"
#include "runtime/runtime.h"

namespace api_client {

// Loads the consent file; with consent, makes sure both ids exist and sends the "app_launch" event.
rt::Task<void> app_launch_task(host::Host& host);

// Every period (60 s) after the first: a usage report of 60 s on page "main" when consent is given, and
// every fifth tick a flush of the offline queue (consent tested again). Ends at the first tick after the
// program began to quit.
rt::Task<void> heartbeat_task(host::Host& host);

// The uninstall-report mode: loads the consent, makes sure both ids exist and sends one uninstall report
// with `reason`, whose outcome is ignored. Blocks the calling thread (not a worker) until it is done.
void send_uninstall_report(host::Host& host, const std::string& reason);

}  // namespace api_client
