#pragma once
// One WebDAV test: its own runtime and Host (without an application, or with a display-less one that
// records what the page would hear), the commands called as the page calls them, the namespace's
// WebDAV server trusted through the test seam, and the program's log (app.log) in the test's own folder.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dav_server.h"
#include "host/host.h"
#include "support/page_call.h"
#include "support/temp_dir.h"
#include "unit/fake_app.h"

namespace davtest {

using Json = shell::Json;

class WebdavTest : public ::testing::Test {
protected:
    WebdavTest();
    ~WebdavTest() override;

    support::PageAnswer call(const std::string& command, Json args = Json::object());

    // The transfers of the page's file to the folder at `base` (as the page sends them).
    support::PageAnswer upload(const std::string& base, const std::string& content,
                               const std::string& password = DavServer::kPassword);
    support::PageAnswer download(const std::string& base, const std::string& password = DavServer::kPassword);

    // The server, started on first use and trusted from then on.
    DavServer& server();
    // What the page of window "main" heard (the Host's display-less application).
    test::FakeApp& app() { return app_; }
    // What the program wrote to its log during this test.
    std::string log() const;

private:
    support::TempDir dir_{"webdav"};
    support::ScopedEnv data_home_{"XDG_DATA_HOME", dir_.path() + "/log"};
    test::FakeApp app_;
    std::unique_ptr<host::Host> host_;
};

}  // namespace davtest
