// The clipboard plug-in of the GTK backend: writes plain text to the CLIPBOARD selection.
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "shell/shell.h"

namespace shell {
namespace {

// The plug-in's only operation; operations() lists it and handle() accepts no other.
constexpr const char* kWriteText = "clipboard:write-text";

class GtkClipboardPlugin final : public ClipboardPlugin {
public:
    std::string name() const override { return "clipboard"; }
    std::vector<std::string> operations() const override { return {kWriteText}; }

    // Checks run in this order: an unknown operation, a missing text (args not an object, or no
    // text key), then a text that is not a string. Each failure rejects with its own message
    // before anything is written.
    void handle(App&, const std::string& operation, const Json& args, Reply reply) override {
        if (operation != kWriteText) {
            reply.reject("clipboard: unknown operation " + operation);
            return;
        }
        // Only an object is searched; any other args value gets the end iterator, which the next
        // check rejects.
        auto text = args.is_object() ? args.find("text") : args.end();
        if (!args.is_object() || text == args.end()) {
            reply.reject("clipboard:write-text: missing argument text");
            return;
        }
        if (!text->is_string()) {
            reply.reject("clipboard:write-text: argument text must be a string");
            return;
        }
        // A successful write resolves with null; a failure passes on write_text's error text.
        auto written = write_text(text->get_ref<const std::string&>());
        if (written) {
            reply.resolve(nullptr);
        } else {
            reply.reject(written.error());
        }
    }

    // Fails instead of writing when no default GDK display is open or it has no CLIPBOARD
    // selection.
    Result<void> write_text(const std::string& text) override {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return fail("clipboard: no display is open");
        GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
        if (!clipboard) return fail("clipboard: the clipboard is not available");
        // The length goes to GTK as a gint, so a text longer than G_MAXINT bytes is refused before
        // the cast.
        if (text.size() > static_cast<std::size_t>(G_MAXINT)) return fail("clipboard: the text is too long");
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
        // Hands the text to a clipboard manager, where one runs, so it outlives this process.
        // Without a manager this returns at once.
        gtk_clipboard_store(clipboard);
        return {};
    }
};

}  // namespace

// Each call returns a new plug-in; it keeps no state of its own.
std::unique_ptr<ClipboardPlugin> make_clipboard_plugin() { return std::make_unique<GtkClipboardPlugin>(); }

}  // namespace shell
