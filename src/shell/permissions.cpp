/*
 * Fixed lists of operation identifiers feed two tables, each built once on first use: the named
 * default sets, and the catalogue of every identifier. resolve_capabilities hands each
 * capability's names to resolve_permissions, which expands a set name or accepts a catalogue
 * entry. It then files the operations under each window label, or under every_window for "*",
 * where Grants::allows looks them up. Lists outside every set (window changes, the app's and
 * webview's others, clipboard, global shortcuts) can be granted only by naming each identifier.
 */
#include "shell/permissions.h"

namespace shell {
namespace {

// Window queries that change nothing, plus the title bar's maximise toggle: "window:default".
const std::vector<std::string> kWindowDefault = {
    "window:get-all-windows",
    "window:scale-factor",
    "window:inner-position",
    "window:outer-position",
    "window:inner-size",
    "window:outer-size",
    "window:is-fullscreen",
    "window:is-minimized",
    "window:is-maximized",
    "window:is-focused",
    "window:is-decorated",
    "window:is-resizable",
    "window:is-maximizable",
    "window:is-minimizable",
    "window:is-closable",
    "window:is-visible",
    "window:is-enabled",
    "window:is-always-on-top",
    "window:title",
    "window:theme",
    "window:current-monitor",
    "window:primary-monitor",
    "window:available-monitors",
    "window:monitor-from-point",
    "window:cursor-position",
    "window:activity-name",
    "window:scene-identifier",
    "window:internal-toggle-maximize",
};

// Window operations that change the window; never in a default set.
const std::vector<std::string> kWindowChanges = {
    "window:hide",
    "window:show",
    "window:minimize",
    "window:unminimize",
    "window:maximize",
    "window:unmaximize",
    "window:toggle-maximize",
    "window:set-focus",
    "window:set-size",
    "window:set-min-size",
    "window:set-max-size",
    "window:set-position",
    "window:set-always-on-top",
    "window:set-always-on-bottom",
    "window:set-title",
    "window:set-resizable",
    "window:set-decorations",
    "window:set-ignore-cursor-events",
    "window:set-fullscreen",
    "window:set-skip-taskbar",
    "window:set-icon",
    "window:start-dragging",
    "window:start-resize-dragging",
    "window:close",
    "window:destroy",
    "window:create",
    "window:center",
    "window:request-user-attention",
};

const std::vector<std::string> kAppDefault = {
    "app:version",         "app:name",
    "app:identifier",      "app:framework-version",
    "app:bundle-type",     "app:register-listener",
    "app:remove-listener", "app:supports-multiple-windows",
    "app:platform",
};
const std::vector<std::string> kAppOther = {"app:show", "app:hide", "app:set-theme"};

const std::vector<std::string> kEventDefault = {"event:listen", "event:unlisten", "event:emit",
                                                "event:emit-to"};

const std::vector<std::string> kImageDefault = {"image:from-bytes", "image:from-path", "image:new",
                                                "image:rgba", "image:size"};

const std::vector<std::string> kMenuDefault = {
    "menu:append",
    "menu:create-default",
    "menu:get",
    "menu:insert",
    "menu:is-checked",
    "menu:is-enabled",
    "menu:items",
    "menu:new",
    "menu:popup",
    "menu:prepend",
    "menu:remove",
    "menu:remove-at",
    "menu:set-accelerator",
    "menu:set-as-app-menu",
    "menu:set-as-help-menu-for-nsapp",
    "menu:set-as-window-menu",
    "menu:set-as-windows-menu-for-nsapp",
    "menu:set-checked",
    "menu:set-enabled",
    "menu:set-icon",
    "menu:set-text",
    "menu:text",
};

const std::vector<std::string> kPathDefault = {
    "path:basename", "path:dirname",   "path:extname", "path:is-absolute",
    "path:join",     "path:normalize", "path:resolve", "path:resolve-directory"};

const std::vector<std::string> kResourcesDefault = {"resources:close"};

const std::vector<std::string> kTrayDefault = {
    "tray:get-by-id",
    "tray:new",
    "tray:remove-by-id",
    "tray:set-icon",
    "tray:set-icon-as-template",
    "tray:set-icon-with-as-template",
    "tray:set-menu",
    "tray:set-show-menu-on-left-click",
    "tray:set-temp-dir-path",
    "tray:set-title",
    "tray:set-tooltip",
    "tray:set-visible",
};

const std::vector<std::string> kWebviewDefault = {"webview:get-all-webviews", "webview:webview-position",
                                                  "webview:webview-size", "webview:internal-toggle-devtools"};
const std::vector<std::string> kWebviewOther = {
    "webview:create-webview",   "webview:create-webview-window", "webview:close",
    "webview:set-webview-size", "webview:set-webview-position",  "webview:set-webview-focus"};

const std::vector<std::string> kClipboard = {"clipboard:write-text", "clipboard:read-text",
                                             "clipboard:clear",      "clipboard:write-image",
                                             "clipboard:read-image", "clipboard:write-html"};

const std::vector<std::string> kGlobalShortcut = {
    "global-shortcut:register", "global-shortcut:register-all", "global-shortcut:unregister",
    "global-shortcut:unregister-all", "global-shortcut:is-registered"};

}  // namespace

// Set names such as "window:default" are keys here and not catalogue entries, so
// resolve_permissions tells the two apart by which table holds the name. The transparent
// comparator lets find take a string_view without building a string.
const std::map<std::string, std::vector<std::string>, std::less<>>& permission_sets() {
    // Built at the first call from copies of the lists; a function-local static is initialised
    // once even when threads race to that first call.
    static const std::map<std::string, std::vector<std::string>, std::less<>> sets = {
        {"app:default", kAppDefault},       {"event:default", kEventDefault},
        {"image:default", kImageDefault},   {"menu:default", kMenuDefault},
        {"path:default", kPathDefault},     {"resources:default", kResourcesDefault},
        {"tray:default", kTrayDefault},     {"webview:default", kWebviewDefault},
        {"window:default", kWindowDefault},
    };
    return sets;
}

const std::set<std::string, std::less<>>& permission_catalogue() {
    static const std::set<std::string, std::less<>> all = [] {
        std::set<std::string, std::less<>> s;
        // Every list goes in, set members and the rest alike, so each identifier a set expands to
        // is also a catalogue entry; one listed twice is kept once.
        for (const auto* list :
             {&kWindowDefault, &kWindowChanges, &kAppDefault, &kAppOther, &kEventDefault, &kImageDefault,
              &kMenuDefault, &kPathDefault, &kResourcesDefault, &kTrayDefault, &kWebviewDefault,
              &kWebviewOther, &kClipboard, &kGlobalShortcut}) {
            s.insert(list->begin(), list->end());
        }
        return s;
    }();
    return all;
}

// Names are taken in order and merged into one sorted set, so overlaps collapse:
// {"resources:default", "resources:close"} yields the single entry "resources:close". An empty
// list yields an empty set. The first unknown name ends the call and discards what was gathered.
Result<std::set<std::string>> resolve_permissions(const std::vector<std::string>& ids) {
    std::set<std::string> out;
    for (const auto& id : ids) {
        if (auto set = permission_sets().find(id); set != permission_sets().end()) {
            out.insert(set->second.begin(), set->second.end());
        } else if (permission_catalogue().contains(id)) {
            out.insert(id);
        } else {
            // The text names only the permission; resolve_capabilities puts the capability's
            // identifier in front.
            return fail("unknown permission " + id);
        }
    }
    return out;
}

// every_window and the per-window sets use std::less<std::string>, so contains needs the
// std::string built here, while by_window's std::less<> lets find take the view as it is. A grant
// under "*" allows the operation for any label, even one with no entry.
bool Grants::allows(std::string_view window, std::string_view operation) const {
    if (every_window.contains(std::string(operation))) return true;
    auto it = by_window.find(window);
    return it != by_window.end() && it->second.contains(std::string(operation));
}

// Capabilities are taken in order, and the first failure returns no Grants at all, discarding
// those already resolved. A remote capability with an unknown permission reports the unknown
// permission, since that check comes first. With no capabilities the Grants are empty and allows
// is always false.
Result<Grants> resolve_capabilities(const std::vector<Capability>& capabilities) {
    Grants grants;
    for (const auto& cap : capabilities) {
        auto ops = resolve_permissions(cap.permissions);
        if (!ops) return fail("capability " + cap.identifier + ": " + ops.error());
        // A capability for remote pages would have no effect: the framework refuses every call from a page
        // that is not its own, so such a grant is a configuration fault rather than a silent no-op.
        if (!cap.local_only) return fail("capability " + cap.identifier + ": remote pages cannot be granted");
        for (const auto& w : cap.windows) {
            // operator[] creates the label's entry on first use, and labels are not checked
            // against the configured windows. Two capabilities naming one window merge their
            // operations. A capability with no windows grants nothing but is still checked.
            auto& target = w == "*" ? grants.every_window : grants.by_window[w];
            target.insert(ops.value().begin(), ops.value().end());
        }
    }
    return grants;
}

}  // namespace shell
