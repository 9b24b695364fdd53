#pragma once
// JSON text in and out of the cloud client. Text from outside is read with a nesting limit, so that no
// later walk over the value (a copy, a write) can run out of stack; text the host writes is compact, its
// object keys in ascending order, and never fails on a bad string (invalid UTF-8 is replaced).
#include <string>
#include <string_view>

#include "api_client/records.h"
#include "shell/result.h"

namespace api_client {

// Deeper nesting than this is refused, as common JSON readers do.
inline constexpr int kMaxJsonDepth = 128;

// The value, or the reader's description of why the text is not JSON.
shell::Result<Json> parse_json(std::string_view text);

// Compact text of a free value: keys ascending at every depth.
std::string write_json(const Json& value);

}  // namespace api_client
