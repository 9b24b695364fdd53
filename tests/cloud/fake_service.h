#pragma once
// The loopback stand-in of the cloud service (fake_service.mjs) for one test: a test CA made now, the
// service under its real name (api.plenora.test, and other.plenora.test for foreign redirects) reached
// through the test routing, and its control: scripts of answers per path, the requests it received.
// A test in this process routes its own HTTP clients with `routing()` (the test seams); a program it
// starts gets `child_environment()`.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace cloudtest {

using Json = nlohmann::json;

inline constexpr const char* kBaseUrl = "https://api.plenora.test";
inline constexpr const char* kAppKey = "test-app-key";

class FakeService {
public:
    // Starts the service.
    FakeService();
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // The signing secret the service accepts (made for this run) with kAppKey.
    const std::string& secret() const { return secret_; }
    // The test CA's file, and the connections to send to loopback ("host:port:connect-host:connect-port").
    std::string ca_file() const;
    std::vector<std::string> connect_to() const;
    // The environment a child process needs to reach the service (the test seams' variables).
    std::vector<std::string> child_environment() const;

    // Appends answers for `path` (see fake_service.mjs for the actions).
    void script(const std::string& path, const Json& actions);
    // The requests so far, in arrival order.
    std::vector<Json> requests();
    // Waits until at least `count` requests arrived (30 s at most), then returns them all.
    std::vector<Json> wait_for(std::size_t count);
    // Lets the held answers go.
    void release();
    // Forgets the requests and the scripts.
    void reset();
    // Whether every API request (under /v1/) carried a valid signature.
    bool all_signed();

private:
    Json control(const std::string& method, const std::string& path, const std::string& body = {});

    std::string dir_;
    std::string secret_;
    int service_port_ = 0, control_port_ = 0;
    int pid_ = -1;
    int stdin_fd_ = -1;
};

}  // namespace cloudtest
