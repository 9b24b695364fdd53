#pragma once
// What only the test executables can do to the program's HTTP clients: trust a test CA and send a host's
// connections to loopback. In-process tests set it here; a child process (the program run by a test) gets
// it, and the service's address and credentials, from its environment:
//   PLENORA_TEST_CA_FILE       the CA's PEM file
//   PLENORA_TEST_CONNECT_TO    "host:port:connect-host:connect-port", several separated by ","
//   PLENORA_TEST_API_BASE_URL, PLENORA_TEST_API_KEY, PLENORA_TEST_API_SECRET
#include "http/routing.h"

namespace test_seams {

// Replaces the routing of this process (before any request).
void set_routing(http::TestRouting routing);

}  // namespace test_seams
