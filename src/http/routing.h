#pragma once
// Test builds only: which certificate authority the clients trust and where their connections go, so that
// tests reach a service on loopback under its real name (the address, the Host header and the name the
// certificate is checked against stay as they are).
//
// The program itself has no routing: test_routing() is defined weakly here and returns nothing. Only the
// test executables link a definition of their own (tests/support/test_routing.cpp); the program's
// binary never contains it.
#include <string>
#include <vector>

namespace http {

struct TestRouting {
    std::string ca_file;                  // a PEM file of the CA to trust (instead of the system's)
    std::vector<std::string> connect_to;  // "host:port:connect-host:connect-port", as CURLOPT_CONNECT_TO
};

// Asked for every request; nullptr in the program.
const TestRouting* test_routing() noexcept;

}  // namespace http
