#pragma once
// Test builds only: the service's address and credentials for a test executable (a loopback service with
// credentials made for the test). The program has none: the definition here is weak and returns nothing;
// only the test executables link one of their own (tests/support/test_routing.cpp).
#include "api_client/service.h"

namespace api_client {

const ServiceSettings* test_service_settings() noexcept;

}  // namespace api_client
