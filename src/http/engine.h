#pragma once
// The thread behind one http::Client: a libcurl multi handle (the client's pool of connections) driven by
// its own loop. Tasks hand it one hop (one request-response exchange, no redirect) and await its end
// without holding a worker.
#include <curl/curl.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/client.h"
#include "http/head.h"
#include "runtime/runtime.h"

namespace http {

struct CancelToken::State {
    std::atomic<bool> cancelled{false};
};

}  // namespace http

namespace http::detail {

// What to do with the body of a response whose head has arrived.
enum class HeadAction { Deliver, Discard, Stop };

struct HopResult {
    CURLcode code = CURLE_OK;
    std::string detail;  // libcurl's words for a failure
    bool head_received = false;
    bool stopped = false;    // on_head or on_chunk said stop
    bool too_large = false;  // the body would pass max_body
    bool cancelled = false;  // the token, or the engine ending
    int status = 0;
    std::optional<std::uint64_t> content_length;
    std::vector<Header> headers;
    std::string body;
};

// One exchange. Everything but `done` is read on the engine's thread only once started.
struct Hop {
    std::string method;
    std::string url;
    std::vector<Header> headers;
    const std::optional<std::string>* body =
        nullptr;          // owned by the caller's Request, which outlives the hop
    long timeout_ms = 0;  // 0: none
    bool https_only = false;
    std::uint64_t max_body = 0;  // of a collected body; 0: none
    std::function<HeadAction(int status, std::optional<std::uint64_t> length, const std::vector<Header>&)>
        on_head;
    const std::function<bool(std::string_view)>* on_chunk = nullptr;    // null or empty: collect
    const std::function<void(const Progress&)>* on_progress = nullptr;  // null or empty: none
    const std::vector<std::string>* pinned = nullptr;                   // CURLOPT_RESOLVE entries
    std::shared_ptr<CancelToken::State> cancel;
    std::function<void(HopResult&&)> done;  // called once, on the engine's thread

    // Engine-side state.
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    curl_slist* connect_to = nullptr;
    curl_slist* resolve = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    HeadReader head;
    HeadAction action = HeadAction::Deliver;
    HopResult result;
};

class Engine {
public:
    Engine();
    ~Engine();  // ends every hop (as cancelled) and joins the thread
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Runs the hop to its end; the awaiting task resumes on its own executor with the hop's result.
    rt::Task<HopResult> perform(std::shared_ptr<Hop>& hop);

private:
    void start(std::shared_ptr<Hop> hop);
    void run();
    void begin(const std::shared_ptr<Hop>& hop);
    void finish(CURL* easy, CURLcode code, bool cancelled);

    CURLM* multi_ = nullptr;
    std::mutex m_;
    std::vector<std::shared_ptr<Hop>> incoming_;
    bool stopping_ = false;
    std::unordered_map<CURL*, std::shared_ptr<Hop>> active_;  // engine thread only
    std::thread thread_;
};

}  // namespace http::detail
