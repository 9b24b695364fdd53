/*
 * Reads outside JSON text into a value and writes values as compact text. Over-deep nesting is
 * refused before the library parser sees the text, and a parse failure gives the parser's message
 * without its id.
 */
#include "api_client/json_text.h"

#include "host/json_nesting.h"

namespace api_client {
namespace {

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
    // The depth scan reports a zero-based offset; adding one gives the byte's number counted from
    // 1.
    if (auto at = host::json_too_deep(text, kMaxJsonDepth)) {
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
