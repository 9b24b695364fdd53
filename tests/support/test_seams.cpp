// The strong definitions of the program's test seams (see src/http/routing.h and
// src/api_client/test_settings.h). Linked into test executables only.
#include "test_seams.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>

#include "api_client/test_settings.h"

namespace {

// An unset variable and an empty one both give an empty string.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

struct Routing {
    std::mutex m;
    std::optional<http::TestRouting> value;
};

Routing& routing() {
    static Routing r;
    return r;
}

std::optional<http::TestRouting> routing_from_environment() {
    http::TestRouting r;
    r.ca_file = env("PLENORA_TEST_CA_FILE");
    std::stringstream list(env("PLENORA_TEST_CONNECT_TO"));
    // Comma-separated list with empty entries dropped: "a,,b" gives two entries.
    for (std::string entry; std::getline(list, entry, ',');) {
        if (!entry.empty()) r.connect_to.push_back(entry);
    }
    // No routing at all unless at least one of the two variables is non-empty.
    if (r.ca_file.empty() && r.connect_to.empty()) return std::nullopt;
    return r;
}

}  // namespace

namespace test_seams {

void set_routing(http::TestRouting r) {
    std::lock_guard lock(routing().m);
    // Once a value is set, test_routing no longer falls back to the environment.
    routing().value = std::move(r);
}

}  // namespace test_seams

namespace http {

const TestRouting* test_routing() noexcept {
    auto& r = routing();
    std::lock_guard lock(r.m);
    if (!r.value) {
        static std::once_flag once;
        // The environment is read at most once, under the mutex. If it yields nothing, later calls
        // return nullptr until set_routing supplies a value.
        std::call_once(once, [&r] { r.value = routing_from_environment(); });
    }
    // The pointer refers to static storage that a later set_routing overwrites in place.
    return r.value ? &*r.value : nullptr;
}

}  // namespace http

namespace api_client {

const ServiceSettings* test_service_settings() noexcept {
    // Read once per process; the key and secret may be empty as long as the base URL is set.
    static const std::optional<ServiceSettings> settings = []() -> std::optional<ServiceSettings> {
        if (env("PLENORA_TEST_API_BASE_URL").empty()) return std::nullopt;
        return ServiceSettings{env("PLENORA_TEST_API_BASE_URL"), env("PLENORA_TEST_API_KEY"),
                               env("PLENORA_TEST_API_SECRET")};
    }();
    return settings ? &*settings : nullptr;
}

}  // namespace api_client
