// Upload and download against a real WebDAV server (Apache with mod_dav, mod_ssl and Basic
// authentication) in the tests' network namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dns_server.h"
#include "fixture.h"
#include "names.h"

namespace davtest {
namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string kFolder = DavServer::url("/dav");
const std::string kFileUrl = DavServer::url("/dav/plenora-sync.json");

TEST_F(WebdavTest, AnUploadedFileDownloadsAsTheSameText) {
    server();
    const std::string content = R"({"version":"1.0","templates":[{"title":"问候 😀","content":"x"}]})";
    auto up = upload(kFolder, content);
    ASSERT_TRUE(up.ok) << up.error << "\n" << server().error_log();
    EXPECT_TRUE(up.value.is_null());
    EXPECT_EQ(slurp(server().file("plenora-sync.json")), content);

    // With or without the final "/", and with the address written otherwise: the same file.
    auto down = download(kFolder + "/");
    ASSERT_TRUE(down.ok) << down.error;
    EXPECT_EQ(down.value, content);
    down = download("HTTPS://DAV.TEST:8443/dav");
    ASSERT_TRUE(down.ok) << down.error;
    EXPECT_EQ(down.value, content);
}

TEST_F(WebdavTest, TheServersRefusalsComeBackAsServerErrors) {
    server();
    ASSERT_TRUE(upload(kFolder, "{}").ok);
    const struct {
        bool up;
        std::string base, password, error;
    } cases[] = {
        {true, kFolder, "wrong",
         "服务器错误: HTTP status client error (401 Unauthorized) for url (" + kFileUrl + ")"},
        {false, kFolder, "",
         "服务器错误: HTTP status client error (401 Unauthorized) for url (" + kFileUrl + ")"},
        {false, DavServer::url("/dav/none"), DavServer::kPassword,
         "服务器错误: HTTP status client error (404 Not Found) for url (" +
             DavServer::url("/dav/none/plenora-sync.json") + ")"},
        // A redirect is not followed, whatever its target.
        {true, DavServer::url("/moved"), DavServer::kPassword,
         "服务器错误: HTTP status error (302 Found) for url (" + DavServer::url("/moved/plenora-sync.json") +
             ")"},
        {false, DavServer::url("/moved"), DavServer::kPassword,
         "服务器错误: HTTP status error (302 Found) for url (" + DavServer::url("/moved/plenora-sync.json") +
             ")"},
    };
    for (const auto& c : cases) {
        auto answer = c.up ? upload(c.base, "changed", c.password) : download(c.base, c.password);
        EXPECT_FALSE(answer.ok) << c.base;
        EXPECT_EQ(answer.error, c.error);
    }
    EXPECT_EQ(slurp(server().file("plenora-sync.json")), "{}");
}

TEST_F(WebdavTest, ARefusedAddressSendsNothingAndNamesTheRefusal) {
    server();
    ASSERT_TRUE(upload(kFolder, "kept").ok);
    auto answer = upload("http://dav.test:8443/dav", "changed");
    EXPECT_EQ(answer.error, "WebDAV 仅支持 HTTPS 协议，当前协议: http");
    answer = upload("https://backup:secret@dav.test:8443/dav", "changed");
    EXPECT_EQ(answer.error, "WebDAV 地址中不能包含用户名或密码");
    answer = upload("https://dav.test:22/dav", "changed");
    EXPECT_EQ(answer.error, "不允许的端口: 22，WebDAV 常用端口为 80/443/5005/8008/8080/8443");
    // The file name would land in the fragment, and the file in the server's root.
    answer = upload("https://dav.test:8443#/dav", "changed");
    EXPECT_EQ(answer.error, "WebDAV 地址不能包含查询（?）或片段（#）");
    // A file name from the page that would lead out of the folder.
    for (const char* command : {"webdav_upload", "webdav_download"}) {
        answer = call(command, {{"url", kFolder},
                                {"username", DavServer::kUser},
                                {"password", DavServer::kPassword},
                                {"filename", "%2e%2e/plenora-sync.json"},
                                {"content", "changed"}});
        EXPECT_EQ(answer.error,
                  std::string(command == std::string("webdav_upload") ? "上传失败: " : "下载失败: ") +
                      "WebDAV 文件名无效，只能是所选文件夹中的一个文件名: %2e%2e/plenora-sync.json");
    }
    EXPECT_EQ(slurp(server().file("plenora-sync.json")), "kept");
}

TEST_F(WebdavTest, ArgumentsAreReadInTheOrderOfTheirRow) {
    const Json all = {{"url", "https://dav.test:8443/dav"},
                      {"username", "u"},
                      {"password", "p"},
                      {"filename", "f.json"},
                      {"content", "{}"}};
    const struct {
        const char* command;
        std::vector<const char*> missing;  // taken out of `all`
        const char* key;                   // the one the error names
    } cases[] = {
        {"webdav_upload", {"url", "username", "password", "filename", "content"}, "url"},
        {"webdav_upload", {"password", "content"}, "password"},
        {"webdav_upload", {"content"}, "content"},
        {"webdav_download", {"url", "username", "password", "filename"}, "url"},
        {"webdav_download", {"filename"}, "filename"},
    };
    for (const auto& c : cases) {
        Json args = all;
        for (const char* key : c.missing) args.erase(key);
        EXPECT_EQ(call(c.command, args).error, std::string("invalid args `") + c.key + "` for command `" +
                                                   c.command + "`: command " + c.command +
                                                   " missing required key " + c.key);
    }
    // A value of the wrong type is found in the same order.
    Json args = all;
    args["username"] = 7;
    args["content"] = nullptr;
    EXPECT_EQ(
        call("webdav_upload", args).error.rfind("invalid args `username` for command `webdav_upload`: ", 0),
        0u);
}

TEST_F(WebdavTest, ATransferThatFailsEndsItsTextWithTheAddressAndLogsTheCause) {
    // Nothing listens on the vetted address at this port.
    const std::string base = "https://203.0.113.10:9091/dav";
    const std::string target = base + "/plenora-sync.json";
    auto answer = upload(base, "{}");
    EXPECT_EQ(answer.error, "上传失败: error sending request for url (" + target + ")");
    answer = download(base);
    EXPECT_EQ(answer.error, "下载失败: error sending request for url (" + target + ")");
    const std::string log = this->log();
    for (const char* failed : {"上传失败", "下载失败"}) {
        const std::string line =
            std::string("[WARN] [webdav] ") + failed + ": error sending request for url (" + target + "): ";
        const auto at = log.find(line);
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_NE(log.find("Couldn't connect to server", at), std::string::npos) << log;
    }
}

TEST_F(WebdavTest, DownloadsAreCutAt100MiB) {
    server();
    // Announced too long: refused before any byte of the body.
    auto answer = download(DavServer::url("/dav/over"));
    EXPECT_EQ(answer.error, "下载内容过大（104857601 字节，上限 104857600 字节）");
    // No length announced: the bytes read would pass the limit.
    answer = download(DavServer::url("/stream/104857601"));
    EXPECT_EQ(answer.error, "下载内容超过大小上限（104857600 字节）");
    // Exactly the limit passes both tests.
    answer = download(DavServer::url("/dav/exact"));
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value.get_ref<const std::string&>().size(), 104'857'600u);
}

