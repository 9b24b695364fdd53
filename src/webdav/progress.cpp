/*
 * Clamps done to a known total and lets the step counter decide whether this amount is worth
 * telling. It then posts the emit through the application, copying the window name and moving the
 * payload into the task.
 */
#include "webdav/progress.h"

namespace webdav {

void ProgressEvents::update(std::uint64_t done, std::uint64_t total) {
    if (!host_.has_app()) return;
    const bool known = total > 0;
    if (known && done > total) done = total;
    if (!steps_.next(done, total)) return;
    shell::Json payload{{"direction", direction_},
                        {"done", done},
                        {"total", known ? shell::Json(total) : shell::Json(nullptr)}};
    host_.app().post([window = window_, payload = std::move(payload)](shell::App& app) {
        app.emit_to(window, kProgressEvent, payload);
    });
}

}  // namespace webdav
