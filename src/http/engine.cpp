#include "http/engine.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <cstdlib>
#include <stdexcept>

#include "http/head.h"
#include "http/routing.h"

namespace http::detail {
namespace {

// How long the loop sleeps when nothing happens; shorter while a hop could be cancelled, which is
// checked between waits.
constexpr int kIdleWaitMs = 1000;
constexpr int kCancellableWaitMs = 50;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("libcurl did not start");
    });
}

bool cancel_requested(const Hop& hop) { return hop.cancel && hop.cancel->cancelled.load(); }

bool collects_body(const Hop& hop) {
    return hop.action == HeadAction::Deliver && !(hop.on_chunk && *hop.on_chunk);
}

// One header line; a final head, once complete, decides what happens to the body.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const size_t n = size * count;
    if (hop.head.feed(std::string_view(data, n))) {
        auto& r = hop.result;
        r.head_received = true;
        r.status = hop.head.status();
        r.content_length = hop.head.content_length();
        r.headers = std::move(hop.head.headers());
        try {
            hop.action =
                hop.on_head ? hop.on_head(r.status, r.content_length, r.headers) : HeadAction::Deliver;
        } catch (...) {
            hop.action = HeadAction::Stop;  // nothing may be thrown through libcurl
        }
        if (hop.action == HeadAction::Stop) {
            r.stopped = true;
            return 0;  // ends the transfer
        }
        if (hop.max_body && collects_body(hop) && r.content_length && *r.content_length > hop.max_body) {
            r.too_large = true;
            return 0;  // not one byte of it is read
        }
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const size_t n = size * count;
    if (cancel_requested(hop)) return 0;
    if (hop.action == HeadAction::Discard) return n;
    if (hop.on_chunk && *hop.on_chunk) {
        bool more = false;
        try {
            more = (*hop.on_chunk)(std::string_view(data, n));
        } catch (...) {  // nothing may be thrown through libcurl
        }
        if (!more) {
            hop.result.stopped = true;
            return 0;
        }
        return n;
    }
    if (hop.max_body && hop.result.body.size() + n > hop.max_body) {
        hop.result.too_large = true;
        hop.result.body = std::string();  // given back now, not when the request ends
        return 0;
    }
    hop.result.body.append(data, n);
    return n;
}

int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto& hop = *static_cast<Hop*>(user);
    if (cancel_requested(hop)) return 1;
    if (hop.on_progress && *hop.on_progress) {
        auto n = [](curl_off_t v) { return static_cast<std::uint64_t>(v < 0 ? 0 : v); };
        try {
            (*hop.on_progress)(Progress{n(ulnow), n(ultotal), n(dlnow), n(dltotal)});
        } catch (...) {  // nothing may be thrown through libcurl
        }
    }
    return 0;
}

curl_slist* append(curl_slist* list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) throw std::bad_alloc();
    return grown;
}

// Whether libcurl may send a request through a proxy named in the environment (it reads these when no
// proxy is set on the handle; a set one may still be passed over for a host in no_proxy).
bool proxy_in_environment() {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"}) {
        if (std::getenv(name)) return true;
    }
    return false;
}

// "host:port:address[,address...]" (a pinned entry) as "host:port:address:port" (a CONNECT_TO entry for
// its first address).
std::string tunnel_entry(const std::string& pinned) {
    const auto port_at = pinned.find(':');
    const auto addresses_at = pinned.find(':', port_at + 1);
    if (port_at == std::string::npos || addresses_at == std::string::npos) return pinned;
    const std::string port = pinned.substr(port_at + 1, addresses_at - port_at - 1);
    const auto first_end = pinned.find(',', addresses_at + 1);
    return pinned.substr(0, first_end) + ":" + port;
}

}  // namespace

Engine::Engine() {
    global_init();
    multi_ = curl_multi_init();
    if (!multi_) throw std::runtime_error("libcurl: no multi handle");
    thread_ = std::thread([this] { run(); });
}

