// The framework's rules that need no display: permission sets and grants, page messages, origins,
// asset addresses, the content policy and the per-user folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "shell/assets.h"
#include "shell/dirs.h"
#include "shell/gtk/message_reader.h"
#include "shell/gtk/page_bridge.h"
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
    std::string json = R"({"kind":"invoke","cmd":"\u00001","args":{"a":"\u00000","b":["\u00002","\u0000x"],)"
                       R"("again":"\u00000","own":["\u0000\u00000","\u0000\u0000"]}})";
    auto m = shell::parse_page_message(json, {"first", "c"});
    ASSERT_TRUE(m) << m.error();
    auto& i = std::get<shell::InvokeMessage>(m.value());
    EXPECT_EQ(i.command, "c");
    using namespace std::string_literals;
    // Only a stand-in of a text that is there is replaced; one met twice stands for the text both times.
    // A text of the page's that starts with U+0000 came with a second one in front.
    EXPECT_EQ(i.args, (Json{{"a", "first"},
                            {"again", "first"},
                            {"b",
                             {"\0"
                              "2"s,
                              "\0x"s}},
                            {"own",
                             {"\0"
                              "0"s,
                              "\0"s}}}));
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

TEST(PageMessage, ATextPutInPlaceMoreOftenThanAMessageCanHoldIsRefusedBeforeItIsCopied) {
    // Half a message's characters, two bytes of UTF-8 each (the page counts characters, not bytes).
    const auto half = [] {
        std::string text(shell::kMaxMessageSize, '\xC3');  // "é" is C3 A9
        for (std::size_t i = 1; i < text.size(); i += 2) text[i] = '\xA9';
        return std::vector<std::string>{std::move(text)};
    };
    const std::string twice = R"({"kind":"invoke","cmd":"c","args":{"a":"\u00000","b":"\u00000"}})";
    auto whole = shell::parse_page_message(twice, half());
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(std::get<shell::InvokeMessage>(whole.value()).args["b"].get_ref<const std::string&>().size(),
              shell::kMaxMessageSize);
    // Once more, and the texts would hold more than a message can: none is copied.
    const std::string thrice =
        R"({"kind":"invoke","cmd":"c","args":{"a":"\u00000","b":"\u00000","c":["\u00000"]}})";
    auto r = shell::parse_page_message(thrice, half());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid message: larger than 67108864 characters");
}

