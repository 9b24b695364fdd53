#pragma once
// How the framework ends without losing what the pages wrote: first every page is left (its exit
// handlers run), then, once the windows are gone, the web context is released and WebKit's processes,
// which write the pages' local storage as they end, are waited for. Main thread; both keep the loop
// running for a bounded time.
#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

namespace shell::gtk {

class WebWindow;

// Leaves every window's page and keeps the loop running until each has left (or the time is up).
void leave_pages(const std::vector<std::unique_ptr<WebWindow>>& windows);

// Drops our reference to the web context and keeps the loop running until WebKit's processes have ended.
void release_web_context(WebKitWebContext* context);

}  // namespace shell::gtk