Engine::~Engine() {
    {
        std::lock_guard lock(m_);
        stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    curl_multi_cleanup(multi_);
}

rt::Task<HopResult> Engine::perform(std::shared_ptr<Hop>& hop) {
    using Handler = asio::detail::awaitable_handler<asio::any_io_executor, HopResult>;
    HopResult result = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(HopResult)>(
        [this, &hop](Handler handler) {
            auto shared = std::make_shared<Handler>(std::move(handler));
            hop->done = [shared](HopResult&& r) {
                auto executor = asio::get_associated_executor(*shared);
                // Resume the task on its own executor, never on the engine's thread.
                asio::post(executor, [shared, r = std::move(r)]() mutable { (*shared)(std::move(r)); });
            };
            start(hop);
        },
        asio::use_awaitable);
    co_return result;
}

void Engine::start(std::shared_ptr<Hop> hop) {
    bool accepted = false;
    {
        std::lock_guard lock(m_);
        if (!stopping_) {
            incoming_.push_back(hop);
            accepted = true;
        }
    }
    if (accepted) {
        curl_multi_wakeup(multi_);
        return;
    }
    HopResult r;  // the engine is ending: the hop never starts
    r.cancelled = true;
    r.code = CURLE_ABORTED_BY_CALLBACK;
    hop->done(std::move(r));
}

void Engine::begin(const std::shared_ptr<Hop>& hop) {
    CURL* easy = curl_easy_init();
    if (!easy) {
        HopResult r;
        r.code = CURLE_OUT_OF_MEMORY;
        r.detail = "libcurl: no easy handle";
        hop->done(std::move(r));
        return;
    }
    Hop& h = *hop;
    h.easy = easy;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &h);
    curl_easy_setopt(easy, CURLOPT_URL, h.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, h.errbuf);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, h.https_only ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (h.timeout_ms > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, h.timeout_ms);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &h);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &h);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &h);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

    bool has_content_type = false;
    for (const auto& header : h.headers) {
        h.header_list = append(h.header_list, header.name + ": " + header.value);
        has_content_type = has_content_type || same_header_name(header.name, "content-type");
    }
    // No "Expect: 100-continue" round trip before larger bodies, and no content type the caller did not set.
    h.header_list = append(h.header_list, "Expect:");
    if (!has_content_type) h.header_list = append(h.header_list, "Content-Type:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, h.header_list);

    const bool with_body = h.body && h.body->has_value();
    if (h.method == "GET" && !with_body) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (h.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (with_body) {
            const std::string& body = **h.body;
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        }
        if (h.method != "POST" || !with_body) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, h.method.c_str());
    }

    // A tunnel's own response head is not the response.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (h.pinned && !h.pinned->empty()) {
        for (const auto& entry : *h.pinned) h.resolve = append(h.resolve, entry);
        curl_easy_setopt(easy, CURLOPT_RESOLVE, h.resolve);
        // A proxy is handed the name and would look it up itself: the tunnel is asked for the first
        // pinned address instead (a host in no_proxy is then reached directly at that address).
        if (proxy_in_environment()) {
            for (const auto& entry : *h.pinned) h.connect_to = append(h.connect_to, tunnel_entry(entry));
        }
    }
    if (const TestRouting* routing = test_routing()) {
        if (!routing->ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, routing->ca_file.c_str());
        for (const auto& entry : routing->connect_to) h.connect_to = append(h.connect_to, entry);
    }
    if (h.connect_to) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, h.connect_to);

    active_.emplace(easy, hop);
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) finish(easy, CURLE_FAILED_INIT, false);
}

void Engine::finish(CURL* easy, CURLcode code, bool cancelled) {
    auto it = active_.find(easy);
    if (it == active_.end()) return;
    std::shared_ptr<Hop> hop = std::move(it->second);
    active_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    Hop& h = *hop;
    h.result.code = code;
    h.result.cancelled = cancelled || cancel_requested(h);
    if (code != CURLE_OK) h.result.detail = h.errbuf[0] ? h.errbuf : curl_easy_strerror(code);
    curl_easy_cleanup(easy);
    h.easy = nullptr;
    curl_slist_free_all(h.header_list);
    curl_slist_free_all(h.connect_to);
    curl_slist_free_all(h.resolve);
    h.header_list = h.connect_to = h.resolve = nullptr;
    auto done = std::move(h.done);
    done(std::move(h.result));
}

void Engine::run() {
    for (;;) {
        std::vector<std::shared_ptr<Hop>> incoming;
        bool stopping;
        {
            std::lock_guard lock(m_);
            incoming.swap(incoming_);
            stopping = stopping_;
        }
        for (auto& hop : incoming) begin(hop);
        if (stopping) {
            while (!active_.empty()) finish(active_.begin()->first, CURLE_ABORTED_BY_CALLBACK, true);
            return;
        }

        int running = 0;
        curl_multi_perform(multi_, &running);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
            if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result, false);
        }
        // Tokens are checked here too, for hops that are waiting (connecting, a silent server).
        bool cancellable = false;
        std::vector<CURL*> to_cancel;
        for (auto& [easy, hop] : active_) {
            if (cancel_requested(*hop)) to_cancel.push_back(easy);
            cancellable = cancellable || hop->cancel;
        }
        for (CURL* easy : to_cancel) finish(easy, CURLE_ABORTED_BY_CALLBACK, true);
        curl_multi_poll(multi_, nullptr, 0, cancellable ? kCancellableWaitMs : kIdleWaitMs, nullptr);
    }
}

}  // namespace http::detail
