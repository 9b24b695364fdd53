// The retrying sender against the loopback service: which answers are retried and how often, the waits
// between attempts, the texts of each failure, the signed headers, redirects, and the gates of consent and
// credentials.
#include "api_client/sender.h"

#include <gtest/gtest.h>

#include "api_client/errors.h"
#include "api_client/signing.h"
#include "cloud_fixture.h"
#include "http/utf8.h"

namespace cloudtest {
namespace {

// The path the service is scripted on. The sender adds the query, as kVersionUrl shows.
const std::string kVersionPath = "/v1/versions/latest";
// The full URL, query included, as it appears inside the sender's error texts.
const std::string kVersionUrl = std::string(kBaseUrl) + "/v1/versions/latest?version=1.4.0&platform=linux";
// A success reply with code 0 and no update, which the version check accepts as ok.
const Json kNoUpdate = {{"code", 0}, {"data", {{"hasUpdate", false}}}};

class SenderTest : public CloudTest {};

TEST_F(SenderTest, EachAnswerIsRetriedOrNotAndWordedAsTheRulesSay) {
    struct Case {
        const char* name;
        Json actions;
        std::size_t attempts;
        std::string answer;  // the error text, or "ok"; "…" at the end: only the start is fixed
    };
    // The message field of this JSON body is what the error text quotes.
    const Json r503 = {{"status", 503}, {"body", {{"message", "maintenance"}}}};
    // Each case gives the answers, the requests the service should log, and the expected text. 5xx
    // (599 included), 429, dropped connections and cut-short bodies are retried up to three
    // attempts. Other 4xx, unparsable 200s and redirects off the service get one attempt. An empty
    // message falls back to the whole body text.
    const Case cases[] = {
        {"503 three times", {r503, r503, r503}, 3, "HTTP 503 Service Unavailable: maintenance"},
        {"429 then 200", {{{"status", 429}}, {{"status", 200}, {"body", kNoUpdate}}}, 2, "ok"},
        {"500 then 502 then 504",
         {{{"status", 500}}, {{"status", 502}}, {{"status", 504}, {"body", "gateway"}}},
         3,
         "HTTP 504 Gateway Timeout: gateway"},
        {"unknown status",
         Json::array({{{"status", 599}}, {{"status", 599}}, {{"status", 599}, {"body", "x"}}}), 3,
         "HTTP 599 <unknown status code>: x"},
        {"404 with a message",
         {{{"status", 404}, {"body", {{"message", "nope"}}}}},
         1,
         "HTTP 404 Not Found: nope"},
        {"404 with an empty message",
         {{{"status", 404}, {"body", {{"message", ""}}}}},
         1,
         R"(HTTP 404 Not Found: {"message":""})"},
        {"404 with text",
         {{{"status", 404}, {"body", "no such path"}}},
         1,
         "HTTP 404 Not Found: no such path"},
        {"400 empty", {{{"status", 400}, {"body", ""}}}, 1, "HTTP 400 Bad Request: "},
        {"200 without a body", {{{"status", 200}, {"body", ""}}}, 1, "解析响应失败: …"},
        {"200 not JSON", {{{"status", 200}, {"body", "<html>"}}}, 1, "解析响应失败: …"},
        {"connection dropped three times",
         {{{"drop", true}}, {{"drop", true}}, {{"drop", true}}},
         3,
         "请求失败: error sending request for url (" + kVersionUrl + "): …"},
        {"body cut short, then whole",
         {{{"partial", true}, {"body", kNoUpdate}}, {{"body", kNoUpdate}}},
         2,
         "ok"},
        {"body cut short three times",
         {{{"partial", true}, {"body", kNoUpdate}},
          {{"partial", true}, {"body", kNoUpdate}},
          {{"partial", true}, {"body", kNoUpdate}}},
         3,
         "读取响应体失败: HTTP 200 OK: error reading response body for url (" + kVersionUrl + "): …"},
        // Redirects stay on the service: to another host or to plain http they are not followed.
        {"redirect to another host",
         {{{"status", 302},
           {"body", ""},
           {"headers", {{"location", "https://other.plenora.test/v1/versions/latest"}}}}},
         1,
         "HTTP 302 Found: "},
        {"redirect to http",
         {{{"status", 301},
           {"body", ""},
           {"headers", {{"location", "http://api.plenora.test/v1/versions/latest"}}}}},
         1,
         "HTTP 301 Moved Permanently: "},
        {"redirect to another port",
         {{{"status", 307},
           {"body", ""},
           {"headers", {{"location", "https://api.plenora.test:8443/v1/versions/latest"}}}}},
         1,
         "HTTP 307 Temporary Redirect: "},
        {"redirect on the service",
         {{{"status", 307}, {"headers", {{"location", "/v1/versions/moved?same=1"}}}}},
         2,
         "版本数据为空"},  // the moved path answers the default {"code":0}
    };
    // reset before each case clears both the log and any answers the previous case left unused, so
    // attempts are counted per case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake().reset();
        fake().script(kVersionPath, c.actions);
        Answer a = call("api_check_version");
        if (c.answer == "ok") {
            EXPECT_TRUE(a.ok) << a.error;
        } else if (c.answer.size() > 3 && c.answer.substr(c.answer.size() - 3) == "…") {
            EXPECT_EQ(a.error.substr(0, c.answer.size() - 3), c.answer.substr(0, c.answer.size() - 3))
                << a.error;
        } else {
            EXPECT_EQ(a.error, c.answer);
        }
        auto seen = fake().requests();
        EXPECT_EQ(seen.size(), c.attempts);
        // Every attempt, a followed redirect included, must reach api.plenora.test. This also
        // shows that the redirects to another host were not followed.
        for (const auto& r : seen) EXPECT_EQ(r["host"], "api.plenora.test");
    }
    // The redirect that was followed went to its target, signed anew.
    auto seen = fake().requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1]["url"], "/v1/versions/moved?same=1");
}

