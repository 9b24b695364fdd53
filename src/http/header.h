#pragma once
// One header of a request or a response.
#include <string>

namespace http {

struct Header {
    std::string name;
    std::string value;
};

}  // namespace http
