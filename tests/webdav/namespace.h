#pragma once
// The WebDAV tests run in a network and mount namespace that they make themselves: the loopback device
// up with the server's documentation address on it, and private /etc/hosts, /etc/resolv.conf (the name
// server of the test process) and /etc/nsswitch.conf bound over the system's. Nothing outside the
// namespace is reached or changed.
//
// main() calls run_in_namespace first: outside, it runs the same program again inside a new namespace
// (unshare(1); as an unprivileged user with a user namespace that maps it to root) and returns that
// run's exit code; inside, it sets the namespace up and returns none, and main goes on with the tests.
#include <optional>

namespace davtest {

std::optional<int> run_in_namespace(int argc, char** argv);

}  // namespace davtest
