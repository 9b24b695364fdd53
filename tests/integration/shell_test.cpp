// The web-view framework against a real X server and a real WebKit web view: the embedded page, the
// command channel, permissions, the content policy and origins.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string_view>

#include "harness.h"
#include "shell/message.h"

namespace {

using shell::Json;

harness::FixtureApp start(const std::string& url, harness::FixtureOptions options = {}) {
    auto built = harness::build_fixture_app(harness::fixture_context(url), std::move(options));
    if (!built) {
        ADD_FAILURE() << built.error();
        return {};
    }
    return std::move(built.value());
}

// Watches the crossings of the command channel (shell/gtk/message_reader.h) as the host's main loop
// receives them, from every page: how many were pieces of long texts, and the most pieces read in one turn
// of the loop. A turn ends when the loop dispatches again: an idle of the highest priority, added at a
// piece, runs first in the next turn.
class PieceWatch {
public:
    PieceWatch()
        : class_(g_type_class_ref(WEBKIT_TYPE_USER_CONTENT_MANAGER)),
          signal_(g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER)),
          hook_(g_signal_add_emission_hook(signal_, 0, crossed, new Shared(state_), forget)) {}
    ~PieceWatch() {
        g_signal_remove_emission_hook(signal_, hook_);
        g_type_class_unref(class_);
    }
    PieceWatch(const PieceWatch&) = delete;
    PieceWatch& operator=(const PieceWatch&) = delete;

    int pieces() const { return state_->pieces; }
    int most_in_a_turn() const { return state_->most; }

private:
    struct State {
        int pieces = 0;
        int in_turn = 0;
        int most = 0;
    };
    using Shared = std::shared_ptr<State>;

    static void forget(gpointer data) { delete static_cast<Shared*>(data); }
    static gboolean turned(gpointer data) {
        (*static_cast<Shared*>(data))->in_turn = 0;
        return G_SOURCE_REMOVE;
    }
    static gboolean crossed(GSignalInvocationHint*, guint n, const GValue* values, gpointer data) {
        auto* value = n > 1 ? JSC_VALUE(g_value_get_object(&values[1])) : nullptr;
        if (!value || !jsc_value_is_array(value)) return TRUE;
        JSCValue* kind = jsc_value_object_get_property_at_index(value, 0);
        char* text = jsc_value_is_string(kind) ? jsc_value_to_string(kind) : nullptr;
        const bool piece = text && std::string_view(text) == "p";
        g_free(text);
        g_object_unref(kind);
        if (!piece) return TRUE;
        const Shared& state = *static_cast<Shared*>(data);
        ++state->pieces;
        if (state->in_turn++ == 0) g_idle_add_full(G_PRIORITY_HIGH, turned, new Shared(state), forget);
        state->most = std::max(state->most, state->in_turn);
        return TRUE;
    }

    Shared state_ = std::make_shared<State>();
    gpointer class_;
    guint signal_;
    gulong hook_;
};

// The channel rejects with an Error whose message is the host's text (the page-side bridge hands the
// text itself to its callers); the fixture page records that message.
Json err(const std::string& text) { return Json{{"err", text}, {"type", "object"}}; }

TEST(Shell, CommandsRoundTripAndFailWithTheirText) {
    auto f = start("index.html?t=commands");
    Json r = f.wait_for_report();
    ASSERT_FALSE(r.is_null()) << "the page never reported";
    EXPECT_EQ(r["echo"]["ok"], (Json{{"text", "模板 ✓"}, {"n", 3}, {"nested", {{"a", {1, nullptr}}}}}));
    EXPECT_EQ(r["noArgs"]["ok"], Json::object());
    EXPECT_EQ(r["unknown"], err("Command nope not found"));
    EXPECT_EQ(r["caseDiffers"], err("Command Echo not found"));
    EXPECT_EQ(r["failing"], err("失败: 原因"));
    // The slow command answers from a runtime task; the fast one, called after it, answers first.
    EXPECT_EQ(r["order"], (Json{"fast", "slow"}));
}

