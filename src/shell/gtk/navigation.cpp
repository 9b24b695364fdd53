#include "shell/gtk/navigation.h"

#include <spawn.h>
#include <sys/types.h>

#include <string_view>

#include "runtime/log.h"
#include "shell/assets.h"
#include "shell/gtk/app.h"
#include "shell/gtk/downloads.h"
#include "shell/gtk/ending.h"
#include "shell/gtk/web_window.h"
#include "shell/message.h"

extern char** environ;

namespace shell::gtk {
namespace {

bool is_web_address(std::string_view uri) {
    return uri.starts_with("http://") || uri.starts_with("https://");
}

bool may_load(const WebWindow& w, std::string_view uri) {
    return is_local_origin(uri) || uri == window_start_url(w.config()) || uri == "about:blank" ||
           uri == "about:srcdoc";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;  // responses: WebKit's default
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string uri = raw ? raw : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && may_load(*w, uri)) {
        if (w->showing_crash_page() && uri == window_start_url(w->config())) {
            // The error page's button: the user asks for the page again, so it gets its reloads again.
            w->set_showing_crash_page(false);
            w->crash_reloads().reset();
            rt::log(rt::LogLevel::Info,
                    "[shell] window " + w->label() + ": the page is loaded again on request");
        }
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // A file the page saves: its link to a blob of its own becomes a download (see downloads.h).
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_blob(uri)) {
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (is_web_address(uri)) open_in_browser(uri);
    return TRUE;
}

// Keeps the editing entries of WebKit's context menu and drops those that navigate, download or inspect.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* l = items; l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
            case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
            case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
            case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
            case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
            case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
            case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
            case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
            case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
            case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
            case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:  // separators
                break;
            default:
                webkit_context_menu_remove(menu, item);
        }
    }
    g_list_free(items);
    // Nothing but separators left: show no menu at all.
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        if (!webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(l->data))) return FALSE;
    }
    return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* w = static_cast<WebWindow*>(self);
    // The program is ending: nothing to show any more, nor to wait for.
    if (w->leaving()) {
        w->web_process_ended();
        return;
    }
    // The web process is a client of the display too and ends with it; a new one could not start (WebKit
    // ends this process when one fails to). When the display has gone, the program ends here.
    w->app().check_display();
    const std::string ended = "[shell] web content process of window " + w->label() + " ended (reason " +
                              std::to_string(static_cast<int>(reason)) + ")";
    const std::string page = window_start_url(w->config());
    if (w->crash_reloads().may_reload()) {
        rt::log(rt::LogLevel::Error, ended + "; reloading (" + std::to_string(w->crash_reloads().recent()) +
                                         " of " + std::to_string(kMaxCrashReloads) + " within " +
                                         std::to_string(kCrashReloadWindow.count()) + " s)");
        webkit_web_view_load_uri(view, page.c_str());
        return;
    }
    rt::log(rt::LogLevel::Error, ended + "; reloaded " + std::to_string(kMaxCrashReloads) + " times within " +
                                     std::to_string(kCrashReloadWindow.count()) +
                                     " s: showing the error page");
    w->set_showing_crash_page(true);
    // Shown as a document of our own origin, so that its button may load the page again.
    webkit_web_view_load_html(view, crash_page_html(page).c_str(), (std::string(kOrigin) + "/").c_str());
}

// A page being left as the program ends may not keep it: a "stay on this page?" question is answered
// with leave, and no other dialog waits for an answer.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
    if (!static_cast<WebWindow*>(self)->leaving()) return FALSE;  // WebKit's own dialogs
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    return TRUE;
}

void reap_child(GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }

}  // namespace

void install_navigation_guards(WebWindow& window) {
    WebKitWebView* view = window.web_view();
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &window);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &window);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), &window);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &window);
}

bool open_in_browser(const std::string& uri) {
    if (!is_web_address(uri)) return false;
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(uri.c_str()), nullptr};
    pid_t pid = 0;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    release_end_signals(attr);
    int rc = posix_spawnp(&pid, "xdg-open", nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        rt::log(rt::LogLevel::Warn, "[shell] cannot start xdg-open: " + std::string(g_strerror(rc)));
        return false;
    }
    g_child_watch_add(pid, reap_child, nullptr);
    return true;
}

}  // namespace shell::gtk
