#include "cloud_fixture.h"

#include <unistd.h>

#include "test_seams.h"

namespace cloudtest {
namespace {

std::filesystem::path make_root() {
    char tmpl[] = "/tmp/plenora-cloud-test.XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("no temporary folder");
    return tmpl;
}

rt::Task<void> deliver_void(rt::Task<void> task, std::promise<void>& done) {
    try {
        co_await std::move(task);
        done.set_value();
    } catch (...) {
        done.set_exception(std::current_exception());
    }
}

}  // namespace

CloudTest::CloudTest() : root_(make_root()), runtime_(2, 2) {
    fake_ = std::make_unique<FakeService>();
    test_seams::set_routing({fake_->ca_file(), fake_->connect_to()});
    host_ = std::make_unique<host::Host>(runtime_, host::Folders::inside(root_));
    api_client::Config& config = service().config;
    config.service = {kBaseUrl, kAppKey, fake_->secret()};
    config.timing.retry_delay = 40ms;
    config.timing.flush_budget = 30s;
    config.timing.heartbeat_period = 30ms;
    // Only a request that stalls on purpose reaches these, however busy the machine.
    config.timing.request_timeout = 30s;
    config.timing.uninstall_timeout = 30s;
    service().identity.set_consent_flag(true);
}

CloudTest::~CloudTest() {
    EXPECT_TRUE(fake_->all_signed()) << "a request reached the service without a valid signature";
    host_.reset();
    fake_.reset();
    runtime_.stop();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void CloudTest::run(rt::Task<void> task) {
    std::promise<void> done;
    runtime_.spawn(deliver_void(std::move(task), done));
    auto f = done.get_future();
    if (f.wait_for(120s) != std::future_status::ready) throw std::runtime_error("task did not finish");
    f.get();
}

Answer CloudTest::call(const std::string& command, Json args) {
    return support::page_call(*host_, command, std::move(args));
}

}  // namespace cloudtest
