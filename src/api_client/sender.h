#pragma once
// Sending to the cloud service: every request signed (X-App-Key, X-Timestamp, X-Signature), telemetry
// paths refused without consent, nothing at all sent without credentials; and above that the retrying
// sender, which turns a reply into a JSON value or one error text.
#include <chrono>
#include <optional>
#include <random>
#include <string>

#include "api_client/service.h"
#include "shell/result.h"

namespace api_client {

using Clock = std::chrono::steady_clock;

// Methods and paths as named objects: a coroutine's reference parameters are never bound to temporaries
// (GCC 12 mishandles temporaries that live across a co_await).
inline const std::string kGet = "GET";
inline const std::string kPost = "POST";
inline const std::string kEventsPath = "/v1/analytics/events";
inline const std::string kErrorPath = "/v1/logs/error";
inline const std::string kFeedbackPath = "/v1/feedback";
inline const std::string kUsagePath = "/v1/usage";
inline const std::string kUninstallPath = "/v1/uninstall";

// What signed_request got back: the status and the body, or why the body did not come whole.
struct SignedResponse {
    int status = 0;
    std::string url;
    std::string body;                         // raw bytes
    std::optional<std::string> body_failure;  // the client's description
};

// Sends one request with `client` (no retry): the status is not judged. Errors: "遥测功能未启用",
// "API credentials not configured", "不支持的方法: {}", "请求失败: {}". With read_body false the body is
// not read at all. `deadline` cuts the exchange short (as a failed request).
rt::Task<shell::Result<SignedResponse>> signed_request(
    Service& s, http::Client& client, const std::string& method, const std::string& path,
    const std::optional<std::string>& body, bool read_body = true,
    std::optional<Clock::time_point> deadline = std::nullopt);

// What request_with_retry ends with.
struct Reply {
    enum class Kind {
        Value,    // a JSON value: the reply's body, or the skip object without credentials
        Failed,   // `error` says why
        Expired,  // the deadline came first
    };
    Kind kind = Kind::Value;
    Json value;
    std::string error;
    bool ok() const { return kind == Kind::Value; }
};

// {"reason":"API credentials not configured","skipped":true}
Json skip_object();

// Up to three attempts with api_retry_client; 429 and 5xx replies and every failure of signed_request are
// retried after a randomised, growing wait. A deadline bounds the whole call, waits included.
rt::Task<Reply> request_with_retry(Service& s, const std::string& method, const std::string& path,
                                   const std::optional<Json>& body,
                                   std::optional<Clock::time_point> deadline = std::nullopt);

// The wait before the next attempt: the delay plus a whole number of milliseconds drawn uniformly from 0
// to a quarter of the delay (both ends included).
std::chrono::milliseconds backoff_wait(std::chrono::milliseconds delay, std::mt19937_64& rng);

// Seconds since the Unix epoch.
std::int64_t unix_seconds();

}  // namespace api_client
