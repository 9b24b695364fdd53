#pragma once
// Files the page saves: a download of a blob the page made (a link with a download name). The user
// picks the file in the system's save dialog (the page's name suggested, overwriting confirmed there);
// the page hears how it ended through the event "download:finished" with {uri, status: "saved" |
// "cancelled" | "failed", error}.
#include <webkit2/webkit2.h>

#include <string_view>

namespace shell::gtk {

class GtkApp;

void install_download_handler(GtkApp& app, WebKitWebContext* context);

// A blob address made by a page of the framework's own origin: navigating to one is a download.
bool is_page_blob(std::string_view uri);

}  // namespace shell::gtk
