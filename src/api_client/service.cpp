/*
 * Gives the Service its configuration: the service settings of a test executable when one supplies
 * them, otherwise those built into the program. The two HTTP clients are each built on first
 * request under a mutex and then kept.
 */
#include "api_client/service.h"

#include "api_client/test_settings.h"

namespace api_client {
namespace {

Config initial_config() {
    Config config;
    const ServiceSettings* test = test_service_settings();
    // test_service_settings returns null unless a test executable links its own definition.
    config.service = test ? *test : built_service_settings();
    return config;
}

}  // namespace

Service::Service(host::Host& h) : host(h), config(initial_config()), identity(h.identity_files()) {}

http::Client& Service::client(std::unique_ptr<http::Client>& slot, std::chrono::milliseconds timeout) {
    // The lock makes two first callers build only one client. The returned reference stays valid
    // because the slot keeps the client.
    std::lock_guard lock(clients_m_);
    if (!slot) {
        slot = std::make_unique<http::Client>(
            http::ClientOptions{timeout, http::stay_on_origin(), true, kMaxReplyBytes});
    }
    return *slot;
}

http::Client& Service::retry_client() { return client(retry_client_, config.timing.request_timeout); }
http::Client& Service::uninstall_client() {
    return client(uninstall_client_, config.timing.uninstall_timeout);
}

}  // namespace api_client
