// The shared HTTPS client beyond what the cloud client uses of it: streamed bodies, a head that stops the
// body, cancelling, a deadline, https only, and the caller's redirect policy with the addresses visited.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "cloud_fixture.h"
#include "http/client.h"

namespace cloudtest {
namespace {

class HttpClientTest : public CloudTest {
protected:
    // Hands what client.send returns to the fixture's run and gives back the finished Outcome.
    http::Outcome send(http::Client& client, const http::Request& request) {
        return run(client.send(request));
    }
    static std::string url(const std::string& path) { return std::string(kBaseUrl) + path; }
};

TEST_F(HttpClientTest, ABodyStreamsInChunksAndItsHeadMayStopIt) {
    constexpr int kRepeat = 100000;  // 1,000,000 bytes
    // Two identical answers, one for each of the two sends below. Each is ten bytes repeated
    // 100000 times.
    fake().script("/big", {{{"body", "0123456789"}, {"repeat", kRepeat}},
                           {{"body", "0123456789"}, {"repeat", kRepeat}}});
    http::Client client({});
    http::Request request;
    request.url = url("/big");
    std::size_t received = 0, chunks = 0;
    std::optional<http::Head> head;
    // Returning true lets the body be read. The head is copied out so it can be checked after the
    // send.
    request.on_head = [&](const http::Head& h) {
        head = h;
        return true;
    };
    // Counting the chunks shows that the body arrived in more than one piece rather than as one
    // buffer.
    request.on_chunk = [&](std::string_view chunk) {
        received += chunk.size();
        ++chunks;
        return true;
    };
    http::Outcome out = send(client, request);
    ASSERT_TRUE(out.ok()) << out.error().description;
    EXPECT_FALSE(out.response().body_error);
    EXPECT_EQ(received, 1000000u);
    EXPECT_GT(chunks, 1u);
    EXPECT_TRUE(out.response().body.empty());  // the chunks went to the caller, not into the response
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->content_length, 1000000u);

    // A head the caller does not want: the body is not read.
    received = 0;
    // Declines a head whose declared length is 1000 or more. value_or(0) lets a missing length
    // pass. With 1000000 the callback returns false.
    request.on_head = [](const http::Head& h) { return h.content_length.value_or(0) < 1000; };
    out = send(client, request);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.response().status, 200);
    // A stopped body still leaves the Outcome ok. The status comes back, the stop appears as a
    // body_error of kind Stopped, and no chunk is delivered.
    ASSERT_TRUE(out.response().body_error);
    EXPECT_EQ(out.response().body_error->kind, http::Error::Kind::Stopped);
    EXPECT_EQ(received, 0u);
}

TEST_F(HttpClientTest, CancelAndDeadlineEndARequestThatWaits) {
    // Both answers stall, so only the cancel token or the deadline can end these sends.
    fake().script("/slow", {{{"stall", true}}, {{"stall", true}}});
    http::Client client({});
    http::Request request;
    request.url = url("/slow");
    http::CancelToken token;
    request.cancel = token;
    // Cancels only after the service has logged the request, so the cancel meets a request already
    // in flight.
    std::thread canceller([&] {
        fake().wait_for(1);
        token.cancel();
    });
    http::Outcome out = send(client, request);
    canceller.join();
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, http::Error::Kind::Cancelled);
    EXPECT_EQ(out.error().description, "request cancelled for url (https://api.plenora.test/slow)");

    http::Request late;
    late.url = url("/slow");
    // A deadline 300 ms ahead, against a stalled answer, ends in Timeout rather than Cancelled.
    late.deadline = std::chrono::steady_clock::now() + 300ms;
    out = send(client, late);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, http::Error::Kind::Timeout);
}

