// Another application for the end-to-end tests: one window with a text entry. Every change of the
// entry's text is written whole to the file named by the first argument, so a test can see what was
// pasted into it.
#include <gtk/gtk.h>

#include <cstdio>

namespace {

const char* g_out = nullptr;

void on_changed(GtkEditable* entry, gpointer) {
    if (FILE* f = std::fopen(g_out, "w")) {
        std::fputs(gtk_entry_get_text(GTK_ENTRY(entry)), f);
        std::fclose(f);
    }
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    g_out = argv[1];
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "E2E Entry");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
    gtk_window_move(GTK_WINDOW(window), 500, 300);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(entry, "changed", G_CALLBACK(on_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
