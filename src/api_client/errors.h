#pragma once
// The cloud client's error texts, and the helpers that make and read them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace api_client {

inline constexpr std::string_view kNoConsent = "遥测功能未启用";
inline constexpr std::string_view kNoCredentials = "API credentials not configured";
inline constexpr std::string_view kUnsupportedMethod = "不支持的方法: ";
inline constexpr std::string_view kRequestFailed = "请求失败: ";          // no response
inline constexpr std::string_view kBodyFailed = "读取响应体失败: HTTP ";  // + status text, ": ", cause
inline constexpr std::string_view kBadJson = "解析响应失败: ";

// The longest error text a command answers or the log keeps, in bytes: the service's replies reach error
// texts (a 5xx body, a message, a value the reader quotes), and a notice or a log line needs only their
// start.
inline constexpr std::size_t kMaxErrorTextBytes = 2048;

// The error text within kMaxErrorTextBytes (cut at a character, marked with "…").
std::string clip_error(std::string_view text);

// The service's own message: the body's "message" when the body is a JSON object holding a non-empty
// string there.
std::optional<std::string> error_message_from_body(std::string_view body);

// A failed transport or body read ("请求失败:" / "读取响应体失败:" at the start).
bool is_network_error(std::string_view error);

// "API错误: code={code}, message={message}", or "API错误: code={code}" without a (non-empty) message.
std::string api_error_text(std::int32_t code, const std::optional<std::string>& message);

}  // namespace api_client