TEST_F(HttpClientTest, ACollectedBodyLongerThanTheClientsLimitIsNotKept) {
    http::ClientOptions options;
    options.max_body = 1000;
    http::Client client(options);
    struct Case {
        const char* name;
        Json action;
        bool too_large;
    };
    // Each case runs against max_body 1000. Exactly 1000 bytes are kept. A declared 1001 is too
    // large. Five chunked repeats total 5000 bytes with no declared length, so the limit is found
    // while reading. A 503 page of 1000000 bytes shows the limit also holds for error statuses.
    const Case cases[] = {
        {"exactly the limit", {{"body", std::string(1000, 'a')}}, false},
        {"declared longer", {{"body", std::string(1001, 'a')}}, true},
        {"found longer while it arrives",
         {{"body", std::string(1000, 'a')}, {"repeat", 5}, {"chunked", true}},
         true},
        {"an error page", {{"status", 503}, {"body", std::string(1000, 'a')}, {"repeat", 1000}}, true},
    };
    http::Request request;
    request.url = url("/sized");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One answer per case, scripted just before its send, so no case consumes another case's
        // answer.
        fake().script("/sized", Json::array({c.action}));
        http::Outcome out = send(client, request);
        ASSERT_TRUE(out.ok()) << out.error().description;
        if (!c.too_large) {
            EXPECT_FALSE(out.response().body_error);
            EXPECT_EQ(out.response().body.size(), 1000u);
            continue;
        }
        // A too-large body leaves the Outcome ok but empties the body and reports TooLarge, naming
        // the limit and the URL.
        ASSERT_TRUE(out.response().body_error);
        EXPECT_EQ(out.response().body_error->kind, http::Error::Kind::TooLarge);
        EXPECT_EQ(out.response().body_error->description,
                  "response body larger than 1000 bytes for url (" + url("/sized") + ")");
        EXPECT_TRUE(out.response().body.empty());
    }
    // A streamed body is the caller's to limit.
    fake().script("/sized", Json::array({{{"body", std::string(1000, 'a')}, {"repeat", 5}}}));
    std::size_t received = 0;
    // With on_chunk set, all 5000 bytes pass even though max_body is 1000, since the limit applies
    // only to bodies the client collects.
    request.on_chunk = [&](std::string_view chunk) {
        received += chunk.size();
        return true;
    };
    http::Outcome out = send(client, request);
    ASSERT_TRUE(out.ok());
    EXPECT_FALSE(out.response().body_error);
    EXPECT_EQ(received, 5000u);
}

TEST_F(HttpClientTest, HttpsOnlyRefusesPlainHttpWithoutConnecting) {
    http::ClientOptions options;
    options.https_only = true;
    http::Client client(options);
    http::Request request;
    // A plain http URL on the service's own name. The empty request log at the end shows it was
    // refused before any connection was made.
    request.url = "http://api.plenora.test/v1/x";
    http::Outcome out = send(client, request);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, http::Error::Kind::Request);
    // rfind(prefix, 0) == 0 checks only that the description starts with the prefix; the rest of
    // the text is not fixed.
    EXPECT_EQ(
        out.error().description.rfind("error sending request for url (http://api.plenora.test/v1/x): ", 0),
        0u)
        << out.error().description;
    EXPECT_TRUE(fake().requests().empty());
}

TEST_F(HttpClientTest, TheCallersPolicyDecidesEachRedirectAndSeesTheWayTaken) {
    // /a answers 303 to a relative /b, /b answers 302 to an absolute /c, and /c answers 301 to /d,
    // so the policy is asked three times.
    fake().script("/a", {{{"status", 303}, {"body", ""}, {"headers", {{"location", "/b"}}}}});
    fake().script(
        "/b", {{{"status", 302}, {"body", ""}, {"headers", {{"location", "https://api.plenora.test/c"}}}}});
    fake().script("/c", {{{"status", 301}, {"body", "moved"}, {"headers", {{"location", "/d"}}}}});
    std::mutex m;
    std::vector<std::pair<std::string, std::vector<std::string>>> asked;
    // The mutex guards asked in case the policy runs on a thread other than the test's.
    http::Client client({.redirect = [&](const std::string& target, std::span<const std::string> visited) {
        std::lock_guard lock(m);
        asked.push_back({target, {visited.begin(), visited.end()}});
        // visited holds the URLs already requested, so its sizes are 1, 2 and 3. The first two
        // redirects are followed and the third, to /d, is stopped.
        return visited.size() < 3 ? http::Redirect::Follow : http::Redirect::Stop;
    }});
    http::Request request;
    request.method = "POST";
    request.url = url("/a");
    request.body = "{\"x\":1}";
    http::Outcome out = send(client, request);
    ASSERT_TRUE(out.ok()) << out.error().description;
    // The third redirect was stopped: its answer is the response.
    EXPECT_EQ(out.response().status, 301);
    EXPECT_EQ(out.response().body, "moved");
    // response().url is the last URL actually requested, /c, not the stopped target /d.
    EXPECT_EQ(out.response().url, url("/c"));
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].first, url("/b"));
    // The relative /b reaches the policy already resolved against the current URL.
    EXPECT_EQ(asked[0].second, (std::vector<std::string>{url("/a")}));
    EXPECT_EQ(asked[2].first, url("/d"));
    EXPECT_EQ(asked[2].second, (std::vector<std::string>{url("/a"), url("/b"), url("/c")}));
    // A 303 turns the POST into a GET without its body.
    auto seen = fake().requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0]["method"], "POST");
    EXPECT_EQ(seen[1]["method"], "GET");
    EXPECT_EQ(seen[1]["bodyBytes"], 0);
}

}  // namespace
}  // namespace cloudtest
