/*
 * Turns PNG assets into GdkPixbufs, installs them as GTK's default window icon list, reads that
 * list back and picks the image that best fits a pixel size. set_default_icons decompresses each
 * asset and decodes it through pixbuf_from_png, stopping at the first failure. GTK receives the
 * list only when every image decoded. icon_for_size neither takes nor drops references on the
 * images it is given.
 */
#include "shell/gtk/icon_set.h"

#include <algorithm>
#include <string>

#include "shell/assets.h"

namespace shell::gtk {

Result<GdkPixbuf*> pixbuf_from_png(std::span<const unsigned char> png) {
    GError* err = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &err);
    if (loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &err) &&
        gdk_pixbuf_loader_close(loader, &err)) {
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        // The loader owns the pixbuf it returns; this extra reference keeps the image alive once
        // the loader is unreferenced below.
        if (pixbuf) g_object_ref(pixbuf);
        g_object_unref(loader);
        if (pixbuf) return pixbuf;
        return fail("icon image could not be decoded");
    }
    std::string why = err ? err->message : "unknown error";
    if (err) g_error_free(err);
    if (loader) {
        // The loader is closed before its last reference goes, even after a failed write; that
        // close's error is not wanted here.
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
    }
    return fail("icon image could not be decoded: " + why);
}

Result<void> set_default_icons(const std::vector<Asset>& icons) {
    // An empty set returns success without touching GTK's current list.
    if (icons.empty()) return {};
    GList* list = nullptr;
    Result<void> outcome{};
    for (const Asset& icon : icons) {
        auto png = decompress_asset(icon);
        auto pixbuf =
            png ? pixbuf_from_png(std::span(reinterpret_cast<const unsigned char*>(png.value().data()),
                                            png.value().size()))
                : Result<GdkPixbuf*>(fail(png.error()));
        if (!pixbuf) {
            // The first image that fails ends the loop; the images decoded before it are still
            // freed below, and none reach GTK.
            outcome = fail("the program's icon: " + pixbuf.error());
            break;
        }
        list = g_list_append(list, pixbuf.value());
    }
    if (outcome) gtk_window_set_default_icon_list(list);  // GTK takes its own references
    // Drops the one reference per image taken by decoding, whether or not GTK was given the list.
    g_list_free_full(list, g_object_unref);
    return outcome;
}

std::vector<GdkPixbuf*> default_icons() {
    std::vector<GdkPixbuf*> out;
    GList* list = gtk_window_get_default_icon_list();  // the images belong to GTK, the list to us
    // Each element carries its own reference, so the caller must unref every image it receives.
    for (GList* l = list; l; l = l->next) out.push_back(GDK_PIXBUF(g_object_ref(l->data)));
    g_list_free(list);
    return out;
}

GdkPixbuf* icon_for_size(const std::vector<GdkPixbuf*>& images, int size) {
    auto side = [](GdkPixbuf* image) {
        return std::max(gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image));
    };
    // Side is the larger of width and height, so a 48×32 image counts as 48. With sides 16, 32 and
    // 64 and size 24, the result is 32. With size 100, none fits and the largest, 64, is returned.
    // An empty vector gives nullptr.
    GdkPixbuf *fitting = nullptr, *largest = nullptr;
    for (GdkPixbuf* image : images) {
        if (!largest || side(image) > side(largest)) largest = image;
        if (side(image) >= size && (!fitting || side(image) < side(fitting))) fitting = image;
    }
    return fitting ? fitting : largest;
}

}  // namespace shell::gtk