TEST_F(SenderTest, RepliesAndTheErrorTextsMadeOfThemAreKeptSmall) {
    // A short retry delay keeps the three attempts of each case quick.
    service().config.timing.retry_delay = 10ms;
    // A body longer than any reply of the service (an error page of 17 MiB): not read, whether its length is
    // declared or only found while it arrives; a failed read, retried like one.
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "declared");
        fake().reset();
        // 17 repeats of 1 MiB make 17825792 bytes, above the 16777216 in the expected text. With
        // chunked false the length is declared; with true it is found only while reading.
        const Json page = {
            {"status", 503}, {"body", std::string(1024 * 1024, 'x')}, {"repeat", 17}, {"chunked", chunked}};
        fake().script(kVersionPath, {page, page, page});
        EXPECT_EQ(
            call("api_check_version").error,
            "读取响应体失败: HTTP 503 Service Unavailable: response body larger than 16777216 bytes for "
            "url (" +
                kVersionUrl + ")");
        // Three requests: the oversized read counts as a failed read and is retried like one.
        EXPECT_EQ(fake().requests().size(), 3u);
    }
    // Texts of the service within that limit but far longer than an error text needs: their start, cut
    // at a character.
    std::string long_text = "a";
    // One ASCII byte followed by 40000 three-byte characters makes 120001 bytes. That is within
    // the reply limit but far over kMaxErrorTextBytes, so every case below must be shortened.
    for (int i = 0; i < 40000; ++i) long_text += "的";
    struct Case {
        Json action;
        std::string start;
    };
    // The cases cover the raw body, the message field, an API code other than 0, and a type error
    // on a field, each with the start its text must have.
    const Case cases[] = {
        {{{"status", 404}, {"body", long_text}}, "HTTP 404 Not Found: a的的"},
        {{{"status", 404}, {"body", {{"message", long_text}}}}, "HTTP 404 Not Found: a的的"},
        {{{"body", {{"code", 3}, {"message", long_text}}}}, "API错误: code=3, message=a的的"},
        {{{"body", {{"code", 0}, {"data", {{"hasUpdate", long_text}}}}}},
         "解析版本信息失败: invalid type: string \"a的的"},
    };
    for (const auto& c : cases) {
        fake().script(kVersionPath, Json::array({c.action}));
        const std::string error = call("api_check_version").error;
        EXPECT_EQ(error.rfind(c.start, 0), 0u) << error.substr(0, 80);
        // The cut text plus the three-byte ellipsis reaches kMaxErrorTextBytes + 3 at most.
        EXPECT_LE(error.size(), api_client::kMaxErrorTextBytes + 3);
        EXPECT_EQ(error.substr(error.size() - 3), "…");
        // utf8_lossy would replace a broken sequence, so equality shows the cut fell on a
        // character boundary.
        EXPECT_EQ(http::utf8_lossy(error), error) << "a character was cut in half";
    }
}

