/* The baseline of bench/storage: the program's own page (frontend/dist) in a WebKitGTK window of the
 * program's size and settings, served from disk under the program's origin (plenora://localhost), but
 * with no host behind it: the page then keeps its data in WebKit's local storage, as the program did
 * before its storage moved to the host. Built by bench/storage into a temporary folder.
 *
 *   webkit_page <dist folder> <web data folder>
 *
 * The local storage is <web data folder>/localstorage/plenora_localhost_0.localstorage. */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* dist;

static const char* content_type(const char* path) {
    static const struct {
        const char* ext;
        const char* type;
    } types[] = {{".html", "text/html; charset=utf-8"},
                 {".js", "text/javascript; charset=utf-8"},
                 {".css", "text/css; charset=utf-8"},
                 {".svg", "image/svg+xml"},
                 {".png", "image/png"},
                 {".json", "application/json"}};
    for (size_t i = 0; i < sizeof types / sizeof types[0]; ++i)
        if (g_str_has_suffix(path, types[i].ext)) return types[i].type;
    return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest* request, gpointer data) {
    (void)data;
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!path || !*path || strcmp(path, "/") == 0) path = "/index.html";
    gchar* file = g_build_filename(dist, path, NULL);
    gchar* bytes = NULL;
    gsize size = 0;
    if (strstr(path, "..") || !g_file_get_contents(file, &bytes, &size, NULL)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, path);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    } else {
        GInputStream* stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
        webkit_uri_scheme_request_finish(request, stream, (gint64)size, content_type(path));
        g_object_unref(stream);
    }
    g_free(file);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        g_printerr("usage: webkit_page <dist folder> <web data folder>\n");
        return 2;
    }
    dist = argv[1];
    gtk_init(&argc, &argv);

    gchar* cache = g_build_filename(argv[2], "cache", NULL);
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", argv[2], "base-cache-directory", cache, NULL);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, "plenora", serve, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          "plenora");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "webkit page");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 280, 540);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    GtkWidget* view = webkit_web_view_new_with_context(context);
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), view);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "plenora://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
