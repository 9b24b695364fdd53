// The framework's rules that need no display: permission sets and grants, page messages, origins,
// asset addresses, the content policy and the per-user folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "shell/assets.h"
#include "shell/dirs.h"
#include "shell/gtk/message_size.h"
#include "shell/message.h"
#include "shell/permissions.h"
#include "shell/reply.h"
#include "support/temp_dir.h"

namespace {

using shell::Json;

TEST(Permissions, SetsExpandAndUnknownNamesFail) {
    auto ops = shell::resolve_permissions({"window:default", "window:hide", "clipboard:write-text"});
    ASSERT_TRUE(ops) << ops.error();
    for (const char* granted : {"window:outer-position", "window:cursor-position", "window:current-monitor",
                                "window:internal-toggle-maximize", "window:hide", "clipboard:write-text"}) {
        EXPECT_TRUE(ops.value().contains(granted)) << granted;
    }
    for (const char* refused :
         {"window:close", "window:set-decorations", "window:show", "clipboard:read-text"}) {
        EXPECT_FALSE(ops.value().contains(refused)) << refused;
    }
    auto bad = shell::resolve_permissions({"app:default", "window:fly"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "unknown permission window:fly");
    // Every member of every default set is a known operation.
    for (const auto& [name, members] : shell::permission_sets()) {
        for (const auto& m : members)
            EXPECT_TRUE(shell::permission_catalogue().contains(m)) << name << ": " << m;
    }
}

TEST(Permissions, GrantsApplyToTheirWindowsOnly) {
    auto grants = shell::resolve_capabilities({
        {"main-cap", {"main"}, true, {"window:hide", "event:default"}},
        {"all-cap", {"*"}, true, {"app:name"}},
    });
    ASSERT_TRUE(grants) << grants.error();
    EXPECT_TRUE(grants.value().allows("main", "window:hide"));
    EXPECT_TRUE(grants.value().allows("main", "event:listen"));
    EXPECT_FALSE(grants.value().allows("other", "window:hide"));
    EXPECT_TRUE(grants.value().allows("other", "app:name"));
    EXPECT_FALSE(grants.value().allows("main", "window:close"));

    auto unknown = shell::resolve_capabilities({{"cap", {"main"}, true, {"nope"}}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "capability cap: unknown permission nope");
    EXPECT_FALSE(shell::resolve_capabilities({{"remote", {"main"}, false, {"app:name"}}}));
}

TEST(PageMessage, ReadsWellFormedMessages) {
    auto invoke = shell::parse_page_message(R"({"kind":"invoke","cmd":"send_ctrl_v"})");
    ASSERT_TRUE(invoke) << invoke.error();
    auto& i = std::get<shell::InvokeMessage>(invoke.value());
    EXPECT_EQ(i.command, "send_ctrl_v");
    EXPECT_EQ(i.args, Json::object());

    auto op = shell::parse_page_message(R"({"kind":"op","op":"window:hide","window":"main","args":{"a":1}})");
    ASSERT_TRUE(op) << op.error();
    auto& o = std::get<shell::OperationMessage>(op.value());
    EXPECT_EQ(o.operation, "window:hide");
    EXPECT_EQ(o.window, "main");
    EXPECT_EQ(o.args, (Json{{"a", 1}}));
}

TEST(PageMessage, RefusesMalformedMessagesWithATextOfItsOwn) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "invalid message: expected an object"},
        {"{", "invalid message: expected an object"},
        {"[1]", "invalid message: expected an object"},
        {R"({"cmd":"x"})", "invalid message: kind must be \"invoke\" or \"op\""},
        {R"({"kind":"invoke","cmd":null})", "invalid message: cmd must be a string"},
        {R"({"kind":"invoke","cmd":"x","args":"y"})", "invalid message: args must be an object"},
        {R"({"kind":"op","op":["x"]})", "invalid message: op must be a string"},
        {R"({"kind":"op","op":"x","window":3})", "invalid message: window must be a string"},
    };
    for (const auto& [text, error] : cases) {
        auto r = shell::parse_page_message(text);
        ASSERT_FALSE(r) << text.substr(0, 40);
        EXPECT_EQ(r.error(), error) << text.substr(0, 40);
    }
}

TEST(PageMessage, ErrorTextsShowOnlyTheStartOfAName) {
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        while (n-- > 0) out += s;
        return out;
    };
    const std::pair<std::string, std::string> cases[] = {
        {"send_ctrl_v", "send_ctrl_v"},
        {std::string(64, 'a'), std::string(64, 'a')},
        {std::string(65, 'a'), std::string(64, 'a') + "…"},
        {std::string(100000, 'a'), std::string(64, 'a') + "…"},
        {"a" + repeat("模", 30), "a" + repeat("模", 21) + "…"},  // 1 + 21 * 3 bytes: no half character
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(shell::shown_name(name), shown) << name.size();
}

