#include "api_client/json_text.h"

namespace api_client {
namespace {

// The first place where brackets nest deeper than the limit, if any (strings are skipped).
std::optional<std::size_t> too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return std::nullopt;
}

// nlohmann's messages start with an id in brackets; the rest is the description.
std::string without_id(const std::string& what) {
    if (what.rfind("[json.exception.", 0) == 0) {
        auto end = what.find("] ");
        if (end != std::string::npos) return what.substr(end + 2);
    }
    return what;
}

}  // namespace

shell::Result<Json> parse_json(std::string_view text) {
    if (auto at = too_deep(text)) {
        return shell::fail("recursion limit exceeded at byte " + std::to_string(*at + 1));
    }
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        return shell::fail(without_id(e.what()));
    }
}

std::string write_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace api_client