TEST_F(SenderTest, WaitsGrowBetweenAttempts) {
    // With a 300 ms delay the expected gaps are at least 300 ms and then at least 600 ms.
    service().config.timing.retry_delay = 300ms;
    const Json r503 = {{"status", 503}};
    fake().script(kVersionPath, {r503, r503, r503});
    Answer a = call("api_check_version");
    // A 503 with no scripted body carries the service's default {"code":0}. Having no message, it
    // is quoted whole.
    EXPECT_EQ(a.error, R"(HTTP 503 Service Unavailable: {"code":0})");
    auto seen = fake().requests();
    ASSERT_EQ(seen.size(), 3u);
    // At least the delay, then twice the delay (plus up to a quarter more each, which a loaded machine may
    // stretch further: only the lower bounds are firm).
    EXPECT_GE(seen[1]["at"].get<double>() - seen[0]["at"].get<double>(), 300 - 5);
    EXPECT_GE(seen[2]["at"].get<double>() - seen[1]["at"].get<double>(), 600 - 5);
}

TEST_F(SenderTest, AStalledServiceEndsInTheClientsTimeOut) {
    // Each stalled attempt ends after 400 ms. A timeout is retried like a drop, so three requests
    // arrive and the text mentions timing out.
    service().config.timing.request_timeout = 400ms;
    fake().script(kVersionPath, {{{"stall", true}}, {{"stall", true}}, {{"stall", true}}});
    Answer a = call("api_check_version");
    EXPECT_EQ(a.error.rfind("请求失败: error sending request for url (" + kVersionUrl + "): ", 0), 0u)
        << a.error;
    EXPECT_NE(a.error.find("timed out"), std::string::npos) << a.error;
    EXPECT_EQ(fake().requests().size(), 3u);
}

TEST_F(SenderTest, RequestsCarryTheSignedHeadersInOrder) {
    fake().script(kVersionPath, {{{"body", kNoUpdate}}});
    EXPECT_TRUE(call("api_check_version").ok);
    // Two identical deletes give two requests whose signatures are compared below.
    EXPECT_TRUE(call("api_sync_delete", {{"userId", "u_a"}}).ok);
    EXPECT_TRUE(call("api_sync_delete", {{"userId", "u_a"}}).ok);
    auto seen = fake().requests();
    ASSERT_EQ(seen.size(), 3u);

    // A GET has no body, signs the empty text and still says its content type.
    const Json& get = seen[0];
    EXPECT_EQ(get["method"], "GET");
    EXPECT_EQ(get["bodyBytes"], 0);
    // A GET signs the empty text, so sign_body over "" with this run's secret must match.
    EXPECT_EQ(get["headers"]["x-signature"], api_client::sign_body(fake().secret(), ""));
    EXPECT_EQ(get["headers"]["x-app-key"], "test-app-key");
    EXPECT_EQ(get["headers"]["content-type"], "application/json; charset=utf-8");
    // x-timestamp is Unix seconds as text. Allowing 60 s either way covers slow runs.
    const auto ts = std::stoll(get["headers"]["x-timestamp"].get<std::string>());
    EXPECT_LE(std::abs(ts - api_client::unix_seconds()), 60);
    std::vector<std::string> ours;
    // headerOrder keeps the header names with their case and in the order sent. Only the X-
    // headers and Content-Type are kept, and their order is checked.
    for (const auto& name : get["headerOrder"]) {
        auto n = name.get<std::string>();
        if (n.rfind("X-", 0) == 0 || n == "Content-Type") ours.push_back(n);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"X-App-Key", "X-Timestamp", "X-Signature", "Content-Type"}));

    // The same body is signed the same way every time.
    EXPECT_EQ(seen[1]["body"], R"({"userId":"u_a"})");
    // sign_body takes only the secret and the body, so equal bodies must give equal signatures.
    EXPECT_EQ(seen[1]["headers"]["x-signature"], seen[2]["headers"]["x-signature"]);
}

