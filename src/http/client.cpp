/*
 * Client::send runs a request as a loop of hops through the engine, using libcurl's URL parser to
 * resolve redirect targets and compare origins. Each pass works out the time left, then builds a
 * Hop that points into the caller's Request. The hop's on_head, running on the engine thread,
 * decides whether a redirect is followed. After the hop, the loop either goes on with the new
 * address or turns the HopResult into an Error or a Response. The Request must outlive the await
 * because the Hop keeps pointers into it.
 */
#include "http/client.h"

#include <algorithm>
#include <cctype>

#include "http/engine.h"
#include "http/head.h"

namespace http {
namespace {

using Clock = std::chrono::steady_clock;

// A CURLU handle, freed on every path.
struct Url {
    // curl_url() can return null, so every user checks h before use.
    CURLU* h = curl_url();
    ~Url() { curl_url_cleanup(h); }
    Url() = default;
    Url(const Url&) = delete;
    Url& operator=(const Url&) = delete;

    // Copies libcurl's allocated text into a std::string and frees it; gives nullopt when the
    // handle is null or the part is absent.
    std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
        char* out = nullptr;
        if (!h || curl_url_get(h, part, &out, flags) != CURLUE_OK) return std::nullopt;
        std::string text(out);
        curl_free(out);
        return text;
    }
};

// `location` (absolute or relative) resolved against `base`.
std::optional<std::string> resolve(const std::string& base, const std::string& location) {
    Url u;
    if (!u.h || curl_url_set(u.h, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(u.h, CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return u.get(CURLUPART_URL);
}

struct Origin {
    std::string scheme, host, port;
};

std::optional<Origin> origin_of(const std::string& url) {
    Url u;
    if (!u.h || curl_url_set(u.h, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = u.get(CURLUPART_SCHEME);
    auto host = u.get(CURLUPART_HOST);
    auto port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    std::transform(host->begin(), host->end(), host->begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return Origin{*scheme, *host, *port};
}

constexpr std::size_t kMaxOriginRedirects = 10;

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Error failure(Error::Kind kind, const std::string& what, const std::string& url, const std::string& detail) {
    std::string text = what + " for url (" + url + ")";
    if (!detail.empty()) text += ": " + detail;
    return Error{kind, std::move(text), detail};
}

}  // namespace

RedirectPolicy stay_on_origin() {
    return [](const std::string& target, std::span<const std::string> visited) {
        // visited includes the first address. With 11 entries, 10 redirects have been followed, so
        // the next one is stopped.
        if (visited.empty() || visited.size() > kMaxOriginRedirects) return Redirect::Stop;
        auto to = origin_of(target);
        auto from = origin_of(visited.front());
        // The target is compared with the first address, not the previous hop, and it must be
        // https even when the first address was http.
        if (!to || !from || to->scheme != "https" || to->host != from->host || to->port != from->port) {
            return Redirect::Stop;
        }
        return Redirect::Follow;
    };
}

std::string Error::without_cause() const {
    // Strips the cause only when the description ends with ": " plus the cause, as failure builds
    // it; the 2 is the length of ": ".
    if (cause.empty() || !description.ends_with(": " + cause)) return description;
    return description.substr(0, description.size() - cause.size() - 2);
}

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}
void CancelToken::cancel() const { state_->cancelled.store(true); }
bool CancelToken::cancelled() const { return state_->cancelled.load(); }

std::optional<std::string> Response::header(std::string_view name) const {
    return find_header(headers, name);
}

Client::Client(ClientOptions options)
    : options_(std::move(options)), engine_(std::make_unique<detail::Engine>()) {}

Client::~Client() = default;

rt::Task<Outcome> Client::send(const Request& request) {
    std::optional<Clock::time_point> deadline = request.deadline;
    // The earlier end wins. With a 15s timeout and a deadline 5s away, the deadline holds; with
    // one 60s away, now+15s replaces it. It spans every redirect hop.
    if (options_.timeout.count() > 0) {
        auto own = Clock::now() + options_.timeout;
        if (!deadline || own < *deadline) deadline = own;
    }
    // Static, so the pointer stays valid across suspensions once a redirect drops the body.
    static const std::optional<std::string> kNoBody;
    const std::optional<std::string>* body = &request.body;
    std::string method = request.method;
    std::string url = request.url;
    std::vector<std::string> visited{url};

    for (;;) {
        long timeout_ms = 0;
        if (deadline) {
            // Rounded up: 0.4ms left becomes 1, not 0, because a hop timeout of 0 means no libcurl
            // time-out at all.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) co_return failure(Error::Kind::Timeout, "operation timed out", url, "");
            timeout_ms = static_cast<long>(left);
        }
        if (request.cancel && request.cancel->cancelled()) {
            co_return failure(Error::Kind::Cancelled, "request cancelled", url, "");
        }

        auto hop = std::make_shared<detail::Hop>();
        hop->method = method;
        hop->url = url;
        hop->headers = request.headers;
        hop->body = body;
        hop->timeout_ms = timeout_ms;
        hop->https_only = options_.https_only;
        hop->max_body = options_.max_body;
        hop->on_chunk = &request.on_chunk;
        hop->on_progress = &request.on_progress;
        hop->pinned = &request.pinned_addresses;
        if (request.cancel) hop->cancel = request.cancel->state_;
        // Decided on the engine's thread when the head arrives; read here once the hop has ended.
        std::optional<std::string> follow;
        // The captured locals belong to this coroutine frame. They stay alive because the frame
        // waits at the co_await until the hop has ended.
        hop->on_head = [this, &request, &url, &visited, &follow](int status,
                                                                 std::optional<std::uint64_t> length,
                                                                 const std::vector<Header>& headers) {
            if (is_redirect(status) && options_.redirect) {
                if (auto location = find_header(headers, "location")) {
                    auto target = resolve(url, *location);
                    // visited is appended only on this side after the hop ends, so the policy
                    // never sees it change mid-call.
                    if (target && options_.redirect(*target, visited) == Redirect::Follow) {
                        follow = std::move(target);
                        return detail::HeadAction::Discard;
                    }
                }
            }
            // on_head is asked only for a head that is not followed; `url` is the current hop's
            // address.
            if (request.on_head && !request.on_head(Head{status, length, url}))
                return detail::HeadAction::Stop;
            return detail::HeadAction::Deliver;
        };

        detail::HopResult r = co_await engine_->perform(hop);

        // A redirect whose hop was cancelled is not followed; it becomes a Response with a
        // Cancelled body_error.
        if (follow && r.head_received && !r.cancelled) {
            // 301 and 302 after a POST, and 303 after anything but HEAD, go on as a GET without the body.
            if ((r.status == 303 && method != "HEAD") ||
                ((r.status == 301 || r.status == 302) && method == "POST")) {
                method = "GET";
                body = &kNoBody;
            }
            url = *follow;
            visited.push_back(url);
            continue;
        }
        // Without a head there is no Response; a libcurl time-out code becomes Timeout and
        // everything else becomes Request.
        if (!r.head_received) {
            if (r.cancelled) co_return failure(Error::Kind::Cancelled, "request cancelled", url, "");
            const auto kind =
                r.code == CURLE_OPERATION_TIMEDOUT ? Error::Kind::Timeout : Error::Kind::Request;
            co_return failure(kind, "error sending request", url, r.detail);
        }

        Response response;
        response.status = r.status;
        response.content_length = r.content_length;
        response.headers = std::move(r.headers);
        response.body = std::move(r.body);
        response.url = url;
        // Body failures are checked in this order (cancelled, too large, stopped, any other
        // libcurl code), so only the first that applies is reported.
        if (r.cancelled) {
            response.body_error = failure(Error::Kind::Cancelled, "request cancelled", url, "");
        } else if (r.too_large) {
            response.body_error =
                failure(Error::Kind::TooLarge,
                        "response body larger than " + std::to_string(options_.max_body) + " bytes", url, "");
        } else if (r.stopped) {
            response.body_error = failure(Error::Kind::Stopped, "response stopped by the receiver", url, "");
        } else if (r.code != CURLE_OK) {
            const auto kind =
                r.code == CURLE_OPERATION_TIMEDOUT ? Error::Kind::Timeout : Error::Kind::Request;
            response.body_error = failure(kind, "error reading response body", url, r.detail);
        }
        co_return response;
    }
}

}  // namespace http
