#include "webdav/progress.h"

namespace webdav {
namespace {

// While the total is unknown, one event per this many bytes.
constexpr std::uint64_t kUnknownTotalStep = 256 * 1024;

}  // namespace

void ProgressEvents::update(std::uint64_t done, std::uint64_t total) {
    if (!host_.has_app()) return;
    const bool known = total > 0;
    if (known && done > total) done = total;
    // Known totals count in percent (0..100); unknown ones in blocks, kept apart by their sign.
    const std::int64_t step = known ? static_cast<std::int64_t>(done * 100 / total)
                                    : -2 - static_cast<std::int64_t>(done / kUnknownTotalStep);
    if (step == last_step_.exchange(step)) return;
    shell::Json payload{{"direction", direction_},
                        {"done", done},
                        {"total", known ? shell::Json(total) : shell::Json(nullptr)}};
    host_.app().post([window = window_, payload = std::move(payload)](shell::App& app) {
        app.emit_to(window, kProgressEvent, payload);
    });
}

}  // namespace webdav
