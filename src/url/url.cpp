// The URL serialiser and what the parser knows of schemes.
#include "url/url.h"

#include "url/text.h"

namespace url {

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::string percent_decode(std::string_view bytes) { return text::percent_decode(bytes); }

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::host_text() const { return host ? host->serialize() : std::string(); }

// An opaque path is returned as stored; otherwise each segment gets a leading slash, so {"a","b"}
// gives "/a/b", {""} gives "/", and an empty vector gives "".
std::string Url::pathname() const {
    if (opaque_path) return *opaque_path;
    std::string out;
    for (const std::string& segment : path) out += "/" + segment;
    return out;
}

std::string Url::href(bool with_fragment) const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (has_credentials()) {
            out += username;
            // A password with an empty username still writes ":password@", since has_credentials
            // holds for either one.
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += host->serialize();
        // Only a port that is set is written; an absent one writes nothing.
        if (port) out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
        // "web+demo:/.//not-a-host/": without "/." the path would read back as a host.
        out += "/.";
    }
    out += pathname();
    if (query) out += "?" + *query;
    // Passing false drops only the fragment; the query is always kept.
    if (with_fragment && fragment) out += "#" + *fragment;
    return out;
}

}  // namespace url
