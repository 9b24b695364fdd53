/*
 * Serves the embedded assets through a custom URI scheme on a WebKit context.
 * register_asset_scheme copies the asset table, together with the policy built by
 * content_security_policy, into a heap SchemeData that the context frees through its destroy
 * notify. on_request looks each request's path up in that copy, decompresses the entry and passes
 * the bytes to respond. respond attaches the content type, the policy and nosniff to every answer,
 * including the 404 and 500 ones.
 */
#include "shell/gtk/scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "runtime/log.h"
#include "shell/assets.h"

namespace shell::gtk {
namespace {

struct SchemeData {
    AssetTable assets;  // entries point at the program's static data
    std::string csp;    // with the IPC origin filled in
};

void respond(WebKitURISchemeRequest* request, int status, const char* reason, const char* content_type,
             std::string body, const std::string& csp) {
    // The bytes own a heap copy of the body until WebKit has read it.
    auto* owned = new std::string(std::move(body));
    // The size is read here because the string is handed to the GBytes next; its free function
    // deletes the string once the last reference to the bytes is dropped.
    const gsize size = owned->size();
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The memory stream holds its own reference to the bytes, so the body lives until WebKit has
    // read the stream.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, content_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type);
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& scheme = *static_cast<const SchemeData*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // A null URI is passed as empty text. That request, like any path missing from the table, ends
    // in a 404.
    auto path = asset_path_from_uri(uri ? uri : "");
    auto entry = path ? scheme.assets.find(*path) : scheme.assets.end();
    if (entry == scheme.assets.end()) {
        respond(request, 404, "Not Found", "text/plain; charset=utf-8", "Not Found", scheme.csp);
        return;
    }
    auto body = decompress_asset(entry->second);
    if (!body) {
        // The entry exists but could not be decompressed, so the request is logged with its path
        // and answered 500 rather than left unfinished.
        rt::log(rt::LogLevel::Error, "[shell] cannot serve " + *path + ": " + body.error());
        respond(request, 500, "Internal Server Error", "text/plain; charset=utf-8", "Internal Server Error",
                scheme.csp);
        return;
    }
    respond(request, 200, "OK", entry->second.content_type, std::move(body.value()), scheme.csp);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AssetTable& assets, const std::string& csp) {
    const std::string scheme(kScheme);
    // The copy outlives this call; WebKit passes it to every on_request call.
    auto* data = new SchemeData{assets, content_security_policy(csp)};
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, data,
                                           [](gpointer p) { delete static_cast<SchemeData*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure: crypto.subtle and randomUUID need a secure context. CORS-enabled: module scripts load.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace shell::gtk
