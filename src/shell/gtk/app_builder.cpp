// AppBuilder: collects the program's parts and builds the GTK application from a context.
#include <gtk/gtk.h>

#include "shell/dirs.h"
#include "shell/gtk/app.h"
#include "shell/gtk/end_watchdog.h"
#include "shell/gtk/glib_log.h"
#include "shell/gtk/icon_set.h"
#include "shell/gtk/session_client.h"
#include "shell/permissions.h"

namespace shell {

namespace {

// Settings of the web engine read from the environment: set before GTK and the web context start, while
// no other thread of ours runs. A value the user set is kept.
void set_engine_environment() {
    // The DMA-BUF renderer shares GPU buffers between the web process and this one; with hardware
    // acceleration off (web_window.cpp) it only costs. Without it, interleaved cold starts under Xvfb
    // (bench/startup, llvmpipe) painted the list 0.4 s sooner with 10,000 templates (4.45 -> 4.06 s on a
    // loaded machine; the bare page 2.90 -> 2.23 s) and kept 5-6 MiB less resident (270.6 -> 265.9 MiB).
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

}  // namespace

struct AppBuilder::Impl {
    std::vector<std::unique_ptr<Plugin>> plugins;
    InvokeHandler invoke;
    SetupHook setup;
    WindowEventHandler window_event;
    std::function<void()> finish;
    std::function<void()> shutdown;
    EndRequestHandler end_request;
    std::string data_dir, cache_dir;
};

AppBuilder::AppBuilder() : impl_(std::make_unique<Impl>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> p) {
    impl_->plugins.push_back(std::move(p));
    return *this;
}
AppBuilder& AppBuilder::invoke_handler(InvokeHandler h) {
    impl_->invoke = std::move(h);
    return *this;
}
AppBuilder& AppBuilder::setup(SetupHook h) {
    impl_->setup = std::move(h);
    return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHandler h) {
    impl_->window_event = std::move(h);
    return *this;
}
AppBuilder& AppBuilder::on_finish(std::function<void()> h) {
    impl_->finish = std::move(h);
    return *this;
}
AppBuilder& AppBuilder::on_shutdown(std::function<void()> h) {
    impl_->shutdown = std::move(h);
    return *this;
}
AppBuilder& AppBuilder::on_end_request(EndRequestHandler h) {
    impl_->end_request = std::move(h);
    return *this;
}
AppBuilder& AppBuilder::data_dirs(std::string data_dir, std::string cache_dir) {
    impl_->data_dir = std::move(data_dir);
    impl_->cache_dir = std::move(cache_dir);
    return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build(Context ctx) {
    if (!impl_) return fail("the application builder was already used");
    if (ctx.identifier.empty() || ctx.identifier.find('/') != std::string::npos || ctx.identifier[0] == '.') {
        return fail("the context's identifier is missing or not a folder name");
    }
    auto grants = resolve_capabilities(ctx.capabilities);
    if (!grants) return fail(grants.error());
    std::string data_dir = impl_->data_dir, cache_dir = impl_->cache_dir;
    if (data_dir.empty()) {
        auto d = data_dir_for(ctx.identifier);
        if (!d) return fail(d.error());
        data_dir = web_data_dir(d.value());
    }
    if (cache_dir.empty()) {
        auto c = cache_dir_for(ctx.identifier);
        if (!c) return fail(c.error());
        cache_dir = web_data_dir(c.value());
    }
    gtk::forward_glib_log();
    set_engine_environment();
    std::string autostart_id = gtk::take_autostart_id();
    // Before the display is opened: it may close while it opens.
    gtk::watchdog::prepare(g_getenv("DISPLAY"));
    if (!gtk_init_check(nullptr, nullptr)) {
        return fail("cannot open the display: no X server is reachable (is DISPLAY set?)");
    }
    if (auto icons = gtk::set_default_icons(ctx.icons); !icons) return fail(icons.error());
    auto impl = std::move(impl_);
    auto app = std::make_unique<gtk::GtkApp>(
        gtk::AppParts{std::move(ctx), std::move(grants.value()), std::move(impl->plugins),
                      std::move(impl->invoke), std::move(impl->setup), std::move(impl->window_event),
                      std::move(impl->finish), std::move(impl->shutdown), std::move(impl->end_request),
                      std::move(autostart_id), std::move(data_dir), std::move(cache_dir)});
    auto r = app->init();
    if (!r) return fail(r.error());
    return std::unique_ptr<App>(std::move(app));
}

}  // namespace shell
