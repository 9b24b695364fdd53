#pragma once
// How far a transfer has come, told to the window that started it: the event "webdav:progress" with
// {"direction": "upload" | "download", "done": bytes, "total": bytes or null while unknown}. At most one
// event per whole percent (per 256 KiB while the total is unknown), so a fast transfer does not flood the
// page. Nothing is sent where the Host has no application (tests, the uninstall mode).
#include <cstdint>
#include <string>

#include "host/host.h"
#include "http/progress_steps.h"

namespace webdav {

inline constexpr const char* kProgressEvent = "webdav:progress";

class ProgressEvents {
public:
    ProgressEvents(host::Host& host, std::string window, std::string direction)
        : host_(host), window_(std::move(window)), direction_(std::move(direction)) {}

    // Any thread (the HTTP client's); a total of 0 means unknown.
    void update(std::uint64_t done, std::uint64_t total);

private:
    host::Host& host_;
    const std::string window_, direction_;
    // While the total is unknown, one event per 256 KiB.
    http::ProgressSteps steps_{256 * 1024};
};

}  // namespace webdav
