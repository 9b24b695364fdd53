/*
 * Sends telemetry payloads and keeps what could not be delivered. send_telemetry enriches an
 * object payload with the common fields and sends it through the retrying sender. On failure it
 * queues the enriched payload under its path. flush_queue holds the flush lock while it takes a
 * batch and resends each payload with a fresh timestamp under one shared deadline. It then decides
 * per payload whether to drop it, keep it, or keep it and the rest. Whatever was kept goes back to
 * the queue when the pass ends.
 */
#include "api_client/telemetry.h"

#include "api_client/errors.h"
#include "api_client/sender.h"
#include "manifest/manifest.h"

namespace api_client {
namespace {

// A client error of the service: the payload will never be accepted.
bool refused_by_service(const std::string& error) {
    // Matches the text request_with_retry builds for a status. "HTTP 404: …" is refused, while
    // "HTTP 429 …" and "HTTP 503 …" are not, so those payloads are kept for another flush.
    return error.rfind("HTTP 4", 0) == 0 && error.rfind("HTTP 429", 0) != 0;
}

}  // namespace

Json add_common_fields(Service& s, Json payload) {
    // Arrays, strings and other non-objects are sent as they are, without the common fields.
    if (!payload.is_object()) return payload;
    std::string user_id = s.identity.cached_user_id();
    // The cached id is tried first; user_id() may make one and store it.
    if (user_id.empty()) user_id = s.identity.user_id();
    const std::pair<const char*, Json> common[] = {
        {"userId", user_id},
        {"appVersion", std::string(manifest::kVersion)},
        {"platform", std::string(kPlatform)},
        {"os", std::string(kOs)},
        {"timestamp", unix_seconds()},
    };
    for (const auto& [key, value] : common) {
        // The caller's own keys win, so a payload with its own "timestamp" keeps it.
        if (!payload.contains(key)) payload[key] = value;
    }
    return payload;
}

rt::Task<shell::Result<Delivery>> send_telemetry(Service& s, const std::string& path, const Json& payload) {
    // Consent is tested before credentials, and neither case sends or queues anything.
    if (!s.identity.consent()) co_return Delivery::NoConsent;
    if (!s.config.has_credentials()) co_return Delivery::NoCredentials;
    std::optional<Json> enriched = add_common_fields(s, payload);
    Reply reply = co_await request_with_retry(s, kPost, path, enriched);
    if (reply.ok()) co_return Delivery::Sent;  // whatever the service answered
    // Without a deadline the sender never answers Expired, so this is a Failed reply. The queued
    // copy is the enriched one and keeps its userId and other fields.
    s.queue.push({path, std::move(*enriched)});
    co_return shell::fail(std::move(reply.error));
}

rt::Task<void> flush_queue(Service& s) {
    if (!s.identity.consent()) co_return;
    // Taken before the batch is read, so a second flush waits and then sees only what the first
    // one left or put back.
    co_await s.flush_lock.lock();
    rt::AsyncLock::Held held(s.flush_lock);

    std::vector<QueuedPayload> batch = s.queue.take_front(kFlushBatch);
    // A single deadline covers every request of the batch, retries and their waits included.
    const auto deadline = Clock::now() + s.config.timing.flush_budget;
    std::vector<QueuedPayload> kept;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (Clock::now() >= deadline) {
            kept.insert(kept.end(), std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(i)),
                        std::make_move_iterator(batch.end()));
            break;
        }
        std::optional<Json> copy = batch[i].payload;
        // The copy gets the current time so the stored payload stays unchanged if it has to be
        // kept; this overwrites the timestamp set when it was first sent.
        if (copy->is_object()) (*copy)["timestamp"] = unix_seconds();
        Reply reply = co_await request_with_retry(s, kPost, batch[i].path, copy, deadline);

        const bool stop =
            reply.kind == Reply::Kind::Expired || (!reply.ok() && is_network_error(reply.error));
        if (stop) {
            kept.insert(kept.end(), std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(i)),
                        std::make_move_iterator(batch.end()));
            break;
        }
        // A failure that is not a 4xx refusal is kept while the loop goes on. This covers 429, 5xx
        // after the last attempt and a bad JSON reply.
        if (!reply.ok() && !refused_by_service(reply.error)) kept.push_back(std::move(batch[i]));
    }
    // Kept payloads return to the queue in one call once the pass ends, including after a break.
    s.queue.put_back(std::move(kept));
}

}  // namespace api_client
