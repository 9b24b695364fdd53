// The display's end as the framework takes it, on an X server that really ends: a thread that finds the
// connection broken, or that fails once the display has gone, is held, and the watchdog runs the
// application's finish and ends the process (code 0; 1 when there was no application yet). While the
// display is there, a failure ends the process as it always did. Each case runs in a child process of
// its own (a death test) with an X server of its own, since the watchdog ends the process.
// clang-format off
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
// clang-format on
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "shell/gtk/display_loss.h"
#include "shell/gtk/end_watchdog.h"

namespace {

using namespace shell::gtk;

// Xvfb on the first free display, a child of the calling process that ends with it; it names the display
// on a pipe once it takes connections.
class OwnServer {
public:
    OwnServer() {
        int names[2];
        if (pipe2(names, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(names[1], 3);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24",
                   nullptr);
            _exit(127);
        }
        close(names[1]);
        char c;
        while (read(names[0], &c, 1) == 1 && c != '\n') display_ += c;
        close(names[0]);
        display_.insert(0, ":");
    }
    const std::string& display() const { return display_; }
    // The server is killed, as a crashed one; returns once it has gone.
    void end() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// What the child does before its failure: the watchdog, GDK's display on its own server, the
// framework's hold of a broken connection, and (with an application) a finish that says it ran.
void start(const OwnServer& server, bool application) {
    setenv("DISPLAY", server.display().c_str(), 1);
    watchdog::prepare(server.display().c_str());
    if (!gtk_init_check(nullptr, nullptr)) _exit(3);
    take_display_loss(gdk_display_get_default());
    if (application) {
        watchdog::set_finish(std::make_shared<watchdog::Finish>([] { std::fputs("finished\n", stderr); }));
    }
}

enum class Failure { Abort, Trap, Fault, CallOnTheConnection };

// An address no page is mapped at (not null: the sanitizer build would see that before the fault).
volatile std::uintptr_t unmapped = 8;

void fail(Failure failure) {
    switch (failure) {
        case Failure::Abort:
            std::abort();
        case Failure::Trap:
            __builtin_trap();
        case Failure::Fault:
            *reinterpret_cast<volatile int*>(unmapped) = 1;
            break;
        case Failure::CallOnTheConnection:
            XSync(gdk_x11_display_get_xdisplay(gdk_display_get_default()), False);
            break;
    }
    std::fputs("went on\n", stderr);
    _exit(4);
}

struct Case {
    const char* name;
    Failure failure;
    bool application;
    int code;  // the exit code expected
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class DisplayEndDeathTest : public testing::TestWithParam<Case> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST(DisplayThereDeathTest, AFailureEndsTheProcessAsBefore) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            OwnServer server;
            start(server, true);
            fail(Failure::Abort);
        },
        testing::KilledBySignal(SIGABRT), "");
    EXPECT_EXIT(
        {
            OwnServer server;
            start(server, true);
            fail(Failure::Trap);
        },
        testing::KilledBySignal(SIGILL), "");
}

TEST_P(DisplayEndDeathTest, OnceTheDisplayHasGoneTheFinishRunsAndTheProcessEnds) {
    const Case& c = GetParam();
    EXPECT_EXIT(
        {
            OwnServer server;
            start(server, c.application);
            server.end();
            fail(c.failure);
        },
        testing::ExitedWithCode(c.code), c.application ? "finished" : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, DisplayEndDeathTest,
                         testing::Values(Case{"ACallOnTheConnection", Failure::CallOnTheConnection, true, 0},
                                         Case{"AnAbort", Failure::Abort, true, 0},
                                         Case{"AFault", Failure::Fault, true, 0},
                                         Case{"BeforeAnApplication", Failure::CallOnTheConnection, false, 1}),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