TEST(Shell, MalformedAndOversizedMessagesGetTheirErrorAndTheChannelGoesOn) {
    auto f = start("index.html?t=malformed");
    // The page makes and sends messages of 64 MiB: a busy machine takes minutes for them.
    Json r = f.wait_for_report(std::chrono::minutes(5));
    ASSERT_FALSE(r.is_null()) << "the page never reported";
    const std::string not_object = "invalid message: expected an object";
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        while (n-- > 0) out += s;
        return out;
    };
    const std::string bad_kind = "invalid message: kind must be \"invoke\" or \"op\"";
    const std::map<std::string, std::string> expected = {
        {"string", not_object},
        {"number", not_object},
        {"array", not_object},
        {"noKind", bad_kind},
        {"badKind", bad_kind},
        {"cmdMissing", "invalid message: cmd must be a string"},
        {"cmdNotString", "invalid message: cmd must be a string"},
        {"argsArray", "invalid message: args must be an object"},
        {"argsString", "invalid message: args must be an object"},
        {"opMissing", "invalid message: op must be a string"},
        {"windowNotString", "invalid message: window must be a string"},
        {"oversized", "invalid message: larger than 67108864 characters"},
        {"oversizedString", not_object},
        // A name the page sent is shown only in part: 64 bytes, cut at a character boundary.
        {"longName", "Command " + repeat("é", 32) + "… not found"},
        {"longOperation", "operation window:" + std::string(57, 'z') + "… not allowed"},
        {"cyclic", "invalid message: a value refers to itself"},
        {"function", "invalid message: holds a value that cannot be copied (only plain data can)"},
    };
    // Only the start of what came back: an oversized echo must not flood the log.
    for (const auto& [name, text] : expected)
        EXPECT_TRUE(r[name] == err(text)) << name << ": " << r[name].dump().substr(0, 300);
    EXPECT_EQ(r["afterCyclic"]["ok"], (Json{{"after", "cyclic"}}));
    EXPECT_EQ(r["stillWorks"]["ok"], (Json{{"after", true}}));
}

// Messages far past one of the channel's limits (millions of values, 64 Mi control characters) are
// refused with their own error, and the next command is answered; the largest messages the program's
// page sends, one of 60 Mi characters and fifty of 4 Mi sent at once arrive whole, the host reading one
// piece of them a turn of its loop. bench/stall runs this test, and reads the host's stalls within each
// case's span and how much its memory grew.
TEST(Shell, MessagesPastALimitAreRefusedAndThePagesLargestArriveWhole) {
    PieceWatch watch;
    auto f = start("index.html?t=limits");
    Json r = f.wait_for_report(std::chrono::minutes(5));
    ASSERT_FALSE(r.is_null()) << "the page never reported";
    const std::string values =
        "invalid message: more than " + std::to_string(shell::kMaxMessageValues) + " values and keys";
    const std::map<std::string, std::string> refused = {
        {"strings", values},
        {"numbers", values},
        {"objects", values},
        {"controls", "invalid message: its JSON text is longer than " +
                         std::to_string(shell::kMaxMessageJson) + " characters"},
        {"controlText",
         "invalid message: larger than " + std::to_string(shell::kMaxMessageSize) + " characters"},
        {"fractions", values},
        {"keys", values},
        {"shared", values},
    };
    for (const auto& [name, error] : refused) {
        EXPECT_EQ(r[name]["err"], error) << name;
        EXPECT_EQ(r[name]["next"]["ok"], (Json{{"after", name}})) << name;
        // Refused before it reached the host: the host's memory did not grow by the message.
        EXPECT_LT(r[name]["grew"], 32) << name << " (MiB)";
    }
    for (const char* name : {"storageWrite", "cloudSync", "webdavUpload", "largeText"}) {
        EXPECT_EQ(r[name]["kept"], (Json{{"ok", nullptr}})) << name;
        EXPECT_EQ(r[name]["whole"]["ok"], true) << name << ": " << r[name].dump();
        EXPECT_EQ(r[name]["next"]["ok"], (Json{{"after", name}})) << name;
    }
    // Fifty large messages sent at once: each answered, taken in the order sent.
    EXPECT_EQ(r["fifty"]["answered"], 50);
    EXPECT_EQ(r["fifty"]["next"]["ok"], (Json{{"after", "fifty"}}));
    std::vector<int> sent(50);
    std::iota(sent.begin(), sent.end(), 0);
    EXPECT_EQ(*f.notes, sent);
    EXPECT_EQ(r["spans"].size(), refused.size() + 5);
    // However much the page sent at once, the host read one piece of it a turn.
    EXPECT_GE(watch.pieces(), 18 + 60 + 50 * 4);
    EXPECT_EQ(watch.most_in_a_turn(), 1);
    RecordProperty("spans", r["spans"].dump());
    Json grew = Json::object();
    for (const auto& [name, _] : r["spans"].items()) grew[name] = r[name]["grew"];
    RecordProperty("grew", grew.dump());
}

