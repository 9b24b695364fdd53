// An encrypted template in the real program: a click asks for its password, the password typed into
// the dialog unlocks it, and its plain text arrives in the application in front through the paste
// path. Afterwards neither the plain text nor the password is in app.log or in the page's storage.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "e2e/session.h"

namespace {

using namespace e2e;
using nlohmann::json;

// Made once with Node's crypto module (PBKDF2-SHA-256, 600,000 iterations, AES-256-GCM), not with the
// page's own cipher: "zvn3:" + salt + ":" + IV + ":" + cipher text and tag, Base64 each.
constexpr const char* kSealed =
    "zvn3:67x6cMP/QyC+Cnj++KkOpw==:KhQZ+NfWJb7+GmQ0:"
    "sPw3ISiLW1IPm5RSoGj7I2+xoxxYxIBEpQLJODommc8/+prsJ3G0bpDb7KZ6eK7JwPaIzpT/5SUibYJr";
constexpr const char* kPlain = "Vault note: PIN 4931-xyz, ünïcødé 金库";
constexpr const char* kPassword = "tr0ub4dor-3";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string clipboard() { return run({"xclip", "-selection", "clipboard", "-o"}).out; }

TEST(RealUnlock, AnEncryptedTemplatePastesItsPlainTextAndLeavesNoSecretBehind) {
    Profile profile;
    {
        Session first(profile.path());  // the first start makes the page's storage
        await_page(first, kLightPage);
        if (HasFatalFailure()) return;
        quit_from_tray(first);
    }
    json vault = {
        {"id", 1},    {"title", "Vault"},           {"content", kSealed},         {"category", ""},
        {"count", 0}, {"createdAt", 1700000000000}, {"updatedAt", 1700000000000}, {"isEncrypted", true}};
    ASSERT_TRUE(write_storage(profile.path(), {{"plenoras-v1", json::array({vault}).dump()}}));

    std::string out = profile.path() + "/entry.txt";
    Process other({E2E_ENTRY_WINDOW, out});
    XSession x;
    ASSERT_TRUE(pump_until([&] {
        auto w = x.window_titled(other.pid(), "E2E Entry");
        return w && x.is_viewable(*w);
    })) << "the other application's window never appeared";

    {
        Session s(profile.path());
        await_page(s, kLightPage);
        if (HasFatalFailure()) return;
        click_element(s, kFirstRow);
        await_element(s, kDecryptDialog);
        ASSERT_FALSE(HasFailure()) << "the password dialog did not open";
        run({"xdotool", "type", "--delay", "40", kPassword});
        run({"xdotool", "key", "Return"});
        EXPECT_TRUE(pump_until([&] { return !slurp(out).empty(); })) << "nothing arrived in the other app";
        EXPECT_EQ(slurp(out), kPlain);
        EXPECT_EQ(clipboard(), kPlain);
        EXPECT_TRUE(pump_until([&] { return s.x.is_viewable(s.main); })) << "the window did not come back";
        quit_from_tray(s);
    }

    auto storage = read_storage(profile.path());
    ASSERT_FALSE(storage["pn-clipboard-history"].empty()) << "the copy was not recorded";
    auto library = json::parse(storage["plenoras-v1"]);
    EXPECT_EQ(library[0]["count"], 1);
    EXPECT_EQ(library[0]["content"], kSealed);
    auto history = json::parse(storage["pn-clipboard-history"]);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_NE(history[0]["content"].get<std::string>().find("🔒"), std::string::npos);

    std::string log = slurp(profile.path() + "/.local/share/zvn-plenora/app.log");
    std::string db = storage_file(profile.path());
    std::string raw = slurp(db) + slurp(db + "-wal") + slurp(db + "-journal");
    for (const std::string secret : {"4931-xyz", kPassword}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " is in app.log";
        for (const auto& [key, value] : storage)
            EXPECT_EQ(value.find(secret), std::string::npos) << secret << " in " << key;
        EXPECT_EQ(raw.find(secret), std::string::npos) << secret << " is in the storage file";
    }
}

}  // namespace
