#pragma once
// Telemetry: every payload leaves through send_telemetry, which sends only with consent and credentials,
// adds the fields every payload carries, and queues what failed (with its path) for a later flush.
#include <string>

#include "api_client/service.h"
#include "shell/result.h"

namespace api_client {

// This platform's values in every payload.
inline constexpr std::string_view kPlatform = "linux";
inline constexpr std::string_view kOs = "linux";

// Adds userId, appVersion, platform, os and timestamp to an object (keys it already has keep their
// values); any other value is returned unchanged. May make and store the user id.
Json add_common_fields(Service& s, Json payload);

// How a payload fared that did not fail.
enum class Delivery {
    Sent,
    NoConsent,      // nothing sent, nothing queued
    NoCredentials,  // nothing sent, nothing queued
};

// Sends the payload to `path`. A failure of the sender comes back as its text, and the enriched payload
// waits in the queue.
rt::Task<shell::Result<Delivery>> send_telemetry(Service& s, const std::string& path, const Json& payload);

// Sends up to 50 queued payloads, one after another, each to its own path, within the flush budget: a
// delivered payload and one refused by the service (4xx other than 429) are done; a transport failure or
// the budget's end puts it and every later payload of the batch back; any other failure puts it back and
// goes on. Without consent it does nothing. One flush at a time.
rt::Task<void> flush_queue(Service& s);

inline constexpr std::size_t kFlushBatch = 50;

}  // namespace api_client
