#include "window/commands.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "host/log.h"
#include "platform/desktop.h"
#include "shell/shell.h"

namespace window {
namespace {

using platform::Key;
using platform::KeyEvent;

// Ctrl down, V down, V up, Ctrl up.
constexpr std::array<KeyEvent, 4> kPasteSequence{{
    {Key::Control, true},
    {Key::V, true},
    {Key::V, false},
    {Key::Control, false},
}};

// Sent when the paste sequence was cut short, so that no key stays held down.
constexpr std::array<KeyEvent, 2> kReleaseSequence{{
    {Key::Control, false},
    {Key::V, false},
}};

}  // namespace

std::uint8_t opacity_alpha(double opacity) {
    double alpha = std::round(opacity * 255.0);  // std::round rounds halves away from zero
    if (!(alpha >= 0.0)) return 0;               // also NaN
    return static_cast<std::uint8_t>(std::min(alpha, 255.0));
}

std::string format_opacity(double opacity) {
    if (std::isnan(opacity)) return "NaN";
    if (std::isinf(opacity)) return opacity > 0 ? "inf" : "-inf";
    std::array<char, 400> buf{};  // the longest fixed form of a double fits
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), opacity, std::chars_format::fixed);
    if (ec != std::errc()) return std::to_string(opacity);
    return std::string(buf.data(), end);
}

host::CommandResult restart_app(const host::Call& call) {
    // The framework cleans up (the tray icon goes, WebKit writes the page's storage), starts the program
    // again and ends this process. Called from the page, it does so once this command has returned, and
    // leaves the call unanswered: the value below never reaches the page.
    call.app().restart();
    return host::Json(nullptr);
}

host::CommandResult send_ctrl_v(const host::Call&) {
    if (auto foreground = platform::foreground_window()) {
        if (platform::window_process_id(*foreground) == platform::current_process_id()) {
            // Our own window is in front: the keystroke would paste into ourselves.
            return host::Json(false);
        }
    }
    const int accepted = platform::send_keys(kPasteSequence);
    host::log_debug("send_ctrl_v: XTest 接受 " + std::to_string(accepted) + " (期望 4)");
    if (accepted == static_cast<int>(kPasteSequence.size())) return host::Json(true);
    platform::send_keys(kReleaseSequence);
    return host::Json(false);
}

host::CommandResult get_cursor_position(const host::Call&) {
    auto pos = platform::cursor_position().value_or(std::pair{0, 0});
    return host::Json::array({pos.first, pos.second});
}

host::CommandResult apply_window_opacity(shell::App& app, const std::string& window_label, double opacity) {
    if (!(std::isfinite(opacity) && opacity >= kMinOpacity && opacity <= kMaxOpacity)) {
        return host::CommandError{"窗口透明度必须在 0.1~1.0 之间（收到 " + format_opacity(opacity) + "）"};
    }
    const std::uint8_t alpha = opacity_alpha(opacity);
    shell::Window* window = app.window(window_label);
    if (!window) return host::CommandError{"获取窗口句柄失败: window " + window_label + " not found"};
    // The window shows alpha/255 exactly: what the page asked for, on the 8-bit scale.
    auto applied = window->set_opacity(alpha / 255.0);
    if (!applied) return host::CommandError{"设置窗口透明度失败: " + applied.error()};
    return host::Json(nullptr);
}

host::CommandResult set_window_opacity(const host::Call& call) {
    return apply_window_opacity(call.app(), call.window, call.arg<double>("opacity"));
}

std::span<const host::CommandRow> command_rows() {
    static constexpr host::CommandRow kRows[] = {
        {"restart_app", restart_app},
        {"send_ctrl_v", send_ctrl_v},
        {"get_cursor_position", get_cursor_position},
        {"set_window_opacity", set_window_opacity},
    };
    return kRows;
}

}  // namespace window
