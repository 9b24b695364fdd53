#pragma once
// From the retrying sender's reply to what a command answers: the sender's failure as it is; a fault of
// reading after the command's prefix ("解析版本信息失败: "); a code other than 0 as api_error_text; no data
// as the command's own text (none for commands that do not need data).
#include <optional>
#include <string>
#include <string_view>

#include "api_client/envelope.h"
#include "api_client/errors.h"
#include "api_client/sender.h"

namespace api_client {

template <class T, class ReadReply>
shell::Result<std::optional<T>> judge_reply(const Reply& reply, ReadReply read, std::string_view parse_prefix,
                                            std::optional<std::string_view> empty_text) {
    if (!reply.ok()) return shell::fail(reply.error);
    shell::Result<ApiResponse<T>> envelope = read(reply.value);
    // The reader's words may quote the reply (a value of the wrong type).
    if (!envelope) return shell::fail(clip_error(std::string(parse_prefix) + envelope.error()));
    ApiResponse<T>& e = envelope.value();
    if (e.code != 0) return shell::fail(api_error_text(e.code, e.message));
    if (!e.data && empty_text) return shell::fail(std::string(*empty_text));
    return std::move(e.data);
}

}  // namespace api_client