// The host counts what it parses as the page's end of the channel does, before it builds anything.
TEST(PageMessage, RefusesMoreValuesOrDeeperNestingThanItsLimits) {
    auto repeat = [](const std::string& s, std::size_t n) {
        std::string out;
        while (n-- > 0) out += s;
        return out;
    };
    const std::string invoke = R"({"kind":"invoke","cmd":"c","args":{"a":)";
    const std::string values = "invalid message: more than 1048576 values and keys";
    const std::pair<std::string, std::string> cases[] = {
        {invoke + "[" + repeat("0,", shell::kMaxMessageValues) + "0]}}", values},
        {invoke + "[" + repeat("0.5,", shell::kMaxMessageValues / 4) + "0]}}", values},
        {invoke + repeat("[", 300) + repeat("]", 300) + "}}",
         "invalid message: nested deeper than 256 levels"},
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

// A message as the page's end of the channel writes it (page_bridge.h) and the host reads what crosses:
// its JSON text, with long texts beside it, put back in place by parse_page_message.
struct Limits {
    std::size_t values = shell::kMaxMessageValues;
    std::size_t json = shell::kMaxMessageJson;
    std::size_t total = shell::kMaxMessageSize;
};

class MessageReader : public ::testing::Test {
protected:
    void TearDown() override { g_object_unref(context_); }
    JSCValue* evaluate(const std::string& script) {
        return jsc_context_evaluate(context_, script.c_str(), -1);
    }
    int number(const std::string& script) {
        JSCValue* v = evaluate(script);
        int n = jsc_value_to_int32(v);
        g_object_unref(v);
        return n;
    }
    // Reads what crosses (as one message) of an invoke with these arguments, or the reader's error.
    shell::Result<shell::gtk::MessageParts> read(const std::string& args, const Limits& limits = {}) {
        auto n = [](std::size_t v) { return std::to_string(v); };
        JSCValue* crossed = evaluate(
            "(() => { const parts = (" + std::string(shell::gtk::message_reader_script()) +
            ")({kind: 'invoke', cmd: 'c', args: " + args + "}, " + n(limits.values) + ", " + n(limits.json) +
            ", " + n(limits.total) + ", " + n(shell::gtk::kLongText) + ", " + n(shell::kMaxMessageDepth) +
            "); return typeof parts === 'string' ? parts : ['m', ...parts] })()");
        shell::Result<shell::gtk::MessageParts> out = shell::fail("invalid message: nothing crossed");
        if (jsc_value_is_string(crossed)) {
            char* text = jsc_value_to_string(crossed);
            out = shell::fail(text);
            g_free(text);
        } else if (auto got = shell::gtk::MessageReader().read(crossed); !got) {
            out = shell::fail(got.error());
        } else if (got.value()) {
            out = std::move(*got.value());
        }
        g_object_unref(crossed);
        return out;
    }
    // The arguments as the command receives them.
    Json args(const std::string& args) { return received(read(args)); }
    static Json received(shell::Result<shell::gtk::MessageParts> parts) {
        if (!parts) return Json("error: " + parts.error());
        auto message = shell::parse_page_message(shell::gtk::json_text(parts.value()),
                                                 shell::gtk::long_texts(parts.value()));
        if (!message) return Json("error: " + message.error());
        return std::get<shell::InvokeMessage>(message.value()).args;
    }
    // What JSON.stringify writes of the same arguments.
    Json as_json(const std::string& args) {
        JSCValue* v = evaluate("JSON.stringify(" + args + ")");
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
        "s: new String('s'), b: new Boolean(false), bytes: new Uint8Array([1, 2]), m: new Map([[1, 2]]), "
        "boxedLong: new String('z'.repeat(70000)), holes: new Array(3)}",
        // Texts on both sides of the length from which they travel beside the JSON; control characters,
        // quotes, NUL, and texts that look like a stand-in.
        "{short: 'a'.repeat(65535), long: 'a'.repeat(65536), big: '中文\\n\"\\u0001😀'.repeat(300000)}",
        "{nul: 'a\\u0000b', standIn: '\\u00000', first: '\\u0000', digits: '\\u00001'.repeat(2), "
        "two: '\\u0000\\u00000', keys: {'\\u00000': 'x'.repeat(70000), '': ''}, "
        "list: ['\\u00000', 'y'.repeat(70000), new String('\\u00001')]}",
        "{shared: (() => { const t = 'y'.repeat(70000); return [t, t, {t}] })()}",
        // The same object met through two paths is written twice, its texts each time.
        "{twice: (() => { const o = {t: 'y'.repeat(70000), z: '\\u00000', a: ['x'.repeat(70000)]}; "
        "return [o, {o}, o] })()}",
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
    // UTF-8 cannot hold half a character; the message is read all the same. A text that only spells an
    // escape stays as it is.
    EXPECT_EQ(args("{t: 'a\\ud800b', low: '\\udc00', long: 'x'.repeat(70000) + '\\ud83d', ['k\\udfff']: 1, "
                   "pair: '\\ud83d\\ude00', spelled: '\\\\ud800\\\\\\ud800'}"),
              (Json{{"t", "a\uFFFDb"},
                    {"low", "\uFFFD"},
                    {"long", std::string(70000, 'x') + "\uFFFD"},
                    {"k\uFFFD", 1},
                    {"pair", "😀"},
                    {"spelled", "\\ud800\\\uFFFD"}}));
}

TEST_F(MessageReader, RefusesWhatCannotBeReadWithItsOwnText) {
    const std::pair<std::string, std::string> cases[] = {
        {"(() => { const o = {a: 1}; o.self = o; return o })()", "invalid message: a value refers to itself"},
        {"(() => { const a = [1]; a.push({b: [a]}); return {a} })()",
         "invalid message: a value refers to itself"},
        {"(() => { let v = {}; for (let i = 0; i < 100000; i++) v = [v]; return {v} })()",
         "invalid message: nested deeper than 256 levels"},
        {"{n: 10n}", "invalid message: a BigInt cannot be written as JSON"},
        {"{d: {toJSON() { throw new Error('no') }}}", "invalid message: no"},
        {"{f: Object.freeze({t: 'x'.repeat(70000)})}",
         "invalid message: holds a value that cannot be changed"},
    };
    for (const auto& [script, error] : cases) {
        auto parts = read(script);
        ASSERT_FALSE(parts) << script;
        EXPECT_EQ(parts.error(), error) << script;
    }
}

TEST_F(MessageReader, StopsOnceALimitIsPassed) {
    const Limits limits{.values = 1000, .json = 10000, .total = 100000};
    const std::string values = "invalid message: more than 1000 values and keys";
    const std::string json = "invalid message: its JSON text is longer than 10000 characters";
    const std::string large = "invalid message: larger than 100000 characters";
    const std::pair<std::string, std::string> cases[] = {
        // A long text costs its length: it crosses as it is, never escaped.
        {"{t: 'x'.repeat(90000)}", ""},
        {"{t: '\\u0001'.repeat(90000)}", ""},
        {"{t: 'x'.repeat(100001)}", large},
        {"{t: 'x'.repeat(66000), u: 'x'.repeat(66000)}", large},
        // A short one costs the JSON it becomes: a control character is six.
        {"{t: Array(20).fill('\\u0001'.repeat(100))}", json},
        {"{t: Array(20).fill('x'.repeat(100))}", ""},
        {"{['k'.repeat(10001)]: 1}", json},
        // Every value and key counts, a number other than a small whole one four times.
        {"{a: Array(900).fill(7)}", ""},
        {"{a: Array(300).fill(0.5)}", values},
        {"{a: Array(300).fill(2 ** 40)}", values},
        {"{o: Object.fromEntries(Array.from({length: 600}, (_, i) => [i, i]))}", values},
        // A value met twice is written twice: a few shared levels double it each time.
        {"(() => { let v = ['x']; for (let i = 0; i < 40; i++) v = [v, v]; return {v} })()", values},
        // Binary data, and arrays with many empty places, are refused before they are walked.
        {"{b: new Uint8Array(1e9)}", values},
        {"{a: new Array(1e9)}", values},
        {"{a: new Array(900)}", ""},
    };
    for (const auto& [script, error] : cases) {
        auto parts = read(script, limits);
        if (error.empty()) {
            ASSERT_TRUE(parts) << script << ": " << parts.error();
            EXPECT_LE(parts.value().cost, limits.total) << script;
        } else {
            ASSERT_FALSE(parts) << script;
            EXPECT_EQ(parts.error(), error) << script;
        }
    }
}

// A message far over a limit is refused having read little of it: each read of an element of its large
// array is counted.
TEST_F(MessageReader, RefusesAHugeMessageHavingReadLittleOfIt) {
    number(R"(globalThis.reads = 0;
        globalThis.counted = (a) => new Proxy(a, {
          get(t, k, r) { if (typeof k === 'string' && /^\d+$/.test(k)) reads++; return Reflect.get(t, k, r) },
        }); 0)");
    const std::string too_many = "invalid message: more than 1048576 values and keys";
    const struct {
        const char* script;
        std::string error;
        int most_reads;
    } cases[] = {
        {"{a: counted(Array.from({length: 4e6}, (_, i) => String.fromCharCode(97 + i % 26)))}", too_many, 0},
        {"{a: counted(Array.from({length: 8e6}, (_, i) => i))}", too_many, 0},
        {"{a: counted(Array.from({length: 2e6}, (_, i) => ({i, t: 'x'})))}", too_many, 0},
        {"{a: counted(Array.from({length: 500000}, () => Math.random()))}", too_many, 262144},
        // 64 Mi control characters in texts short enough to be written into the JSON: each costs six times
        // its length once escaped, and the escaping stops at the JSON text's limit.
        {"{a: counted(Array.from({length: 65600}, () => '\\u0001'.repeat(1023)))}",
         "invalid message: its JSON text is longer than " + std::to_string(shell::kMaxMessageJson) +
             " characters",
         static_cast<int>(shell::kMaxMessageJson / (1023 * 6)) + 1},
    };
    for (const auto& c : cases) {
        number("reads = 0");
        auto parts = read(c.script);
        ASSERT_FALSE(parts) << c.script;
        EXPECT_EQ(parts.error(), c.error) << c.script;
        EXPECT_LE(number("reads"), c.most_reads) << c.script;
    }
}

// A message whose texts cross in pieces before it gets them whole; crossings the page's end never sends
// are refused, and the reader goes on with the next message.
TEST_F(MessageReader, TextsCrossingInPiecesArePutTogether) {
    shell::gtk::MessageReader reader;
    auto cross = [&](const std::string& crossing) {
        JSCValue* v = evaluate(crossing);
        auto got = reader.read(v);
        g_object_unref(v);
        return got;
    };
    const std::string json = R"('{"kind":"invoke","cmd":"c","args":{"a":"\\u00000","b":"\\u00001"}}')";
    // Two texts of the message "k1", the first in two pieces (cut between the halves of no character).
    for (const char* piece : {"['p', 'k1', '0', '模板'.repeat(300000)]", "['p', 'k1', '1', '😀']",
                              "['p', 'k1', '1', 'x'.repeat(70000)]"}) {
        auto got = cross(piece);
        ASSERT_TRUE(got) << got.error();
        EXPECT_FALSE(got.value()) << piece;
    }
    auto message = cross("['e', 'k1', " + json + "]");
    ASSERT_TRUE(message && message.value()) << (message ? "" : message.error());
    std::string first;
    for (int i = 0; i < 300000; ++i) first += "模板";
    EXPECT_EQ(received(std::move(*message.value())),
              (Json{{"a", first + "😀"}, {"b", std::string(70000, 'x')}}));

    // Pieces of a page shown before (another key) are not this message's.
    ASSERT_TRUE(cross("['p', 'old', '0', 'x'.repeat(70000)]"));
    const std::pair<std::string, std::string> refused[] = {
        {"['e', 'k2', " + json + "]", "invalid message: its texts did not cross whole"},
        {"['p', 'k3', '1', 'x'.repeat(" + std::to_string(shell::gtk::kPiece + 1) + ")]",
         "invalid message: cannot be read"},
        {"['m', 'x'.repeat(" + std::to_string(shell::kMaxMessageJson + 1) + ")]",
         "invalid message: its JSON text is longer than " + std::to_string(shell::kMaxMessageJson) +
             " characters"},
        {"{kind: 'invoke', cmd: 'c'}", "invalid message: cannot be read"},
        {"['m', '{}', 7]", "invalid message: cannot be read"},
        {"['q', '{}']", "invalid message: cannot be read"},
    };
    for (const auto& [crossing, error] : refused) {
        auto got = cross(crossing);
        ASSERT_FALSE(got) << crossing;
        EXPECT_EQ(got.error(), error) << crossing;
    }
    // Pieces past the limit in all.
    const std::string big = "['p', 'k4', '0', 'x'.repeat(" + std::to_string(shell::gtk::kPiece) + ")]";
    std::string last;
    for (std::size_t n = 0; n <= shell::kMaxMessageSize / shell::gtk::kPiece; ++n) {
        auto got = cross(big);
        last = got ? "" : got.error();
    }
    EXPECT_EQ(last, "invalid message: larger than " + std::to_string(shell::kMaxMessageSize) + " characters");
    auto after = cross(R"(['m', '{"kind":"invoke","cmd":"c","args":{"after":true}}'])");
    ASSERT_TRUE(after && after.value());
    EXPECT_EQ(received(std::move(*after.value())), (Json{{"after", true}}));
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
