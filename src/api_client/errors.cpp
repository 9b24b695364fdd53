/*
 * Makes and reads the client's error texts: the service's message is pulled out of a reply body,
 * transport failures are told apart by their prefix, and each text built here is clipped to
 * kMaxErrorTextBytes.
 */
#include "api_client/errors.h"

#include "api_client/json_text.h"
#include "http/utf8.h"

namespace api_client {

std::optional<std::string> error_message_from_body(std::string_view body) {
    auto parsed = parse_json(body);
    // A body that is not JSON, or is an array or a scalar, yields no message rather than a fault.
    if (!parsed || !parsed.value().is_object()) return std::nullopt;
    auto it = parsed.value().find("message");
    if (it == parsed.value().end() || !it->is_string()) return std::nullopt;
    auto message = it->get<std::string>();
    if (message.empty()) return std::nullopt;
    return message;
}

bool is_network_error(std::string_view error) {
    // rfind from position 0 tests only for a prefix, so these words found later in a text do not
    // count.
    return error.rfind("请求失败:", 0) == 0 || error.rfind("读取响应体失败:", 0) == 0;
}

std::string clip_error(std::string_view text) { return http::utf8_clip(text, kMaxErrorTextBytes); }

std::string api_error_text(std::int32_t code, const std::optional<std::string>& message) {
    std::string text = "API错误: code=" + std::to_string(code);
    if (message && !message->empty()) text += ", message=" + *message;
    return clip_error(text);
}

}  // namespace api_client
