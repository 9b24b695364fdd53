// The program's own routing: none. Alone in its file, so that a test executable's strong definition
// replaces it without this one ever being linked.
#include "http/routing.h"

namespace http {

[[gnu::weak]] const TestRouting* test_routing() noexcept { return nullptr; }

}  // namespace http
