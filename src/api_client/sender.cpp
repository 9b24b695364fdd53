/*
 * Signs and sends requests to the cloud service, then retries them. signed_request checks, in
 * order, consent for telemetry paths, credentials and the method. It then builds one signed HTTP
 * request and hands back the status and raw body without judging the status. request_with_retry
 * writes the JSON body once and calls signed_request up to kAttempts times on the shared retry
 * client. It sorts each outcome into a JSON value, a final error or a retry, waiting a jittered,
 * doubling delay between attempts. An optional deadline bounds the attempts and the waits, and it
 * turns a retryable failure into Expired.
 */
#include "api_client/sender.h"

#include <array>

#include "api_client/errors.h"
#include "api_client/json_text.h"
#include "api_client/signing.h"
#include "http/status.h"
#include "http/utf8.h"

namespace api_client {
namespace {

// Attempts in total, the first one included, so there are at most two waits: with the default 1000
// ms delay, about 1000–1250 ms and then 2000–2500 ms.
constexpr int kAttempts = 3;

// Paths that carry telemetry: refused while the user has not consented (a plain prefix test).
constexpr std::array<std::string_view, 5> kTelemetryPaths{"/v1/analytics", "/v1/logs", "/v1/feedback",
                                                          "/v1/usage", "/v1/uninstall"};

bool is_telemetry_path(const std::string& path) {
    for (auto prefix : kTelemetryPaths) {
        // rfind with start position 0 only matches at index 0, so this is a starts-with test.
        if (path.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

std::mt19937_64& jitter_source() {
    // Each thread seeds its own generator once from random_device, so callers on different threads
    // share no generator state and need no lock.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return rng;
}

// The wait before the next attempt, cut at the deadline: false when the deadline came first.
rt::Task<bool> wait_before_retry(Service& s, std::chrono::milliseconds wait,
                                 std::optional<Clock::time_point> deadline) {
    // When the full wait would reach or pass the deadline, the call sleeps only until the deadline
    // and returns false so the caller ends with Expired. For example, with 800 ms left and a 1100
    // ms wait it sleeps about 800 ms.
    if (deadline && Clock::now() + wait >= *deadline) {
        co_await s.host.runtime().sleep(*deadline - Clock::now());
        co_return false;
    }
    co_await s.host.runtime().sleep(wait);
    co_return true;
}

}  // namespace

std::int64_t unix_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Json skip_object() { return Json{{"reason", std::string(kNoCredentials)}, {"skipped", true}}; }

std::chrono::milliseconds backoff_wait(std::chrono::milliseconds delay, std::mt19937_64& rng) {
    // Integer division: a 1000 ms delay draws 0–250 ms, while a delay under 4 ms gets no jitter at
    // all.
    std::uniform_int_distribution<long long> jitter(0, delay.count() / 4);
    return delay + std::chrono::milliseconds(jitter(rng));
}

rt::Task<shell::Result<SignedResponse>> signed_request(Service& s, http::Client& client,
                                                       const std::string& method, const std::string& path,
                                                       const std::optional<std::string>& body, bool read_body,
                                                       std::optional<Clock::time_point> deadline) {
    // Consent is tested before credentials, so a telemetry path without consent fails with
    // kNoConsent even when no credentials are set.
    if (is_telemetry_path(path) && !s.identity.consent()) co_return shell::fail(std::string(kNoConsent));
    const Config& config = s.config;
    if (!config.has_credentials()) co_return shell::fail(std::string(kNoCredentials));
    if (method != "GET" && method != "POST") co_return shell::fail(std::string(kUnsupportedMethod) + method);

    http::Request request;
    request.method = method;
    request.url = config.service.base_url + path;
    request.headers = {
        {"X-App-Key", config.service.key},
        {"X-Timestamp", std::to_string(unix_seconds())},
        {"X-Signature", sign_body(config.service.secret, body ? *body : std::string())},
        {"Content-Type", "application/json; charset=utf-8"},
    };
    request.body = body;
    request.deadline = deadline;
    // Rejecting the head is how the body is left unread; the status still comes back.
    if (!read_body) request.on_head = [](const http::Head&) { return false; };

    http::Outcome out = co_await client.send(request);
    // A transport failure, including a deadline cut, comes back as text and no status is judged.
    if (!out.ok()) co_return shell::fail(std::string(kRequestFailed) + out.error().description);
    http::Response& response = out.response();
    SignedResponse r{response.status, response.url, std::move(response.body), std::nullopt};
    // A broken body is only reported when the body was asked for.
    if (response.body_error && read_body) r.body_failure = response.body_error->description;
    co_return r;
}

rt::Task<Reply> request_with_retry(Service& s, const std::string& method, const std::string& path,
                                   const std::optional<Json>& body,
                                   std::optional<Clock::time_point> deadline) {
    // Without credentials nothing is sent and the call succeeds with the skip object rather than
    // an error.
    if (!s.config.has_credentials()) co_return Reply{Reply::Kind::Value, skip_object(), {}};
    std::optional<std::string> text;
    if (body) text = write_json(*body);  // written once; every attempt sends these bytes

    auto delay = s.config.timing.retry_delay;
    http::Client& client = s.retry_client();
    for (int attempt = 0;; ++attempt) {
        const bool last = attempt == kAttempts - 1;
        auto sent = co_await signed_request(s, client, method, path, text, true, deadline);
        // Sampled after the attempt, so an attempt that ran past the deadline still counts as
        // expired.
        const bool expired = deadline && Clock::now() >= *deadline;

        std::string error;
        bool retry = false;
        if (!sent) {
            // Every failure of signed_request is retried, whether it came from the transport or
            // from one of its checks.
            error = sent.error();
            retry = true;
        } else if (sent.value().body_failure) {
            error = std::string(kBodyFailed) + http::status_text(sent.value().status) + ": " +
                    *sent.value().body_failure;
            retry = true;
        } else {
            const SignedResponse& r = sent.value();
            const std::string reply = http::utf8_lossy(r.body);
            if (r.status >= 200 && r.status <= 299) {
                auto value = parse_json(reply);
                // A 2xx body that is not JSON fails at once and is not retried.
                if (!value)
                    co_return Reply{
                        Reply::Kind::Failed, {}, clip_error(std::string(kBadJson) + value.error())};
                co_return Reply{Reply::Kind::Value, std::move(value.value()), {}};
            }
            // The "HTTP " prefix is what refused_by_service in telemetry.cpp matches on; the
            // body's error message is used when one is found, otherwise the whole decoded body.
            error =
                "HTTP " + http::status_text(r.status) + ": " + error_message_from_body(reply).value_or(reply);
            // Only 429 and 5xx are retried; any other non-2xx status, 4xx included, fails on the
            // first attempt.
            retry = r.status == 429 || (r.status >= 500 && r.status <= 599);
        }
        // Only a retryable failure turns into Expired; a non-retryable one after the deadline is
        // still Failed with its text.
        if (retry && expired) co_return Reply{Reply::Kind::Expired, {}, {}};
        if (!retry || last) co_return Reply{Reply::Kind::Failed, {}, clip_error(error)};
        if (!co_await wait_before_retry(s, backoff_wait(delay, jitter_source()), deadline)) {
            co_return Reply{Reply::Kind::Expired, {}, {}};
        }
        // Jitter is drawn against the base delay each time, so the base goes 1000 then 2000 ms.
        delay *= 2;
    }
}

}  // namespace api_client
