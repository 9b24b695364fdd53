// A web content process that keeps ending: the page is reloaded a few times, then an error page with a
// way out (a reload button) takes its place instead of an endless crash-and-reload loop. Each end and
// each reload is logged.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "harness.h"
#include "runtime/log.h"
#include "shell/gtk/app.h"
#include "shell/gtk/web_window.h"
#include "support/process.h"

namespace {

using shell::Json;

class LogLines {
public:
    LogLines() {
        rt::set_log_sink([this](rt::LogLevel, std::string_view line) {
            std::lock_guard lock(m_);
            lines_.emplace_back(line);
        });
    }
    ~LogLines() { rt::set_log_sink({}); }
    int count(const std::string& part) {
        std::lock_guard lock(m_);
        int n = 0;
        for (const auto& l : lines_) n += l.find(part) != std::string::npos;
        return n;
    }

private:
    std::mutex m_;
    std::vector<std::string> lines_;
};

// Kills the web content process of the window, as a crash would; true once one was killed.
bool crash_the_page() {
    auto web = support::children_named(getpid(), "WebKitWebProcess");
    for (pid_t pid : web) kill(pid, SIGKILL);
    return !web.empty();
}

// Runs a script in the page now shown; its result (JSON text) or empty.
std::string evaluate(WebKitWebView* view, const std::string& script) {
    struct Out {
        bool done = false;
        std::string value;
    } out;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* o = static_cast<Out*>(data);
            if (JSCValue* v =
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
                gchar* json = jsc_value_to_json(v, 0);
                if (json) o->value = json;
                g_free(json);
                g_object_unref(v);
            }
            o->done = true;
        },
        &out);
    support::pump_until([&] { return out.done; });
    return out.value;
}

TEST(PageCrash, ReloadsAFewTimesThenShowsAnErrorPageWhoseButtonTriesAgain) {
    LogLines log;
    auto built = harness::build_fixture_app(harness::fixture_context("index.html?t=idle"));
    ASSERT_TRUE(built) << built.error();
    auto& f = built.value();
    ASSERT_EQ(f.wait_for_report(), (Json{{"ready", true}}));
    auto* window = dynamic_cast<shell::gtk::GtkApp&>(*f.app).web_window("main");
    ASSERT_NE(window, nullptr);

    // Three ends within a minute: each time the page comes back (it reports again).
    for (int i = 1; i <= 3; ++i) {
        *f.report = nullptr;
        ASSERT_TRUE(crash_the_page()) << i;
        ASSERT_EQ(f.wait_for_report(), (Json{{"ready", true}})) << "not reloaded after end " << i;
    }
    EXPECT_EQ(log.count("web content process of window main ended"), 3);
    EXPECT_EQ(log.count("reloading"), 3);

    // The fourth: the error page, and no reload.
    *f.report = nullptr;
    ASSERT_TRUE(crash_the_page());
    ASSERT_TRUE(support::pump_until([&] { return log.count("showing the error page") == 1; }));
    ASSERT_TRUE(support::pump_until([&] {
        const char* title = webkit_web_view_get_title(window->web_view());
        return title && std::string(title).find("页面无法显示") != std::string::npos;
    }));
    support::pump_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(f.report->is_null()) << "the page was reloaded again";
    EXPECT_EQ(log.count("reloading"), 3);

    // Its button loads the page again, and the count starts anew: the next end reloads.
    evaluate(window->web_view(), "document.querySelector('a[data-action=reload]').click()");
    ASSERT_EQ(f.wait_for_report(), (Json{{"ready", true}}));
    *f.report = nullptr;
    ASSERT_TRUE(crash_the_page());
    EXPECT_EQ(f.wait_for_report(), (Json{{"ready", true}}));
    EXPECT_EQ(log.count("showing the error page"), 1);
}

// At the end the pages are waited for as they leave; one whose process ends meanwhile has nothing more to
// send, and is not waited for until the limit.
TEST(PageCrash, APageWhoseProcessEndsAsItIsLeftIsNotWaitedFor) {
    LogLines log;
    support::TempDir dir;
    // Its exit handler works far longer than the wait may last.
    auto f = harness::build_program_app("commands.html?t=leave&value=never&busy=600000",
                                        {.host_dir = dir.path() + "/host", .page_storage = true});
    ASSERT_TRUE(f.app);
    ASSERT_EQ(f.wait_for_report(), (Json{{"ready", true}}));
    f.app->exit(0);
    // A second into the end, the page is being left: its process ends, as a crash would.
    g_timeout_add_seconds(
        1,
        [](gpointer) -> gboolean {
            crash_the_page();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    EXPECT_EQ(f.app->run([](shell::App&, const shell::RunEvent&) {}), 0);
    EXPECT_EQ(log.count("had not left"), 0) << "the end waited for a page that had ended";
}

}  // namespace
