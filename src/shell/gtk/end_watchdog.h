#pragma once
// Once the display has closed, the program must still end, and end with what it was handed written,
// whatever its main thread was doing. Without the display that thread cannot go on: the window system's
// libraries fail on the closed connection (display_loss.h), and the threads that find it closed are held
// where they stand. The watchdog is a thread of its own, idle until then: it runs the application's
// finish (what must reach the disk) and ends the process, code 0 (code 1 when the display closed before
// there was an application: the start failed for want of a display).
//
// A thread that fails (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP) once the display has closed is
// held too (a library that reads the closed connection directly, as the GL driver does): no core, no
// abort. While the display is there such a failure is what it always was (the handler before ours, or
// the default: the process ends with the signal), half a second later (the time it takes to make sure
// the display is not going).
#include <functional>
#include <memory>
#include <mutex>

namespace shell::gtk::watchdog {

// What must be done before the process may end: the work is run once, by whichever thread asks first;
// a later or concurrent caller returns once it is done. Thread-safe work only (no window, no page).
class Finish {
public:
    explicit Finish(std::function<void()> work) : work_(std::move(work)) {}
    void run();

private:
    std::once_flag once_;
    std::function<void()> work_;
};

// Starts the watchdog and sets the net for failing threads, once per process (later calls do nothing).
// Before the display is opened: `display` is its name ($DISPLAY), for a failure before the connection
// exists. Main thread, after shell::hold_end_signals (the watchdog holds the ending signals too).
void prepare(const char* display);

// The descriptor of the application's connection to the display (its closing tells a failing thread
// that the display is gone).
void watch_connection(int fd);

// The finish of the application that now runs (null: none any more).
void set_finish(std::shared_ptr<Finish> finish);

// The calling thread cannot go on without the display: it is held here for good, and the watchdog ends
// the program now. Any thread, also a signal handler's.
[[noreturn]] void hold_this_thread();

}  // namespace shell::gtk::watchdog