// Large messages cross in pieces, one a turn of the host's loop, and are read beside it; small ones at
// once: all reach the app in the order the page sent them.
TEST(Shell, MessagesLargeAndSmallArriveInTheOrderSentAndWithHalfCharactersReplaced) {
    PieceWatch watch;
    auto f = start("index.html?t=order");
    Json r = f.wait_for_report();
    ASSERT_FALSE(r.is_null()) << "the page never reported";
    EXPECT_EQ(*f.notes, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // Three messages of 3 Mi characters sent at once, and one more text of 3 Mi.
    EXPECT_GE(watch.pieces(), 12);
    EXPECT_EQ(watch.most_in_a_turn(), 1);
    EXPECT_EQ(r["small"], "a\uFFFDb");
    EXPECT_EQ(r["big"], true);
    EXPECT_EQ(r["nul"], std::string("a\0b", 3));
}

// The program ends while a message crosses in pieces: as its page is left, the rest of the message
// crosses at once, and it reaches the app whole before the program ends.
TEST(Shell, AMessageCrossingInPiecesAsThePageIsLeftArrivesWhole) {
    PieceWatch watch;
    auto f = start("index.html?t=leaving");
    ASSERT_EQ(f.wait_for_report(), (Json{{"ready", true}}));
    // Ended once the message has begun to cross (the page sends it after its report).
    ASSERT_TRUE(support::pump_until([&] { return watch.pieces() > 0; }))
        << "the message never began to cross";
    f.app->exit(0);
    EXPECT_EQ(f.app->run([](shell::App&, const shell::RunEvent&) {}), 0);
    EXPECT_EQ(*f.notes, (std::vector<int>{7}));
    EXPECT_GE(watch.pieces(), 40);
}

// A text of megabytes answered again and again reaches the page whole each time. It crosses in pieces
// of at most 1 MiB of UTF-8, each its own short turn of the main loop, that the page fetches in turn and
// puts together; the host lets it go with the last one.
TEST(Shell, OneLargeTextIsAnsweredAgainAndAgainInPieces) {
    auto f = start("index.html?t=largeAnswers");
    Json r = f.wait_for_report();
    ASSERT_FALSE(r.is_null()) << "the page never reported";
    ASSERT_EQ(r["lengths"].size(), 12u) << r.dump().substr(0, 300);
    const Json length = r["lengths"][0];
    EXPECT_GT(length.get<long>(), 1 << 20);
    for (const Json& l : r["lengths"]) EXPECT_EQ(l, length);
    EXPECT_EQ(r["head"], "模板 0\n模");

    ASSERT_GE(r["sizes"].size(), 3u) << "not answered in pieces: " << r["sizes"].dump();
    for (const Json& size : r["sizes"]) EXPECT_LE(size.get<long>(), 1 << 20);
    EXPECT_EQ(r["json"], false);
    EXPECT_EQ(r["joined"], true);
    EXPECT_EQ(r["pieceAgain"], err("answer:piece: no such answer or piece"));
}

TEST(Shell, OperationsAreCheckedAgainstTheGrants) {
    auto f = start("index.html?t=operations");
    Json r = f.wait_for_report();
    ASSERT_FALSE(r.is_null()) << "the page never reported";
    EXPECT_EQ(r["listen"]["ok"], nullptr);
    EXPECT_EQ(r["name"]["ok"], "Shell Fixture");
    EXPECT_EQ(r["version"]["ok"], "9.8.7");
    EXPECT_EQ(r["platform"]["ok"]["os"], "linux");  // the rest: capabilities_test.cpp
    EXPECT_EQ(r["title"]["ok"], "Shell Fixture");
    EXPECT_EQ(r["visible"]["ok"], true);
    EXPECT_EQ(r["setPosition"]["ok"], nullptr);
    EXPECT_EQ(r["movedEvent"],
              (Json{{"event", "window:moved"}, {"window", "main"}, {"payload", {{"x", 120}, {"y", 90}}}}));
    EXPECT_EQ(r["outerPosition"]["ok"], (Json{{"x", 120}, {"y", 90}}));
    EXPECT_EQ(r["monitor"]["ok"]["size"], (Json{{"width", 1280}, {"height", 800}}));
    // The page's operation answers from the framework's own query.
    auto monitor = f.app->window("main")->current_monitor();
    ASSERT_TRUE(monitor && monitor.value());
    const shell::Rect& work = monitor.value()->work_area;
    EXPECT_EQ(r["monitor"]["ok"]["workArea"],
              (Json{{"position", {{"x", work.x}, {"y", work.y}}},
                    {"size", {{"width", work.width}, {"height", work.height}}}}));
    EXPECT_EQ(r["setSizeBadArgs"], err("invalid args: width must be a number"));
    // Refused operations change nothing: the window is still there and shown.
    EXPECT_EQ(r["close"], err("operation window:close not allowed"));
    EXPECT_EQ(r["unminimize"], err("operation window:unminimize not allowed"));
    EXPECT_EQ(r["unknownOp"], err("operation window:explode not allowed"));
    EXPECT_EQ(r["notSupported"], err("operation menu:new not supported"));
    EXPECT_EQ(r["otherWindow"], err("window ghost not found"));
    shell::Window* main = f.app->window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->is_visible().value());
    support::pump_for(std::chrono::milliseconds(200));
    EXPECT_EQ(std::count(f.events->begin(), f.events->end(), shell::WindowEvent::Kind::CloseRequested), 0);
    EXPECT_NE(f.app->window("main"), nullptr);
}

