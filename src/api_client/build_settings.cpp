// The service settings given to the build (CMake cache variables api_base_url, api_key, api_secret), as
// compile definitions of this file alone.
#include "api_client/service.h"

#ifndef PLENORA_API_BASE_URL
#define PLENORA_API_BASE_URL ""
#endif
#ifndef PLENORA_API_KEY
#define PLENORA_API_KEY ""
#endif
#ifndef PLENORA_API_SECRET
#define PLENORA_API_SECRET ""
#endif

namespace api_client {

ServiceSettings built_service_settings() {
    return {PLENORA_API_BASE_URL, PLENORA_API_KEY, PLENORA_API_SECRET};
}

}  // namespace api_client
