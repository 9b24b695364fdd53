#include "fixture.h"

#include <fstream>

#include "host/log.h"
#include "test_seams.h"

namespace davtest {

WebdavTest::WebdavTest() : host_(std::make_unique<host::Host>(app_, host::Folders::inside(dir_.path()))) {
    host::install_logger();
    host::set_max_level(host::Level::Info);
}

WebdavTest::~WebdavTest() {
    app_.end();
    host_.reset();
}

support::PageAnswer WebdavTest::call(const std::string& command, Json args) {
    return support::page_call(*host_, command, std::move(args));
}

support::PageAnswer WebdavTest::upload(const std::string& base, const std::string& content,
                                       const std::string& password) {
    return call("webdav_upload", {{"url", base},
                                  {"username", DavServer::kUser},
                                  {"password", password},
                                  {"filename", "plenora-sync.json"},
                                  {"content", content}});
}

support::PageAnswer WebdavTest::download(const std::string& base, const std::string& password) {
    return call("webdav_download", {{"url", base},
                                    {"username", DavServer::kUser},
                                    {"password", password},
                                    {"filename", "plenora-sync.json"}});
}

std::string WebdavTest::log() const {
    std::ifstream in(dir_.path() + "/log/zvn-plenora/app.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

DavServer& WebdavTest::server() {
    DavServer& s = dav_server();
    test_seams::set_routing({s.ca_file(), {}});
    return s;
}

}  // namespace davtest
