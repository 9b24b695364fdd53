// The program's own test settings: none. Alone in its file, so that a test executable's strong definition
// replaces it without this one ever being linked.
#include "api_client/test_settings.h"

namespace api_client {

[[gnu::weak]] const ServiceSettings* test_service_settings() noexcept { return nullptr; }

}  // namespace api_client