// The size of what a page posted, measured on the JavaScript value WebKit hands over.
class MessageSize : public ::testing::Test {
protected:
    void TearDown() override { g_object_unref(context_); }
    std::size_t size_of(const char* script, std::size_t limit) {
        JSCValue* v = jsc_context_evaluate(context_, script, -1);
        std::size_t n = shell::gtk::message_size(v, limit);
        g_object_unref(v);
        return n;
    }
    JSCContext* context_ = jsc_context_new();
};

TEST_F(MessageSize, CountsTextsAndKeysBeforeAnyConversion) {
    const std::size_t big = 1 << 30;
    // "invoke": 6 + 2, "cmd": 3 + 4, ... roughly what the JSON text would be.
    std::size_t small = size_of("({kind: 'invoke', cmd: 'echo', args: {text: 'a'.repeat(1000)}})", big);
    EXPECT_GE(small, 1000u);
    EXPECT_LT(small, 1100u);
    // Texts count by characters, whatever their encoding.
    EXPECT_LT(size_of("({t: '模'.repeat(1000)})", big), 1100u);
    // Binary data counts as the much longer JSON it would become.
    EXPECT_GT(size_of("({b: new Uint8Array(1000)})", big), 4000u);
    // A value met twice (a cycle) is counted once; the message is still measured.
    EXPECT_LT(size_of("(() => { const o = {a: 'x'}; o.self = o; return {o} })()", big), 100u);
}

TEST_F(MessageSize, StopsCountingOnceTheLimitIsPassed) {
    // Measuring all of these would take long; the count stops just past the limit.
    EXPECT_GT(size_of("({a: new Array(1e9)})", 1000), 1000u);
    EXPECT_LT(size_of("({a: new Array(1e9)})", 1000), 1100u);
    EXPECT_GT(size_of("({a: 'x'.repeat(5000)})", 1000), 1000u);
}

TEST(PageMessage, OnlyTheFrameworksOwnOriginIsLocal) {
    for (const char* uri :
         {"plenora://localhost", "plenora://localhost/", "plenora://localhost/index.html?x#y"}) {
        EXPECT_TRUE(shell::is_local_origin(uri)) << uri;
    }
    for (const char* uri : {"", "http://localhost/", "plenora://localhost.evil/", "plenora://localhost:8080/",
                            "plenora://localhostx/", "plenora://other/", "about:blank"}) {
        EXPECT_FALSE(shell::is_local_origin(uri)) << uri;
    }
}

TEST(Assets, AddressesNameTableEntries) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"plenora://localhost/", "/index.html"},
        {"plenora://localhost", "/index.html"},
        {"plenora://localhost/?x=1", "/index.html"},
        {"plenora://localhost/assets/a.js?v=2#frag", "/assets/a.js"},
        {"plenora://localhost/a%20b.png", "/a b.png"},
        {"plenora://localhost/%zz", "/%zz"},
        {"plenora://localhost.evil/index.html", std::nullopt},
        {"http://localhost/index.html", std::nullopt},
    };
    for (const auto& [uri, path] : cases) EXPECT_EQ(shell::asset_path_from_uri(uri), path) << uri;
}

TEST(Assets, PolicyGetsTheIpcOriginAndWindowsTheirAddress) {
    EXPECT_EQ(shell::content_security_policy("connect-src 'self' ipc: {ipc}; img-src {ipc}"),
              "connect-src 'self' ipc: plenora://localhost; img-src plenora://localhost");
    shell::WindowConfig w;
    w.url = "index.html";
    EXPECT_EQ(shell::window_start_url(w), "plenora://localhost/index.html");
    w.url = "/sub/page.html?t=1";
    EXPECT_EQ(shell::window_start_url(w), "plenora://localhost/sub/page.html?t=1");
    w.url = "http://127.0.0.1:8080/";
    EXPECT_EQ(shell::window_start_url(w), "http://127.0.0.1:8080/");
}

using EnvVar = support::ScopedEnv;

TEST(Folders, FollowXdgThenHome) {
    {
        EnvVar xdg("XDG_CONFIG_HOME", "/x/config/"), home("HOME", "/home/u");
        EXPECT_EQ(shell::config_dir_for("com.zorvane.template").value(), "/x/config/com.zorvane.template");
    }
    {
        EnvVar xdg("XDG_DATA_HOME", "relative/ignored"), home("HOME", "/home/u");
        EXPECT_EQ(shell::data_dir_for("id").value(), "/home/u/.local/share/id");
    }
    {
        EnvVar xdg("XDG_CONFIG_HOME", nullptr), home("HOME", nullptr);
        auto r = shell::config_dir_for("id");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "cannot determine the folder: neither XDG_CONFIG_HOME nor HOME is set");
    }
}

TEST(Reply, AnswersAtMostOnce) {
    std::vector<shell::ReplyOutcome> seen;
    shell::Reply reply = shell::make_reply([&](shell::ReplyOutcome o) { seen.push_back(std::move(o)); });
    EXPECT_FALSE(reply.answered());
    reply.reject("first");
    reply.resolve(1);
    reply.reject("third");
    EXPECT_TRUE(reply.answered());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(std::get<shell::ReplyError>(seen[0]).message, "first");
}

}  // namespace
