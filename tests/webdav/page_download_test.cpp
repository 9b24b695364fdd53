// A WebDAV download through a real page and the command channel: the backup's text crosses to the page
// as the command's answer, however large, as often as the user restores it.
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>

#include "dav_server.h"
#include "harness.h"
#include "test_seams.h"

namespace davtest {
namespace {

using shell::Json;

std::string query_value(const std::string& text) {
    char* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
    std::string out = escaped;
    g_free(escaped);
    return out;
}

TEST(WebdavPage, TheSameLargeBackupDownloadsAgainAndAgain) {
    DavServer& server = dav_server();
    test_seams::set_routing({server.ca_file(), {}});
    // A backup of some 4 MiB, as a library of 10,000 templates makes.
    std::string backup = R"({"version":"1.0","templates":[)";
    for (int i = 0; i < 10'000; ++i) {
        if (i > 0) backup += ',';
        backup +=
            R"({"title":"模板 )" + std::to_string(i) + R"(","content":")" + std::string(300, 'x') + "\"}";
    }
    backup += "]}";
    std::ofstream(server.file("plenora-sync.json"), std::ios::binary) << backup;

    auto f = harness::build_program_app(
        "commands.html?t=webdavAgain&url=" + query_value(DavServer::url("/dav")) +
        "&user=" + query_value(DavServer::kUser) + "&password=" + query_value(DavServer::kPassword));
    ASSERT_TRUE(f.app);
    Json r = f.wait_for_report();
    ASSERT_FALSE(r.is_null()) << "the page never reported";
    // The page counts UTF-16 units: one for each character here (none lies beyond the BMP).
    const long chars = g_utf8_strlen(backup.data(), static_cast<gssize>(backup.size()));
    // Each time the same text (a text found dangling in WebKit's tables came back as another, or ended
    // the program).
    EXPECT_EQ(r, (Json{{"lengths", std::vector<long>(6, chars)}, {"end", std::string(8, 'x') + "\"}]}"}}))
        << r.dump();
}

}  // namespace
}  // namespace davtest
