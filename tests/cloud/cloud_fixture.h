#pragma once
// One test's cloud client: a runtime, private folders, a Host, the loopback service, and the client set to
// reach it with short times (waits between attempts, the flush budget, the heartbeat and the time-outs
// scaled down; the rules stay the same).
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "api_client/service.h"
#include "app/dispatcher.h"
#include "fake_service.h"
#include "host/host.h"
#include "shell/reply.h"
#include "support/page_call.h"

namespace cloudtest {

using namespace std::chrono_literals;

// The answer of a page call: a JSON value or an error text.
using Answer = support::PageAnswer;

class CloudTest : public ::testing::Test {
protected:
    CloudTest();
    ~CloudTest() override;

    api_client::Service& service() { return api_client::service_of(*host_); }
    host::Host& host() { return *host_; }
    const std::filesystem::path& root() const { return root_; }
    FakeService& fake() { return *fake_; }

    // Calls a command of the program's table as the page would (arguments read by the dispatcher).
    Answer call(const std::string& command, Json args = Json::object());

    // Runs a task on the runtime and waits for its value.
    template <class T>
    T run(rt::Task<T> task) {
        std::promise<T> done;
        runtime_.spawn(deliver(std::move(task), done));
        auto f = done.get_future();
        if (f.wait_for(120s) != std::future_status::ready) throw std::runtime_error("task did not finish");
        return f.get();
    }
    void run(rt::Task<void> task);

    // Without the service's credentials (a default build).
    void drop_credentials() { service().config.service = {}; }

private:
    template <class T>
    static rt::Task<void> deliver(rt::Task<T> task, std::promise<T>& done) {
        try {
            done.set_value(co_await std::move(task));
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    }

    std::filesystem::path root_;
    rt::Runtime runtime_;
    std::unique_ptr<FakeService> fake_;
    std::unique_ptr<host::Host> host_;
};

// The request body as JSON.
inline Json body_of(const Json& request) { return Json::parse(request["body"].get<std::string>()); }

}  // namespace cloudtest
