/*
 * Builds the shell's application context from compile-time constants and the embedded tables. It
 * describes one main window and one capability that grants that window a fixed list of
 * permissions. build_app_context combines those two builders with the product strings, the content
 * security policy and the window icons, which it looks up in the embedded icon table. asset_table
 * only forwards to the global embedded asset table.
 */
#include "manifest/manifest.h"

#include <stdexcept>
#include <string>

namespace manifest {

shell::WindowConfig main_window() {
    shell::WindowConfig w;
    w.label = "main";
    w.url = "index.html";
    w.title = std::string(kProductName);
    w.width = 280.0;
    w.height = 540.0;
    w.min_size = std::pair{260.0, 400.0};
    w.max_size = std::nullopt;
    w.decorations = false;  // the page draws its own title bar and drag region
    w.always_on_top = true;
    w.resizable = w.maximizable = w.minimizable = w.closable = true;
    w.visible = w.focused = w.focusable = true;
    w.shadow = true;
    w.transparent = w.fullscreen = w.maximized = false;
    w.skip_taskbar = false;
    w.always_on_bottom = w.visible_on_all_workspaces = w.content_protected = false;
    w.drag_drop = true;
    return w;
}

shell::Capability main_capability() {
    shell::Capability c;
    c.identifier = "main-capability";
    c.windows = {"main"};
    c.local_only = true;
    c.permissions = {
        "app:default",
        "clipboard:write-text",
        "event:default",
        "image:default",
        "menu:default",
        "path:default",
        "resources:default",
        "tray:default",
        "webview:default",
        "window:default",  // the window queries
        "window:hide",
        "window:show",
        "window:minimize",
        "window:set-focus",
        "window:set-size",
        "window:set-position",
        "window:set-always-on-top",
        "window:start-dragging",
    };
    return c;
}

shell::Context build_app_context() {
    shell::Context ctx;
    ctx.product_name = std::string(kProductName);
    ctx.version = std::string(kVersion);
    ctx.identifier = std::string(kIdentifier);
    ctx.description = std::string(kDescription);
    ctx.windows = {main_window()};
    ctx.csp = std::string(kCsp);
    ctx.capabilities = {main_capability()};
    ctx.default_window_icon = std::nullopt;  // the icon set below is the program's own icon
    // Icons are pushed in kWindowIcons order, and the first one missing from the table aborts the
    // whole context.
    for (std::string_view path : kWindowIcons) {
        // A path with no '/' makes find return npos, and substr then throws std::out_of_range.
        const std::string key(path.substr(path.find('/')));  // "icons/16x16.png" -> "/16x16.png"
        auto it = ::icon_table().find(key);
        // The lookup uses only that suffix, so each listed icon must be embedded under its file
        // name with a leading slash.
        if (it == ::icon_table().end())
            throw std::runtime_error("the icon " + std::string(path) + " is not embedded");
        ctx.icons.push_back(it->second);
    }
    return ctx;
}

const shell::AssetTable& asset_table() { return ::asset_table(); }

}  // namespace manifest
