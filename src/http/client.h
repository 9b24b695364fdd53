#pragma once
// The program's HTTPS client, shared by every subsystem that talks to a server (the cloud service, patch
// downloads, WebDAV). One Client per purpose, built once and kept: it owns its connections (reused between
// requests) and one thread of its own that runs the transfers (libcurl's multi interface), so a task that
// awaits a request never holds a worker of the runtime.
//
//   http::Client client({.timeout = 15s, .redirect = http::stay_on_origin()});
//   http::Request req{.method = "POST", .url = "https://...", .headers = {...}, .body = text};
//   http::Outcome out = co_await client.send(req);   // req lives in the caller's frame until then
//   if (!out.ok()) ... out.error().description       // no response: connection, TLS, time-out, ...
//   else if (out.response().body_error) ...           // a response head arrived, its body did not
//   else ... out.response().status, .body
//
// Certificate checks are always on. Redirects are never followed by libcurl itself: the client asks the
// caller's policy before each hop, and a redirect the policy stops is returned as the 3xx response.
// A body can be streamed (on_head, on_chunk) instead of collected; those callbacks run on the client's
// thread and should be short (hashing and writing a file chunk are fine).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/header.h"
#include "runtime/runtime.h"

namespace http {

enum class Redirect { Follow, Stop };

// Asked before each redirect with the redirect's absolute target and the addresses visited so far (the
// first requested address first). Runs on the client's thread.
using RedirectPolicy =
    std::function<Redirect(const std::string& target, std::span<const std::string> visited)>;

// Follows a redirect only to https on the same host and port as the first address, at most 10 hops: signed
// headers and bodies never leave the origin they were meant for.
RedirectPolicy stay_on_origin();

struct ClientOptions {
    // The whole exchange of one request, from connecting to the end of its body, redirects included.
    // Zero: no time-out of the client's own.
    std::chrono::milliseconds timeout{0};
    // Empty: redirects are never followed.
    RedirectPolicy redirect;
    // Only https addresses are fetched; otherwise http and https.
    bool https_only = false;
    // The longest body collected into Response::body, in bytes; 0: no limit. A response that declares a
    // longer one, or sends more, ends with a body_error (Error::Kind::TooLarge) and no body, before more
    // than this is held. A streamed body (Request::on_chunk) is for the caller to limit.
    std::uint64_t max_body = 0;
};

// How far a request has come, in bytes; a total is 0 while unknown.
struct Progress {
    std::uint64_t sent = 0, send_total = 0;
    std::uint64_t received = 0, receive_total = 0;
};

// A response head as it arrives.
struct Head {
    int status = 0;
    std::optional<std::uint64_t> content_length;  // the declared length, when there is one
    std::string url;                              // the address that answered
};

// Cancels the requests it is given to; any thread, any number of times. A cancelled request ends with
// Error::Kind::Cancelled (or a body_error of that kind once its head had arrived).
class CancelToken {
public:
    CancelToken();
    void cancel() const;
    bool cancelled() const;

    struct State;  // shared with the transfers that watch it

private:
    friend class Client;
    std::shared_ptr<State> state_;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> body;
    // Streaming: on_head is asked once for the final response head (false stops the request); with
    // on_chunk set, the body goes there chunk by chunk instead of into Response::body (false stops).
    // Both run on the client's thread.
    std::function<bool(const Head&)> on_head;
    std::function<bool(std::string_view)> on_chunk;
    // Called now and then while the request runs, on the client's thread; keep it short.
    std::function<void(const Progress&)> on_progress;
    // Connect only to these addresses: entries "host:port:address[,address...]" (IPv6 addresses in
    // brackets), as CURLOPT_RESOLVE; the client then makes no name lookup of its own for that host.
    // Where the environment names a proxy (https_proxy, all_proxy, ...), the tunnel goes to the first
    // address of the entry, never to the name, which the proxy would look up itself.
    std::vector<std::string> pinned_addresses;
    // An end of its own besides the client's time-out (the earlier one holds).
    std::optional<std::chrono::steady_clock::time_point> deadline;
    std::optional<CancelToken> cancel;
};

struct Error {
    enum class Kind {
        Request,    // no response: the address, name resolution, connection, TLS, protocol
        Timeout,    // the time-out (or deadline) ran out
        Cancelled,  // the request's CancelToken
        Stopped,    // on_head or on_chunk said stop
        TooLarge,   // the body is longer than ClientOptions::max_body
    };
    Kind kind = Kind::Request;
    // The client's one-line description: what failed, the address, and libcurl's words for the cause.
    std::string description;
    // libcurl's words for the cause alone (the end of the description); empty when there are none.
    std::string cause;

    // The description without the cause: what failed and the address ("... for url (...)").
    std::string without_cause() const;
};

struct Response {
    int status = 0;
    std::optional<std::uint64_t> content_length;
    std::vector<Header> headers;
    std::string body;  // the whole body, unless Request::on_chunk took it
    std::string url;   // the address that answered (after redirects)
    // Set when the head arrived but the body did not come whole (connection lost, time-out, stopped).
    std::optional<Error> body_error;

    // The first header of that name (any case), if any.
    std::optional<std::string> header(std::string_view name) const;
};

// A response, or why there is none.
class Outcome {
public:
    Outcome(Response r) : response_(std::move(r)) {}
    Outcome(Error e) : error_(std::move(e)) {}
    bool ok() const { return response_.has_value(); }
    const Response& response() const { return *response_; }
    Response& response() { return *response_; }
    const Error& error() const { return error_; }

private:
    std::optional<Response> response_;
    Error error_;
};

namespace detail {
class Engine;
}

class Client {
public:
    explicit Client(ClientOptions options);
    // Ends every request still running (they end as cancelled) and joins the client's thread.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const ClientOptions& options() const { return options_; }

    // Sends the request; resumes the awaiting task on its own executor. `request` must live until the
    // await has finished (keep it in the caller's frame). Never throws for a failed exchange.
    rt::Task<Outcome> send(const Request& request);

private:
    ClientOptions options_;
    std::unique_ptr<detail::Engine> engine_;
};

}  // namespace http