TEST(Shell, PageIsServedWithItsPolicyAndReachesNothingOutside) {
    harness::LoopbackServer server;
    auto f = start("index.html?t=page&port=" + std::to_string(server.port()));
    Json r = f.wait_for_report();
    ASSERT_FALSE(r.is_null()) << "the page never reported";
    EXPECT_EQ(r["charset"], "UTF-8");
    EXPECT_EQ(r["text"], "模板");
    EXPECT_EQ(r["secure"], true);
    EXPECT_EQ(r["sha"], (Json{0xba, 0x78, 0x16, 0xbf}));
    EXPECT_EQ(r["indexStatus"], 200);
    EXPECT_EQ(r["indexType"], "text/html; charset=utf-8");
    std::string csp = harness::kFixtureCsp;
    csp.replace(csp.find("{ipc}"), 5, "plenora://localhost");
    EXPECT_EQ(r["indexCsp"], csp);
    EXPECT_EQ(r["missing"], 404);
    EXPECT_EQ(r["traversal"], 404);
    EXPECT_EQ(r["encodedSlash"], 404);
    EXPECT_EQ(r["logo"], 73);
    EXPECT_EQ(r["loopback"], "blocked");
    EXPECT_EQ(r["inlineEval"], "blocked");
    EXPECT_EQ(r["storage"], "ok");
    EXPECT_EQ(r["href"], "plenora://localhost/index.html?t=page&port=" + std::to_string(server.port()));
    EXPECT_TRUE(server.paths().empty()) << server.paths().front();
}

// A page of another origin, shown in the window, gets every call refused and reports through its own
// server what it was told.
TEST(Shell, PageOfAnotherOriginCanCallNothing) {
    const std::string page = R"(<!doctype html><meta charset="utf-8"><script>
      const h = window.webkit.messageHandlers.plenora
      const tell = (what) => fetch('/result?' + encodeURIComponent(what))
      h.postMessage({kind: 'invoke', cmd: 'report', args: {result: {foreign: true}}})
        .then(() => tell('invoke answered'), (e) => h.postMessage({kind: 'op', op: 'app:name', args: {}})
          .then(() => tell('op answered'), (e2) => tell(e.message + '|' + e2.message)))
    </script>)";
    harness::LoopbackServer server(page);
    std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
    auto f = start(origin + "/page.html");
    auto result = [&] {
        for (const auto& p : server.paths()) {
            if (p.starts_with("/result?")) return p;
        }
        return std::string();
    };
    ASSERT_TRUE(support::pump_until([&] { return !result().empty(); })) << "the foreign page never answered";
    std::string refused = "calls from " + origin + " are not allowed";
    std::string expected = refused + "|" + refused;
    std::string encoded;
    for (unsigned char c : expected) {
        if (std::isalnum(c) || std::string_view("-_.!~*'()").find(c) != std::string_view::npos) {
            encoded += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            encoded += buf;
        }
    }
    EXPECT_EQ(result(), "/result?" + encoded);
    EXPECT_TRUE(f.report->is_null());
}

}  // namespace
