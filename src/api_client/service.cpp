#include "api_client/service.h"

#include "api_client/test_settings.h"

namespace api_client {
namespace {

Config initial_config() {
    Config config;
    const ServiceSettings* test = test_service_settings();
    config.service = test ? *test : built_service_settings();
    return config;
}

}  // namespace

Service::Service(host::Host& h) : host(h), config(initial_config()), identity(h.identity_files()) {}

http::Client& Service::retry_client() {
    std::lock_guard lock(clients_m_);
    if (!retry_client_) {
        retry_client_ = std::make_unique<http::Client>(
            http::ClientOptions{config.timing.request_timeout, http::stay_on_origin(), true});
    }
    return *retry_client_;
}

http::Client& Service::uninstall_client() {
    std::lock_guard lock(clients_m_);
    if (!uninstall_client_) {
        uninstall_client_ = std::make_unique<http::Client>(
            http::ClientOptions{config.timing.uninstall_timeout, http::stay_on_origin(), true});
    }
    return *uninstall_client_;
}

}  // namespace api_client
