#pragma once
// A window's page whose web content process keeps ending: it is reloaded a few times a minute; beyond
// that an error page with a reload button takes its place, so a page that crashes as soon as it runs
// cannot turn into an endless crash-and-reload loop.
#include <chrono>
#include <deque>
#include <string>

namespace shell::gtk {

// At most this many automatic reloads within the window below; the next end shows the error page.
inline constexpr int kMaxCrashReloads = 3;
inline constexpr std::chrono::seconds kCrashReloadWindow{60};

class CrashReloads {
public:
    using Clock = std::chrono::steady_clock;
    // Counts an end of the page's process: true when the page may be reloaded (counted as a reload),
    // false when it was reloaded kMaxCrashReloads times within kCrashReloadWindow already.
    bool may_reload(Clock::time_point now = Clock::now());
    // Reloads counted within the window (after may_reload).
    int recent() const { return static_cast<int>(reloads_.size()); }
    // The user asked for the page again: the count starts anew.
    void reset() { reloads_.clear(); }

private:
    std::deque<Clock::time_point> reloads_;
};

// The error page (a whole HTML document, no script) whose button loads `page_url` again.
std::string crash_page_html(const std::string& page_url);

}  // namespace shell::gtk
