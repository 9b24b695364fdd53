#include "shell/gtk/downloads.h"

#include <memory>
#include <string>

#include "runtime/log.h"
#include "shell/gtk/app.h"
#include "shell/gtk/web_window.h"

namespace shell::gtk {
namespace {

// One download of a page, kept on the WebKitDownload until it is gone.
struct PageDownload {
    WebWindow* window = nullptr;
    std::shared_ptr<bool> window_alive;  // false once the window (and its page) is gone
    std::string uri;                     // the blob address the page knows it by
    bool reported = false;
};

constexpr const char* kDataKey = "plenora-page-download";

void report(PageDownload& d, const char* status, const std::string& error = {}) {
    if (d.reported) return;
    d.reported = true;
    if (!*d.window_alive) return;
    Json payload{{"uri", d.uri}, {"status", status}};
    if (!error.empty()) payload["error"] = error;
    d.window->send_to_page("download:finished", d.window->label(), payload);
}

// The folder the save dialog opens in: the user's download folder, else the home folder.
std::string default_folder() {
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (downloads && g_file_test(downloads, G_FILE_TEST_IS_DIR)) return downloads;
    return g_get_home_dir();
}

// Only a plain file name is suggested (the page's name never picks a folder).
std::string file_name(const char* suggested) {
    gchar* base = g_path_get_basename(suggested && *suggested ? suggested : "download");
    std::string name = base;
    g_free(base);
    if (name == "." || name == ".." || name == G_DIR_SEPARATOR_S) name = "download";
    return name;
}

void on_chosen(GtkDialog* dialog, gint response, gpointer data) {
    auto* download = WEBKIT_DOWNLOAD(data);
    gchar* uri =
        response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog)) : nullptr;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (uri) {
        // The dialog has asked before an existing file is replaced.
        webkit_download_set_allow_overwrite(download, TRUE);
        webkit_download_set_destination(download, uri);
        g_free(uri);
    } else {
        webkit_download_cancel(download);
    }
    g_object_unref(download);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* d = static_cast<PageDownload*>(data);
    GtkWindow* parent = *d->window_alive ? d->window->gtk_window() : nullptr;
    const std::string name = file_name(suggested);
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        name.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, g_dgettext("gtk30", "_Cancel"),
        GTK_RESPONSE_CANCEL, g_dgettext("gtk30", "_Save"), GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, default_folder().c_str());
    gtk_file_chooser_set_current_name(chooser, name.c_str());
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // The program's window stays above others; its dialog must not open behind it.
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_chosen), g_object_ref(download));
    gtk_window_present(GTK_WINDOW(dialog));
    return TRUE;  // decided once the user has answered
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) {
    auto* d = static_cast<PageDownload*>(data);
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
        report(*d, "cancelled");
        return;
    }
    const char* dest = webkit_download_get_destination(download);
    rt::log(rt::LogLevel::Warn, std::string("[shell] saving a file failed (") +
                                    (dest ? dest : "no destination") + "): " + error->message);
    report(*d, "failed", error->message);
}

void on_finished(WebKitDownload*, gpointer data) { report(*static_cast<PageDownload*>(data), "saved"); }

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    WebKitWebView* view = webkit_download_get_web_view(download);
    WebWindow* window = nullptr;
    for (auto* w : app->web_windows())
        if (w->web_view() == view) window = w;
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    if (!window || !uri || !is_page_blob(uri)) {
        // Only the page's own files are saved; nothing else reaches the disk.
        rt::log(rt::LogLevel::Warn, std::string("[shell] download refused: ") + (uri ? uri : "(no address)"));
        webkit_download_cancel(download);
        return;
    }
    auto* d = new PageDownload{window, window->alive(), uri};
    g_object_set_data_full(G_OBJECT(download), kDataKey, d,
                           [](gpointer p) { delete static_cast<PageDownload*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), d);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), d);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), d);
}

}  // namespace

bool is_page_blob(std::string_view uri) {
    const std::string prefix = "blob:" + std::string(kOrigin) + "/";
    return uri.starts_with(prefix) && uri.size() > prefix.size();
}

void install_download_handler(GtkApp& app, WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &app);
}

}  // namespace shell::gtk
