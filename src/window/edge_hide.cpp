#include "window/edge_hide.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "host/host.h"
#include "window/main_window.h"

namespace window {
namespace {

int to_int(std::int64_t v) {
    return static_cast<int>(
        std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// What hide_to_edge reads of the window, in one trip to the main thread.
struct WindowView {
    bool exists = false;
    shell::Result<Point> position = shell::fail("not read");
    shell::Result<Point> size = shell::fail("not read");
    shell::Rect monitor = kFallbackMonitor;
};

WindowView view_main_window(shell::App& app) {
    WindowView v;
    shell::Window* w = app.window(kMainWindow);
    if (!w) return v;
    v.exists = true;
    v.position = w->outer_position();
    v.size = w->outer_size();
    auto current = w->current_monitor();  // a failed query counts as none
    v.monitor = edge_monitor(current ? current.value() : std::nullopt, app.primary_monitor());
    return v;
}

// Moves window "main" on the main thread and waits until it was asked to move; a failed move is
// ignored. Returns whether the window exists.
rt::Task<bool> move_main_window(host::Host& host, std::optional<Point> to) {
    co_return co_await host.on_main([&to](shell::App& app) {
        shell::Window* w = app.window(kMainWindow);
        if (w && to) (void)w->set_position(to->first, to->second);
        return w != nullptr;
    });
}

}  // namespace

shell::Rect edge_monitor(const std::optional<shell::Monitor>& current,
                         const std::optional<shell::Monitor>& primary) {
    if (current) return current->rect;
    if (primary) return primary->rect;
    return kFallbackMonitor;
}

std::optional<Point> parked_position(int direction, Point position, Point size, const shell::Rect& monitor) {
    const std::int64_t mx = monitor.x, my = monitor.y, mw = monitor.width;
    switch (direction) {
        case kTopEdge:
            return Point{position.first, to_int(my - size.second + kEdgeStrip)};
        case kLeftEdge:
            return Point{to_int(mx - size.first + kEdgeStrip), position.second};
        case kRightEdge:
            return Point{to_int(mx + mw - kEdgeStrip), position.second};
        default:
            return std::nullopt;
    }
}

bool EdgeHideState::enabled() const {
    std::lock_guard lock(enabled_mutex_);
    return enabled_;
}

void EdgeHideState::set_enabled(bool on) {
    std::lock_guard lock(enabled_mutex_);
    enabled_ = on;
}

std::uint8_t EdgeHideState::hidden_edge() const {
    std::lock_guard lock(edge_mutex_);
    return hidden_edge_;
}

void EdgeHideState::set_hidden_edge(std::uint8_t edge) {
    std::lock_guard lock(edge_mutex_);
    hidden_edge_ = edge;
}

std::optional<Point> EdgeHideState::saved_position() const {
    std::lock_guard lock(position_mutex_);
    return saved_position_;
}

void EdgeHideState::save_position_unless_parked(Point position) {
    if (hidden_edge() != kNoEdge) return;  // the two locks one after the other, never together
    std::lock_guard lock(position_mutex_);
    saved_position_ = position;
}

host::CommandResult set_edge_hide_enabled(const host::Call& call) {
    const bool on = call.arg<bool>("enabled");
    auto& state = call.host.state<EdgeHideState>();
    state.set_enabled(on);
    if (on) return host::Json(nullptr);  // switching on never hides the window by itself
    const std::optional<Point> saved = state.saved_position();
    state.end_parking([&] {
        shell::Window* w = call.app().window(kMainWindow);
        if (w && saved) (void)w->set_position(saved->first, saved->second);
    });
    return host::Json(nullptr);
}

host::CommandResult get_edge_hide_enabled(const host::Call& call) {
    return host::Json(call.host.state<EdgeHideState>().enabled());
}

rt::Task<host::CommandResult> hide_to_edge(host::Call call) {
    const int direction = call.arg<std::uint8_t>("direction");
    auto& state = call.host.state<EdgeHideState>();
    const WindowView v = co_await call.host.on_main(view_main_window);
    if (!v.exists) co_return host::Json(nullptr);
    if (!v.position) co_return host::CommandError{"获取窗口位置失败: " + v.position.error()};
    if (!v.size) co_return host::CommandError{"获取窗口尺寸失败: " + v.size.error()};

    state.save_position_unless_parked(v.position.value());
    const auto target = parked_position(direction, v.position.value(), v.size.value(), v.monitor);
    if (!target) co_return host::CommandError{"无效的隐藏方向"};
    co_await move_main_window(call.host, target);
    state.set_hidden_edge(static_cast<std::uint8_t>(direction));
    co_return host::Json(nullptr);
}

rt::Task<host::CommandResult> show_from_edge(host::Call call) {
    auto& state = call.host.state<EdgeHideState>();
    // Called when the window is not parked, it goes to the last saved position all the same.
    const bool exists = co_await move_main_window(call.host, state.saved_position());
    if (exists) state.set_hidden_edge(kNoEdge);
    co_return host::Json(nullptr);
}

std::span<const host::CommandRow> edge_command_rows() {
    static constexpr host::CommandRow kRows[] = {
        {"set_edge_hide_enabled", set_edge_hide_enabled},
        {"get_edge_hide_enabled", get_edge_hide_enabled},
        {"hide_to_edge", nullptr, hide_to_edge},
        {"show_from_edge", nullptr, show_from_edge},
    };
    return kRows;
}

}  // namespace window
