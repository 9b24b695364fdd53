#include "dav_server.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "names.h"

namespace davtest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kModules = "/usr/lib/apache2/modules/";
constexpr std::uint64_t kLimit = 104'857'600;

void write_file(const std::string& path, const std::string& text, fs::perms perms = fs::perms(0644)) {
    std::ofstream(path) << text;
    fs::permissions(path, perms);
}

void sparse_file(const std::string& path, std::uint64_t size) {
    std::ofstream(path).close();
    fs::resize_file(path, size);
}

// The user the server's workers run as, and the folders it writes.
void give_to(const std::string& path, const char* user) {
    const passwd* pw = ::getpwnam(user);
    if (!pw || ::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0)
        throw std::runtime_error(std::string("cannot give ") + path + " to " + user);
}

std::string config(const std::string& root) {
    std::ostringstream c;
    for (const char* m : {"mpm_prefork", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic",
                          "alias", "dav", "dav_fs", "ssl", "cgi", "proxy", "proxy_connect"}) {
        c << "LoadModule " << m << "_module " << kModules << "mod_" << m << ".so\n";
    }
    c << "ServerName " << kServerName << "\n"
      << "Listen " << kServerAddress << ":" << kServerPort << "\n"
      << "PidFile " << root << "/run/httpd.pid\n"
      << "DefaultRuntimeDir " << root << "/run\n"
      << "ErrorLog " << root << "/logs/error.log\nLogLevel warn\n"
      << "User www-data\nGroup www-data\n"
      << "StartServers 2\nMinSpareServers 1\nMaxSpareServers 4\n"
      << "DocumentRoot " << root << "/www\n"
      << "DavLockDB " << root << "/lock/DavLock\n"
      << "SSLEngine on\nSSLSessionCache none\n"
      << "SSLCertificateFile " << root << "/conf/server.pem\n"
      << "SSLCertificateKeyFile " << root << "/conf/server.key\n"
      << "<Directory />\n  Require all denied\n</Directory>\n"
      << "<Directory " << root << "/www>\n  Require all granted\n</Directory>\n"
      << "Alias /dav " << root << "/dav\n"
      << "<Directory " << root << "/dav>\n  Dav On\n  AuthType Basic\n  AuthName \"Plenora tests\"\n"
      << "  AuthUserFile " << root << "/conf/htpasswd\n  Require valid-user\n</Directory>\n"
      << "Redirect 302 /moved https://" << kServerName << ":" << kServerPort << "/dav\n"
      << "ScriptAliasMatch ^/stream/([0-9]+)/ " << root << "/cgi/stream.sh\n"
      << "<Directory " << root << "/cgi>\n  Require all granted\n</Directory>\n"
      << "Listen " << kProxyAddress << ":" << kProxyPort << "\n"
      << "<VirtualHost " << kProxyAddress << ":" << kProxyPort << ">\n  SSLEngine off\n"
      << "  ProxyRequests On\n  AllowCONNECT " << kServerPort << "\n"
      << "  <Proxy \"*\">\n    Require all granted\n  </Proxy>\n"
      << "  ErrorLog " << root << "/logs/proxy.log\n  LogLevel warn proxy_connect:debug\n</VirtualHost>\n";
    return c.str();
}

// N zero bytes in the body, N from the address; no length announced, so the server sends it chunked.
constexpr const char* kStreamScript = R"(#!/bin/sh
n=${REQUEST_URI#/stream/}
n=${n%%/*}
printf 'Content-Type: application/octet-stream\r\n\r\n'
exec head -c "$n" /dev/zero
)";

bool accepts_connections() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(kServerPort);
    ::inet_pton(AF_INET, kServerAddress, &at.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

DavServer::DavServer() {
    // Outside the tests' private folders: the server's workers (www-data) must reach it.
    char tmpl[] = "/tmp/plenora-dav.XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("no folder for the WebDAV server");
    root_ = tmpl;
    fs::permissions(root_, fs::perms(0755));
    for (const char* sub : {"conf", "www", "dav", "dav/exact", "dav/over", "lock", "logs", "run", "cgi"})
        fs::create_directory(root_ + "/" + sub);
    for (const char* sub : {"dav", "dav/exact", "dav/over", "lock"}) give_to(root_ + "/" + sub, "www-data");
    sparse_file(file("exact/plenora-sync.json"), kLimit);
    sparse_file(file("over/plenora-sync.json"), kLimit + 1);

    auto ca = support::run({"sh", PLENORA_MAKE_TEST_CA, root_ + "/conf", kServerName, kRebindName,
                            kProxiedRebindName, kServerAddress});
    if (ca.code != 0) throw std::runtime_error("the test CA was not made");
    ca_file_ = root_ + "/conf/ca.pem";
    write_file(root_ + "/conf/password", kPassword, fs::perms(0600));
    auto hash = support::Process({"htpasswd", "-ci", root_ + "/conf/htpasswd", kUser},
                                 {.stdin_file = root_ + "/conf/password", .capture_output = true});
    if (hash.wait_exit() != 0) throw std::runtime_error("htpasswd failed");
    fs::remove(root_ + "/conf/password");
    write_file(root_ + "/cgi/stream.sh", kStreamScript, fs::perms(0755));
    write_file(root_ + "/conf/httpd.conf", config(root_));

    // In a session of its own: httpd ends its workers by signalling its whole process group.
    httpd_ = std::make_unique<support::Process>(
        std::vector<std::string>{"setsid", "apache2", "-f", root_ + "/conf/httpd.conf", "-DFOREGROUND"});
    if (!support::pump_until([&] { return accepts_connections() || !httpd_->running(); }) ||
        !httpd_->running())
        throw std::runtime_error("the WebDAV server did not start: " + error_log());
}

DavServer::~DavServer() {
    httpd_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
}

std::string DavServer::url(const std::string& path, const std::string& host) {
    return "https://" + host + ":" + std::to_string(kServerPort) + path;
}

std::string DavServer::error_log() const {
    std::ifstream in(root_ + "/logs/error.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string DavServer::proxy_url() {
    return std::string("http://") + kProxyAddress + ":" + std::to_string(kProxyPort);
}

std::string DavServer::proxy_log() const {
    std::ifstream in(root_ + "/logs/proxy.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

DavServer& dav_server() {
    static DavServer server;
    return server;
}

}  // namespace davtest
