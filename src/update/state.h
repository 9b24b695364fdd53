#pragma once
// The update subsystem's state in the Host (host.state<Updates>()): its limits and times, the packages
// verified in this run, one lock per package name, and the two ways it reaches outside itself that tests
// replace: the exit request after an installer started, and the download's progress for the page.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/host.h"
#include "runtime/async_lock.h"

namespace update {

struct Settings {
    // The largest package accepted (500 MiB), on the declared length and on the bytes received.
    std::uint64_t max_package_bytes = 524'288'000;
    // The whole download, from the request to the last byte of the body, redirects included.
    std::chrono::milliseconds download_timeout{300'000};
    // Packages and partial downloads left by earlier runs are deleted before a download once this old.
    std::chrono::seconds stale_age{3600};
    // An installer that has not failed within this time counts as started; it is looked at this often.
    std::chrono::milliseconds installer_watch{3000};
    std::chrono::milliseconds installer_poll{100};
    // The automatic update waits this long after start-up, so that it does not slow the start.
    std::chrono::milliseconds auto_update_delay{30'000};
};

// How far a download is: bytes received, and the declared length when the response gave one.
struct Progress {
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
};

class Updates {
public:
    explicit Updates(host::Host& host);

    // Read by every operation. A test may change them right after the state is made.
    Settings settings;
    // Asks the program to end with code 0 (the run loop ends, the installer replaces the files). Any
    // thread. A test may replace it to observe the request instead.
    std::function<void()> request_exit;
    // Tells the page how far a download is (the event "patch:progress"). Called on the download's own
    // thread, at most about once per percent. A test may replace it.
    std::function<void(const Progress&)> report_progress;

    // A package that a download of this run verified: its canonical path and its digest. Installing is
    // refused for anything else.
    void remember_verified(const std::filesystem::path& canonical, const std::string& sha256);
    std::optional<std::string> verified_digest(const std::filesystem::path& canonical) const;

    // Downloads of the same package (one file name) run one after the other, never into the same
    // partial file at once.
    rt::AsyncLock& package_lock(const std::string& file_name);

private:
    mutable std::mutex m_;
    std::map<std::filesystem::path, std::string> verified_;
    std::map<std::string, std::unique_ptr<rt::AsyncLock>> locks_;
};

inline Updates& updates_of(host::Host& host) { return host.state<Updates>(); }

}  // namespace update
