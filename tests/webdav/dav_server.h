#pragma once
// A real WebDAV server for the tests: Apache httpd with mod_dav, mod_ssl and Basic authentication on
// 203.0.113.10:8443 inside the tests' network namespace, its certificate signed by a CA made when it
// starts (trusted by the program through the test seam). It serves:
//   /dav/          the WebDAV folder (user kUser, password kPassword); dav/exact/ and dav/over/ hold a
//                  file of exactly 100 MiB and one a byte more (sparse: they take no room on disk)
//   /moved/...     a redirect (302) to /dav/
//   /stream/N/...  N bytes without an announced length (chunked), generated as they are sent
// and, on 127.0.0.1:3128, a forward proxy that opens tunnels (CONNECT) to port 8443 of any host and logs
// where each one goes.
// Started on first use and stopped when the test process ends; its folder is removed then.
#include <memory>
#include <string>

#include "support/process.h"

namespace davtest {

class DavServer {
public:
    static constexpr const char* kUser = "backup";
    static constexpr const char* kPassword = "c0rrect h0rse ☂";

    DavServer();
    ~DavServer();
    DavServer(const DavServer&) = delete;
    DavServer& operator=(const DavServer&) = delete;

    const std::string& ca_file() const { return ca_file_; }
    // "https://dav.test:8443" (or another name of the certificate) and the path.
    static std::string url(const std::string& path, const std::string& host = "dav.test");
    // A file of the WebDAV folder on disk, by its path under /dav/.
    std::string file(const std::string& path) const { return root_ + "/dav/" + path; }
    // What the server logged (for a failing test's message).
    std::string error_log() const;
    // "http://127.0.0.1:3128", and what the proxy logged (its tunnels: "connecting HOST:PORT to ...").
    static std::string proxy_url();
    std::string proxy_log() const;

private:
    std::string root_, ca_file_;
    std::unique_ptr<support::Process> httpd_;
};

// The one server of this test process.
DavServer& dav_server();

}  // namespace davtest
