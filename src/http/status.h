#pragma once
// How the program words an HTTP status.
#include <string>
#include <string_view>

namespace http {

// The standard reason phrase of a status code ("Not Found"), or "<unknown status code>".
std::string_view reason_phrase(int status);

// The code, a blank and its reason phrase: "404 Not Found", "599 <unknown status code>".
std::string status_text(int status);

// The client's description of a status failure: "HTTP status client error (404 Not Found) for url
// (https://...)" for 400 to 499, "HTTP status server error (...)" for 500 to 599, "HTTP status error
// (...)" for any other code.
std::string status_error_description(int status, std::string_view url);

}  // namespace http
