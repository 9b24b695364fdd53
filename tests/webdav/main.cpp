// The WebDAV tests: run inside a network namespace of their own (namespace.h), with its name server.
#include <gtest/gtest.h>

#include "dns_server.h"
#include "names.h"
#include "namespace.h"

namespace davtest {

DnsServer* name_server = nullptr;

namespace {

// Names the hosts file does not hold. The rebinding names first answer the server's own address.
std::vector<DnsServer::Record> records() {
    using T = DnsServer::Type;
    return {
        {"localhost", T::A, {{"127.0.0.1"}}},
        {kRebindName, T::A, {{kServerAddress}, {"127.0.0.1"}}},
        {kRebindName, T::AAAA, {{}}},
        {kProxiedRebindName, T::A, {{kServerAddress}, {"127.0.0.1"}}},
        {kProxiedRebindName, T::AAAA, {{}}},
        {"rebind-pair.test", T::A, {{kServerAddress, "127.0.0.1"}}},
        {"mapped.test", T::AAAA, {{"::ffff:127.0.0.1"}}},
        {"nat64.test", T::AAAA, {{"64:ff9b::10.1.2.3"}}},
        {"sixto4.test", T::AAAA, {{"2002:a01:203::1"}}},
        {"sixto4-public.test", T::AAAA, {{"2002:cb00:710a::1"}}},
    };
}

class NameServer : public ::testing::Environment {
public:
    void SetUp() override { name_server = new DnsServer(records()); }
    void TearDown() override {
        delete name_server;
        name_server = nullptr;
    }
};

}  // namespace
}  // namespace davtest

int main(int argc, char** argv) {
    if (auto code = davtest::run_in_namespace(argc, argv)) return *code;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new davtest::NameServer);
    return RUN_ALL_TESTS();
}
