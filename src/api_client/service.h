#pragma once
// The cloud client's state in the Host (host.state<Service>()): the service's address and credentials, the
// time constants, the identity and consent, the offline queue, the flush lock and the HTTP clients. Built
// on first use; every part guards its own fields.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "api_client/identity.h"
#include "api_client/queue.h"
#include "host/host.h"
#include "http/client.h"
#include "runtime/async_lock.h"

namespace api_client {

// Set when the program is built (CMake: api_base_url, api_key, api_secret); empty by default, and then
// nothing is ever sent.
struct ServiceSettings {
    std::string base_url;  // "https://" + host, no trailing "/"
    std::string key;       // X-App-Key
    std::string secret;    // the signing key
};

// The longest reply body read from the service. Its replies are small records; the largest is a sync
// download, a library cut to 2,097,152 characters of JSON, at most 6 bytes each (a \uXXXX escape), in its
// envelope: 12 MiB and a margin. A longer body is not read (a failed read, like a lost connection).
inline constexpr std::uint64_t kMaxReplyBytes = 16 * 1024 * 1024;

struct Timing {
    std::chrono::milliseconds retry_delay{1000};        // the first wait between attempts; doubles after each
    std::chrono::milliseconds flush_budget{30000};      // time a flush may spend on requests
    std::chrono::milliseconds heartbeat_period{60000};  // one usage report per period
    std::chrono::milliseconds request_timeout{15000};   // each attempt of the retrying sender
    std::chrono::milliseconds uninstall_timeout{5000};  // the one attempt of the uninstall report
};

struct Config {
    ServiceSettings service;
    Timing timing;
    bool has_credentials() const { return !service.key.empty() && !service.secret.empty(); }
};

// The program's settings as built (a test executable may supply its own).
ServiceSettings built_service_settings();

class Service {
public:
    explicit Service(host::Host& host);

    host::Host& host;
    // Read by every request. A test may replace it right after the Service is made, before any request.
    Config config;
    Identity identity;
    EventQueue queue;
    rt::AsyncLock flush_lock;  // one flush of the offline queue at a time

    // The HTTP clients, each built on first use and kept: every attempt of the retrying sender, and the
    // uninstall report.
    http::Client& retry_client();
    http::Client& uninstall_client();

private:
    // Built once (https only, redirects only on the service's own origin, replies up to kMaxReplyBytes) and
    // kept.
    http::Client& client(std::unique_ptr<http::Client>& slot, std::chrono::milliseconds timeout);

    std::mutex clients_m_;
    std::unique_ptr<http::Client> retry_client_, uninstall_client_;
};

// The Service of this Host.
inline Service& service_of(host::Host& host) { return host.state<Service>(); }

}  // namespace api_client
