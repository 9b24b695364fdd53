#pragma once
// What goes on the wire: the body's signature and the encoding of query values.
#include <string>
#include <string_view>

namespace api_client {

// HMAC-SHA256 of the body under the secret, as 64 lower-case hexadecimal digits; "" when the secret is "".
// The signature covers the body only (not the time stamp, method, path or query).
std::string sign_body(std::string_view secret, std::string_view body);

// ASCII letters, digits and "-._~" stay; every other byte becomes "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

}  // namespace api_client