TEST_F(WebdavTest, InvalidUtf8IsReplacedAndTransfersTellTheirProgress) {
    server();
    std::string content =
        "a\xff\xfe"
        "b";
    content += std::string(600'000, 'x');
    ASSERT_TRUE(upload(kFolder, content).ok);
    app().pump();
    ASSERT_FALSE(app().emitted.empty());
    const auto& last = app().emitted.back();
    EXPECT_EQ(last.event, "webdav:progress");
    EXPECT_EQ(last.payload["direction"], "upload");
    EXPECT_EQ(last.payload["done"], content.size());

    app().emitted.clear();
    auto down = download(kFolder);
    ASSERT_TRUE(down.ok);
    EXPECT_EQ(down.value.get_ref<const std::string&>().substr(0, 8),
              "a\xef\xbf\xbd\xef\xbf\xbd"
              "b");
    app().pump();
    ASSERT_FALSE(app().emitted.empty());
    EXPECT_EQ(app().emitted.back().payload["direction"], "download");
    EXPECT_EQ(app().emitted.back().payload["done"], content.size());
}

// A listener that counts the connections it is offered (an internal service the attack aims at).
class Decoy {
public:
    explicit Decoy(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(port));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd_, 8) != 0)
            throw std::runtime_error("the decoy cannot listen");
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c >= 0) {
                    ++accepted;
                    ::close(c);
                }
            }
        });
    }
    ~Decoy() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::atomic<int> accepted{0};

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(WebdavTest, ARebindingNameReachesOnlyTheAddressTheCheckVetted) {
    server();
    Decoy internal(kServerPort);  // 127.0.0.1:8443, where the name points after its first answer
    const std::string base = DavServer::url("/dav", kRebindName);

    auto answer = upload(base, "vetted");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(slurp(server().file("plenora-sync.json")), "vetted");
    // One lookup, the check's: the connection went to the address it vetted, without a second one.
    EXPECT_EQ(name_server->questions(kRebindName, DnsServer::A), 1);
    EXPECT_EQ(internal.accepted, 0);

    // Asked again, the name now points inside: refused before anything is sent.
    answer = upload(base, "rebound");
    EXPECT_EQ(answer.error, "域名解析到内网地址: rebind.test -> 127.0.0.1");
    EXPECT_EQ(internal.accepted, 0);
    EXPECT_EQ(slurp(server().file("plenora-sync.json")), "vetted");
}

TEST_F(WebdavTest, ThroughTheEnvironmentsProxyTheTunnelGoesToTheVettedAddress) {
    server();
    Decoy internal(kServerPort);  // where the name points when the proxy asks for it
    support::ScopedEnv proxy("https_proxy", DavServer::proxy_url());

    auto answer = upload(DavServer::url("/dav", kProxiedRebindName), "through the proxy");
    ASSERT_TRUE(answer.ok) << answer.error << "\n" << server().proxy_log();
    EXPECT_EQ(slurp(server().file("plenora-sync.json")), "through the proxy");
    EXPECT_EQ(internal.accepted, 0);
    EXPECT_EQ(name_server->questions(kProxiedRebindName, DnsServer::A), 1);
    // A download goes the same way.
    auto down = download(kFolder);
    ASSERT_TRUE(down.ok) << down.error;
    EXPECT_EQ(down.value, "through the proxy");

    // The proxy carried both, each to the address the check vetted: it had no name to look up.
    const std::string log = server().proxy_log();
    const std::string tunnel =
        std::string("connecting ") + kServerAddress + ":" + std::to_string(kServerPort);
    int tunnels = 0;
    for (auto at = log.find(tunnel); at != std::string::npos; at = log.find(tunnel, at + 1)) ++tunnels;
    EXPECT_EQ(tunnels, 2) << log;
    EXPECT_EQ(log.find(".test"), std::string::npos) << log;
}

}  // namespace
}  // namespace davtest
