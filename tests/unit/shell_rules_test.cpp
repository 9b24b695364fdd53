// The framework's rules that need no display: permission sets and grants, page messages, origins,
// asset addresses, the content policy and the per-user folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "shell/assets.h"
#include "shell/dirs.h"
#include "shell/gtk/message_reader.h"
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

TEST(PageMessage, TextsTakenOutArePutBackInPlaceOfTheirStandIns) {
    std::string json =
        R"({"kind":"invoke","cmd":"\u00001","args":{"a":"\u00000","b":["\u00002","\u0000x"]}})";
    auto m = shell::parse_page_message(json, {"first", "c"});
    ASSERT_TRUE(m) << m.error();
    auto& i = std::get<shell::InvokeMessage>(m.value());
    EXPECT_EQ(i.command, "c");
    // Only a stand-in of a text that is there is replaced.
    EXPECT_EQ(i.args, (Json{{"a", "first"},
                            {"b",
                             {std::string("\0"
                                          "2",
                                          2),
                              std::string("\0x", 2)}}}));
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

// A message as the reader takes it off the JavaScript value WebKit hands over: its JSON text, with long
// texts beside it, put back in place by parse_page_message.
class MessageReader : public ::testing::Test {
protected:
    void TearDown() override { g_object_unref(context_); }
    shell::Result<shell::gtk::MessageParts> read(const std::string& args, std::size_t limit = 1 << 30) {
        JSCValue* v =
            jsc_context_evaluate(context_, ("({kind: 'invoke', cmd: 'c', args: " + args + "})").c_str(), -1);
        auto parts = shell::gtk::read_message(v, limit, shell::kMaxMessageDepth);
        g_object_unref(v);
        return parts;
    }
    // The arguments as the command receives them.
    Json args(const std::string& args) {
        auto parts = read(args);
        if (!parts) return Json("error: " + parts.error());
        auto message = shell::parse_page_message(shell::gtk::json_text(parts.value()),
                                                 shell::gtk::long_texts(parts.value()));
        if (!message) return Json("error: " + message.error());
        return std::get<shell::InvokeMessage>(message.value()).args;
    }
    // What JSON.stringify writes of the same arguments.
    Json as_json(const std::string& args) {
        JSCValue* v = jsc_context_evaluate(context_, ("JSON.stringify(" + args + ")").c_str(), -1);
        char* text = jsc_value_to_string(v);
        Json out = Json::parse(text);
        g_free(text);
        g_object_unref(v);
        return out;
    }
    JSCContext* context_ = jsc_context_new();
};

TEST_F(MessageReader, ArgumentsArriveAsJsonWritesThemWithLongTextsTakenOutWhole) {
    const char* cases[] = {
        "{text: '模板 ✓ 😀', n: 3, f: 1.5e300, neg: -0, nested: {a: [1, null, true, false]}}",
        // What JSON leaves out or changes: undefined, functions, NaN, dates, boxed values, binary data.
        "{u: undefined, f: () => 1, list: [undefined, () => 1, NaN, Infinity], d: new Date(0), "
        "s: new String('s'), b: new Boolean(false), bytes: new Uint8Array([1, 2]), m: new Map([[1, 2]])}",
        // Texts on both sides of the length from which they travel beside the JSON; control characters,
        // quotes, NUL, and texts that look like a stand-in.
        "{short: 'a'.repeat(1023), long: 'a'.repeat(1024), big: '中文\\n\"\\u0001😀'.repeat(300000)}",
        "{nul: 'a\\u0000b', standIn: '\\u00000', first: '\\u0000', digits: '\\u00001'.repeat(2), "
        "keys: {'\\u00000': 'x'.repeat(2000), '': ''}}",
        "{shared: (() => { const t = 'y'.repeat(5000); return [t, t, {t}] })()}",
        "[1, 2]",
    };
    for (const char* script : cases) {
        Json got = args(script);
        if (std::string(script) == "[1, 2]") {
            EXPECT_EQ(got, "error: invalid message: args must be an object");
            continue;
        }
        EXPECT_TRUE(got == as_json(script)) << script << "\n" << got.dump().substr(0, 300);
    }
}

TEST_F(MessageReader, ALoneSurrogateArrivesAsReplacementCharacter) {
    // UTF-8 cannot hold half a character; the message is read all the same.
    EXPECT_EQ(args("{t: 'a\\ud800b', low: '\\udc00', long: 'x'.repeat(2000) + '\\ud83d', ['k\\udfff']: 1, "
                   "pair: '\\ud83d\\ude00'}"),
              (Json{{"t", "a\uFFFDb"},
                    {"low", "\uFFFD"},
                    {"long", std::string(2000, 'x') + "\uFFFD"},
                    {"k\uFFFD", 1},
                    {"pair", "😀"}}));
}

TEST_F(MessageReader, RefusesWhatCannotBeReadWithItsOwnTextAndReadsTheNextOne) {
    const std::pair<std::string, std::string> cases[] = {
        {"(() => { const o = {a: 1}; o.self = o; return o })()", "invalid message: a value refers to itself"},
        {"(() => { const a = [1]; a.push({b: [a]}); return {a} })()",
         "invalid message: a value refers to itself"},
        {"(() => { let v = {}; for (let i = 0; i < 100000; i++) v = [v]; return {v} })()",
         "invalid message: nested deeper than 256 levels"},
        {"{n: 10n}", "invalid message: a BigInt cannot be written as JSON"},
        {"{d: {toJSON() { throw new Error('no') }}}", "invalid message: Error: no"},
    };
    for (const auto& [script, error] : cases) {
        auto parts = read(script);
        ASSERT_FALSE(parts) << script;
        EXPECT_EQ(parts.error(), error) << script;
        EXPECT_EQ(jsc_context_get_exception(context_), nullptr) << script;
        EXPECT_EQ(args("{after: true}"), (Json{{"after", true}})) << script;
    }
}

TEST_F(MessageReader, CountsWhatReadingCostsAndStopsOnceTheLimitIsPassed) {
    const std::string too_large = "invalid message: larger than 100000 characters";
    const std::pair<std::string, bool> cases[] = {
        // A long text costs its length: it is converted once, never escaped.
        {"{t: 'x'.repeat(90000)}", true},
        {"{t: '\\u0001'.repeat(90000)}", true},
        {"{t: 'x'.repeat(100001)}", false},
        // A short one costs the JSON it becomes: a control character is six.
        {"{t: Array(200).fill('\\u0001'.repeat(100))}", false},
        {"{t: Array(200).fill('x'.repeat(100))}", true},
        // A key is written into the JSON text whatever its length.
        {"{['k'.repeat(100001)]: 1}", false},
        // A value met twice is written twice: a few shared levels double it each time.
        {"(() => { let v = ['x'.repeat(100)]; for (let i = 0; i < 40; i++) v = [v, v]; return {v} })()",
         false},
        // Binary data, and arrays with many empty places, are refused before they are walked.
        {"{b: new Uint8Array(1e9)}", false},
        {"{a: new Array(1e9)}", false},
        {"{a: new Array(1000)}", true},
    };
    for (const auto& [script, accepted] : cases) {
        auto parts = read(script, 100000);
        EXPECT_EQ(parts.ok(), accepted) << script;
        if (!parts) {
            EXPECT_EQ(parts.error(), too_large) << script;
        } else {
            EXPECT_LE(parts.value().cost, 100000u) << script;
        }
    }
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
