// The WebDAV backup in the real program, driven as a user would: one profile sets up the server in the
// WebDAV panel and uploads its library, another fresh profile restores it from there. Inside the tests'
// network namespace with the real WebDAV server and keyring (the program trusts the server's test CA
// through the test build's seam). The password never shows in the program's log, in the page's
// storage or in any process's argument list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "dav_server.h"
#include "e2e/session.h"
#include "keyring.h"

namespace {

using namespace e2e;
using davtest::DavServer;
using nlohmann::json;

const std::string kFolder = DavServer::url("/dav");

// Types into the panel from its address field on, with Tab between the fields and Tab to the buttons:
// keys reach the page in order (a click could move the focus before the last keys were taken).
void type_fields(Session& s, const std::vector<std::string>& texts_then_tabs) {
    click_element(s, "[data-field=webdav-url]");
    for (const auto& text : texts_then_tabs) {
        if (text == "\t") {
            run({"xdotool", "key", "Tab"});
        } else {
            run({"xdotool", "type", "--delay", "20", text});
        }
    }
    run({"xdotool", "key", "Return"});
}

// The WebDAV panel from the settings dialog (open): data tab, WebDAV.
void open_panel(Session& s) {
    click_element(s, "[data-tab=data]");
    click_element(s, "[data-action=webdav]");
    await_element(s, "[data-testid=webdav-panel]");
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every process's argument list that holds the text.
std::vector<std::string> command_lines_holding(const std::string& text) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::string args = slurp(entry.path() / "cmdline");
        if (args.find(text) != std::string::npos) found.push_back(entry.path().filename().string());
    }
    return found;
}

void expect_no_password(const std::string& profile, const Plenora& app) {
    EXPECT_EQ(read_log(app).find(DavServer::kPassword), std::string::npos) << "app.log";
    auto storage = read_storage(profile);
    ASSERT_FALSE(storage.empty());
    for (const auto& [key, value] : storage)
        EXPECT_EQ(value.find(DavServer::kPassword), std::string::npos) << key;
    EXPECT_EQ(json::parse(storage["pn-webdav-config"]),
              (json{{"url", kFolder}, {"username", DavServer::kUser}, {"enabled", false}}));
}

TEST(RealWebdavBackup, UploadedFromOneProfileAndRestoredIntoAnother) {
    DavServer& server = davtest::dav_server();
    davtest::keyring();  // the program's session bus from here on
    support::ScopedEnv ca("PLENORA_TEST_CA_FILE", server.ca_file());
    const std::string file = server.file("plenora-sync.json");

    Profile first;
    json uploaded;
    {
        Session s(first.path());
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        // Something of this profile's own: the library in the custom order, and the dark theme.
        click_element(s, kSortButton);
        click_element(s, "[data-action=settings]");
        click_element(s, "[data-setting=dark]");
        open_panel(s);
        // Address, user, password, then Download and Upload: Return on Upload.
        type_fields(s, {kFolder, "\t", DavServer::kUser, "\t", DavServer::kPassword, "\t", "\t"});
        ASSERT_TRUE(pump_until([&] {
            auto text = slurp(file);
            uploaded = json::parse(text, nullptr, false);
            return uploaded.is_object();
        })) << server.error_log()
            << read_log(s.app);
        EXPECT_TRUE(command_lines_holding(DavServer::kPassword).empty());
        quit_from_tray(s);
        expect_no_password(first.path(), s.app);
    }
    EXPECT_EQ(uploaded["version"], "1.0");
    EXPECT_EQ(uploaded["settings"]["dark"], true);
    ASSERT_EQ(uploaded["templates"].size(), 30u);
    EXPECT_EQ(uploaded["templates"][29].value("order", -1), 29);
    auto stored =
        support::run({"secret-tool", "lookup", "service", "com.zorvane.template", "username", "webdav"});
    EXPECT_EQ(stored.out, DavServer::kPassword);

    Profile second;
    {
        Session s(second.path());
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        click_element(s, "[data-action=settings]");
        open_panel(s);
        // The password comes from the keyring; address and user name are this profile's to give.
        // Address, user, past the password (already filled), then Return on Download.
        type_fields(s, {kFolder, "\t", DavServer::kUser, "\t", "\t"});
        click_element(s, "[data-mode=confirm] .dialog-btn--confirm");
        click_element(s, "[data-action=close-webdav]");
        await_window(s, kDarkPage);  // the restored settings
        if (HasFatalFailure()) return;
        quit_from_tray(s);
        expect_no_password(second.path(), s.app);
    }
    auto storage = read_storage(second.path());
    EXPECT_EQ(storage["pn-dark"], "1");
    EXPECT_EQ(json::parse(storage["plenoras-v1"]), uploaded["templates"]);
}

}  // namespace