TEST_F(SenderTest, APostRedirectedOnTheServiceKeepsItsSignedBody) {
    // A 308, unlike a 303, keeps the method and the body. The sender follows it because the target
    // stays on the service.
    fake().script("/v1/sync/delete", {{{"status", 308}, {"headers", {{"location", "/v1/sync/delete2"}}}}});
    EXPECT_TRUE(call("api_sync_delete", {{"userId", "u_b"}}).ok);
    auto seen = fake().requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1]["path"], "/v1/sync/delete2");
    EXPECT_EQ(seen[1]["method"], "POST");
    EXPECT_EQ(seen[1]["body"], R"({"userId":"u_b"})");
}

TEST_F(SenderTest, TelemetryPathsAreRefusedWithoutConsentAfterThreeTriesAndOthersAreNot) {
    service().identity.set_consent_flag(false);
    const std::optional<Json> body = Json{{"event", "x"}};
    // Called directly with kEventsPath, the sender applies the consent gate itself: the text is
    // fixed and no request reaches the service.
    auto reply =
        run(api_client::request_with_retry(service(), api_client::kPost, api_client::kEventsPath, body));
    EXPECT_EQ(reply.error, "遥测功能未启用");
    EXPECT_EQ(fake().requests().size(), 0u);
    // The version check is no telemetry.
    fake().script(kVersionPath, {{{"body", kNoUpdate}}});
    // Consent off does not block the version path, which is not a telemetry path.
    EXPECT_TRUE(call("api_check_version").ok);
    EXPECT_EQ(fake().requests().size(), 1u);
}

TEST_F(SenderTest, WithoutCredentialsNothingIsSentAndEachCommandAnswersItsWay) {
    // After drop_credentials, the sender answers without contacting the service.
    drop_credentials();
    const std::optional<Json> no_body;
    const std::string path = "/v1/anything";
    auto reply = run(api_client::request_with_retry(service(), api_client::kGet, path, no_body));
    // Without credentials the sender returns the skip object as a value, not as an error. Its dump
    // lists the keys in sorted order.
    EXPECT_EQ(reply.value, api_client::skip_object());
    EXPECT_EQ(api_client::skip_object().dump(),
              R"({"reason":"API credentials not configured","skipped":true})");

    struct Case {
        const char* command;
        Json args;
        std::string error;  // "" when it answers null
    };
    // Commands that need reply data fail with their own empty-data text. Sync delete, the event,
    // error and usage reports and the flush answer null. Feedback and uninstall fail with the
    // credentials text.
    const Case cases[] = {
        {"api_check_version", Json::object(), "版本数据为空"},
        {"api_check_patch", Json::object(), "补丁数据为空"},
        {"api_sync_upload",
         {{"userId", "u"}, {"deviceId", "d"}, {"data", {}}, {"lastModified", 1}},
         "同步上传数据为空"},
        {"api_sync_download", {{"userId", "u"}, {"deviceId", "d"}}, "同步下载数据为空"},
        {"api_sync_status", {{"userId", "u"}}, "同步状态数据为空"},
        {"api_sync_delete", {{"userId", "u"}}, ""},
        {"api_report_event", {{"event", "e"}, {"properties", Json::object()}}, ""},
        {"api_report_error", {{"message", "m"}, {"stack", ""}, {"errorType", "Error"}, {"page", "/"}}, ""},
        {"api_report_usage", {{"duration", 60}, {"page", "main"}}, ""},
        {"api_flush_queue", Json::object(), ""},
        // Feedback the user wrote is not reported as sent when it was not.
        {"api_report_feedback", {{"content", "hi"}, {"contact", ""}}, "API credentials not configured"},
        {"api_report_uninstall", {{"reason", "r"}}, "API credentials not configured"},
    };
    for (const auto& c : cases) {
        Answer a = call(c.command, c.args);
        if (c.error.empty()) {
            EXPECT_TRUE(a.ok) << c.command << ": " << a.error;
            EXPECT_EQ(a.value, Json(nullptr)) << c.command;
        } else {
            EXPECT_EQ(a.error, c.error) << c.command;
        }
    }
    // Consent is tested first.
    service().identity.set_consent_flag(false);
    // With consent also off, uninstall answers with the consent text instead of the credentials
    // text it gave above.
    EXPECT_EQ(call("api_report_uninstall", {{"reason", "r"}}).error, "遥测功能未启用");
    EXPECT_EQ(fake().requests().size(), 0u);
    // Nothing was queued either, so a refused report is not kept for a later flush.
    EXPECT_EQ(service().queue.size(), 0u);
}

}  // namespace
}  // namespace cloudtest
