// The global-shortcut plug-in of the GTK backend: passive key grabs (XGrabKey) on the root window of GDK's
// own X connection, one per lock-key combination, and a GDK event filter that turns the grabbed key events
// into Pressed / Released calls of the handler on the main thread.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace shell {
namespace {

// The modifier bits of an X key event's state (the button bits above them are not ours to compare).
constexpr unsigned kModifierBits =
    ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

std::optional<KeySym> keysym_for(const std::string& code) {
    if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
        return XK_a + (code[3] - 'A');
    if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
        return XK_0 + (code[5] - '0');
    if (code == "Space") return XK_space;
    if (code == "Enter") return XK_Return;
    if (code == "Escape") return XK_Escape;
    if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F' && code[1] >= '1' && code[1] <= '9') {
        int n = code[1] - '0';
        if (code.size() == 3) {
            if (code[1] != '1' || code[2] < '0' || code[2] > '2') return std::nullopt;
            n = 10 + (code[2] - '0');
        }
        return XK_F1 + (n - 1);
    }
    return std::nullopt;
}

// The key that types `sym` in the keyboard's current layout, read from the server at each call (the
// layout may have changed since the last): a key with it unshifted in the first group, else shifted
// there (digits on an AZERTY keyboard), else in any other group. 0 when no key has it.
KeyCode keycode_in_layout(Display* dpy, KeySym sym) {
    XkbDescPtr xkb = XkbGetMap(dpy, XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return XKeysymToKeycode(dpy, sym);
    auto has = [&](int key, int group, bool any_level) {
        if (group >= XkbKeyNumGroups(xkb, key)) return false;
        const int levels = any_level ? XkbKeyGroupWidth(xkb, key, group) : 1;
        for (int level = 0; level < levels; ++level)
            if (XkbKeySymEntry(xkb, key, level, group) == sym) return true;
        return false;
    };
    KeyCode found = 0;
    for (int pass = 0; pass < 3 && found == 0; ++pass) {
        for (int key = xkb->min_key_code; key <= xkb->max_key_code && found == 0; ++key) {
            const int groups = pass < 2 ? 1 : XkbNumKbdGroups;
            for (int group = 0; group < groups; ++group) {
                if (has(key, group, pass > 0)) {
                    found = static_cast<KeyCode>(key);
                    break;
                }
            }
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
    return found;
}

unsigned x_modifiers(unsigned mods) {
    unsigned x = 0;
    if (mods & Shortcut::Ctrl) x |= ControlMask;
    if (mods & Shortcut::Alt) x |= Mod1Mask;
    if (mods & Shortcut::Shift) x |= ShiftMask;
    if (mods & Shortcut::Super) x |= Mod4Mask;
    return x;
}

// "Ctrl+Alt+V", for messages.
std::string describe(const Shortcut& s) {
    std::string out;
    if (s.modifiers & Shortcut::Ctrl) out += "Ctrl+";
    if (s.modifiers & Shortcut::Alt) out += "Alt+";
    if (s.modifiers & Shortcut::Shift) out += "Shift+";
    if (s.modifiers & Shortcut::Super) out += "Super+";
    std::string key = s.key;
    if (key.starts_with("Key")) key.erase(0, 3);
    if (key.starts_with("Digit")) key.erase(0, 5);
    return out + key;
}

// The modifier bit the keymap gives the key of `sym` (NumLock is usually Mod2); 0 when it has none.
unsigned modifier_mask_of(Display* dpy, KeySym sym) {
    KeyCode code = XKeysymToKeycode(dpy, sym);
    if (code == 0) return 0;
    XModifierKeymap* map = XGetModifierMapping(dpy);
    if (!map) return 0;
    unsigned mask = 0;
    for (int mod = 0; mod < 8 && mask == 0; ++mod) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            if (map->modifiermap[mod * map->max_keypermod + k] == code) {
                mask = 1u << mod;
                break;
            }
        }
    }
    XFreeModifiermap(map);
    return mask;
}

struct Grab {
    Shortcut shortcut;
    KeyCode keycode;
    unsigned mods;                   // X modifier mask without lock bits
    std::vector<unsigned> variants;  // every mask actually grabbed
};

class X11GlobalShortcutPlugin final : public GlobalShortcutPlugin {
public:
    explicit X11GlobalShortcutPlugin(Handler handler) : handler_(std::move(handler)) {}

    ~X11GlobalShortcutPlugin() override {
        if (!root_ || std::this_thread::get_id() != main_thread_) return;
        gdk_window_remove_filter(root_, &X11GlobalShortcutPlugin::filter, this);
        ungrab_all();
    }

    std::string name() const override { return "global-shortcut"; }

    void setup(App& app) override {
        main_thread_ = std::this_thread::get_id();
        app_.store(&app);
        GdkDisplay* display = gdk_display_get_default();
        if (!display || !GDK_IS_X11_DISPLAY(display) || root_) return;
        display_ = display;
        dpy_ = gdk_x11_display_get_xdisplay(display);
        root_ = gdk_get_default_root_window();
        gdk_window_add_filter(root_, &X11GlobalShortcutPlugin::filter, this);
    }

    Result<void> register_shortcut(const Shortcut& s) override {
        return on_main_thread([this, s] { return grab(s); });
    }

    Result<void> unregister_all() override {
        return on_main_thread([this] {
            ungrab_all();
            return Result<void>{};
        });
    }

    std::vector<Shortcut> registered() const override {
        std::lock_guard lock(mu_);
        std::vector<Shortcut> out;
        for (const Grab& g : grabs_) out.push_back(g.shortcut);
        return out;
    }

private:
    // Key grabs belong to GDK's X connection, which is the main thread's.
    template <class F>
    Result<void> on_main_thread(F work) {
        if (!app_.load()) return fail("global shortcuts are not available before the application is set up");
        if (std::this_thread::get_id() != main_thread_) {
            return fail(
                "global shortcuts are registered on the main thread (from a task: shell::call_on_main)");
        }
        return work();
    }

    Result<void> grab(const Shortcut& s) {
        if (!dpy_) return fail("global shortcuts need an X11 display");
        {
            std::lock_guard lock(mu_);
            for (const Grab& g : grabs_)
                if (g.shortcut == s) return fail(describe(s) + " is already registered");
        }
        auto sym = keysym_for(s.key);
        if (!sym) return fail("unsupported key \"" + s.key + "\" for a global shortcut");
        KeyCode keycode = keycode_in_layout(dpy_, *sym);
        if (keycode == 0) return fail(describe(s) + ": the key is not on this keyboard layout");

        // Looked up at each registration: the keymap may have changed since the last one.
        const unsigned locks[] = {LockMask, modifier_mask_of(dpy_, XK_Num_Lock),
                                  modifier_mask_of(dpy_, XK_Scroll_Lock)};
        lock_bits_ = locks[0] | locks[1] | locks[2];
        Grab g{s, keycode, x_modifiers(s.modifiers), {}};
        std::set<unsigned> variants;
        for (unsigned pick = 0; pick < 8; ++pick) {
            unsigned mask = g.mods;
            for (int i = 0; i < 3; ++i)
                if (pick & (1u << i)) mask |= locks[i];
            variants.insert(mask);
        }
        g.variants.assign(variants.begin(), variants.end());

        ::Window root = DefaultRootWindow(dpy_);
        gdk_x11_display_error_trap_push(display_);
        for (unsigned mask : g.variants)
            XGrabKey(dpy_, keycode, mask, root, False, GrabModeAsync, GrabModeAsync);
        XSync(dpy_, False);
        int error = gdk_x11_display_error_trap_pop(display_);
        if (error != 0) {
            ungrab(g);
            if (error == BadAccess) return fail(describe(s) + " is already in use by another application");
            return fail(describe(s) + " could not be registered (X error " + std::to_string(error) + ")");
        }
        std::lock_guard lock(mu_);
        grabs_.push_back(std::move(g));
        return {};
    }

    void ungrab(const Grab& g) {
        ::Window root = DefaultRootWindow(dpy_);
        gdk_x11_display_error_trap_push(display_);
        for (unsigned mask : g.variants) XUngrabKey(dpy_, g.keycode, mask, root);
        XSync(dpy_, False);
        gdk_x11_display_error_trap_pop_ignored(display_);
    }

    void ungrab_all() {
        std::vector<Grab> grabs;
        {
            std::lock_guard lock(mu_);
            grabs.swap(grabs_);
        }
        if (dpy_)
            for (const Grab& g : grabs) ungrab(g);
        down_.reset();
    }

    // X auto-repeat without detectable repeat sends release+press pairs with the same time stamp.
    bool release_is_repeat(const XKeyEvent& e) {
        if (XEventsQueued(dpy_, QueuedAfterReading) == 0) return false;
        XEvent next;
        XPeekEvent(dpy_, &next);
        return next.type == KeyPress && next.xkey.keycode == e.keycode && next.xkey.time == e.time;
    }

    GdkFilterReturn on_key(const XKeyEvent& e, bool press) {
        if (press) {
            if (down_ && down_->keycode == e.keycode) return GDK_FILTER_REMOVE;  // an auto-repeat
            const unsigned mods = e.state & kModifierBits & ~lock_bits_;
            std::optional<Shortcut> hit;
            {
                std::lock_guard lock(mu_);
                for (const Grab& g : grabs_)
                    if (g.keycode == e.keycode && g.mods == mods) hit = g.shortcut;
            }
            if (!hit) return GDK_FILTER_CONTINUE;
            down_ = Down{*hit, static_cast<KeyCode>(e.keycode)};
            notify(*hit, ShortcutState::Pressed);
            return GDK_FILTER_REMOVE;
        }
        // The release belongs to the pressed shortcut whatever modifiers are still held.
        if (!down_ || down_->keycode != e.keycode) return GDK_FILTER_CONTINUE;
        if (release_is_repeat(e)) return GDK_FILTER_REMOVE;
        Shortcut s = down_->shortcut;
        down_.reset();
        notify(s, ShortcutState::Released);
        return GDK_FILTER_REMOVE;
    }

    void notify(const Shortcut& s, ShortcutState state) {
        App* app = app_.load();
        if (!handler_ || !app) return;
        try {
            handler_(*app, s, state);
        } catch (const std::exception& e) {
            g_warning("global shortcut handler failed: %s", e.what());
        } catch (...) {
            g_warning("global shortcut handler failed");
        }
    }

    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
        auto* self = static_cast<X11GlobalShortcutPlugin*>(data);
        auto* e = static_cast<XEvent*>(xevent);
        if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
        return self->on_key(e->xkey, e->type == KeyPress);
    }

    struct Down {
        Shortcut shortcut;
        KeyCode keycode;
    };

    Handler handler_;
    std::atomic<App*> app_{nullptr};
    std::thread::id main_thread_;
    GdkDisplay* display_ = nullptr;
    Display* dpy_ = nullptr;
    GdkWindow* root_ = nullptr;
    unsigned lock_bits_ = LockMask;  // main thread
    std::optional<Down> down_;       // main thread: the shortcut whose key is held
    mutable std::mutex mu_;          // guards grabs_, which registered() reads from any thread
    std::vector<Grab> grabs_;
};

}  // namespace

std::unique_ptr<GlobalShortcutPlugin> make_global_shortcut_plugin(GlobalShortcutPlugin::Handler handler) {
    return std::make_unique<X11GlobalShortcutPlugin>(std::move(handler));
}

}  // namespace shell
