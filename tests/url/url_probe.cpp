// Reads one JSON value a line from standard input: a text to parse, or {"input": text, "base": text}.
// Writes one JSON line for each: the parsed URL's parts, or the failure.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "url/url.h"

namespace {

const char* kind_name(url::HostKind kind) {
    switch (kind) {
        case url::HostKind::domain:
            return "domain";
        case url::HostKind::ipv4:
            return "ipv4";
        case url::HostKind::ipv6:
            return "ipv6";
        case url::HostKind::opaque:
            return "opaque";
        case url::HostKind::empty:
            return "empty";
    }
    return "?";
}

nlohmann::json optional_text(const std::optional<std::string>& s) { return s ? nlohmann::json(*s) : nullptr; }

nlohmann::json describe(const url::ParseResult& parsed) {
    if (!parsed) return {{"ok", false}, {"failure", parsed.failure}};
    const url::Url& u = *parsed.url;
    const url::ParseResult again = url::parse(u.href());
    return {
        {"ok", true},
        {"href", u.href()},
        {"scheme", u.scheme},
        {"username", u.username},
        {"password", u.password},
        {"host", u.host ? nlohmann::json(u.host->serialize()) : nullptr},
        {"hostKind", u.host ? nlohmann::json(kind_name(u.host->kind)) : nullptr},
        {"port", u.port ? nlohmann::json(*u.port) : nullptr},
        {"path", u.pathname()},
        {"opaquePath", u.opaque_path.has_value()},
        {"query", optional_text(u.query)},
        {"fragment", optional_text(u.fragment)},
        {"reparsed", again ? nlohmann::json(again.url->href()) : nlohmann::json("failure: " + again.failure)},
    };
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        const nlohmann::json in = nlohmann::json::parse(line);
        if (in.is_string()) {
            std::cout << describe(url::parse(in.get<std::string>())).dump() << '\n';
            continue;
        }
        const url::ParseResult base = url::parse(in.at("base").get<std::string>());
        if (!base) {
            std::cout << nlohmann::json{{"ok", false}, {"failure", "base: " + base.failure}}.dump() << '\n';
            continue;
        }
        std::cout << describe(url::parse(in.at("input").get<std::string>(), &*base.url)).dump() << '\n';
    }
}
