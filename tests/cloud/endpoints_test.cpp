// Every endpoint's request as the service receives it (method, path, query, the exact body with its keys
// in ascending order), and what each command answers for the service's reply.
#include <gtest/gtest.h>

#include "api_client/sender.h"
#include "cloud_fixture.h"

namespace cloudtest {
namespace {

class EndpointsTest : public CloudTest {};

// The body as sent is compact with its keys ascending at every depth: it equals the sorted writing of
// its own value.
void expect_sorted_compact(const Json& request) {
    const std::string raw = request["body"].get<std::string>();
    EXPECT_EQ(raw, body_of(request).dump()) << "not compact with its keys in ascending order";
}

TEST_F(EndpointsTest, ReportsCarryTheirFieldsAndTheCommonOnes) {
    const auto user_id = service().identity.user_id();
    struct Case {
        const char* command;
        Json args;
        const char* path;
        Json fields;  // the report's own fields as sent
    };
    const Case cases[] = {
        {"api_report_event",
         {{"event", "app_ready"}, {"properties", {{"templateCount", 3}, {"b", {{"z", 1}, {"a", nullptr}}}}}},
         "/v1/analytics/events",
         {{"event", "app_ready"}, {"properties", {{"templateCount", 3}, {"b", {{"z", 1}, {"a", nullptr}}}}}}},
        {"api_report_error",
         {{"message", "x is undefined"},
          {"stack", "at f"},
          {"errorType", "TypeError"},
          {"page", "/index.html"}},
         "/v1/logs/error",
         {{"message", "x is undefined"}, {"stack", "at f"}, {"type", "TypeError"}, {"page", "/index.html"}}},
        {"api_report_feedback",
         {{"content", "  有个问题 "}, {"contact", ""}},
         "/v1/feedback",
         {{"content", "  有个问题 "}, {"contact", ""}}},
        {"api_report_usage",
         {{"duration", 1234567890123LL}, {"page", "settings"}},
         "/v1/usage",
         {{"duration", 1234567890123LL}, {"page", "settings"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fake().reset();
        Answer a = call(c.command, c.args);
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_EQ(a.value, Json(nullptr));
        auto seen = fake().requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0]["method"], "POST");
        EXPECT_EQ(seen[0]["url"], c.path);
        expect_sorted_compact(seen[0]);
        Json body = body_of(seen[0]);
        EXPECT_EQ(body["appVersion"], "1.4.0");
        EXPECT_EQ(body["platform"], "linux");
        EXPECT_EQ(body["os"], "linux");
        EXPECT_EQ(body["userId"], user_id);
        ASSERT_TRUE(body["timestamp"].is_number_integer());
        EXPECT_LE(std::abs(body["timestamp"].get<std::int64_t>() - api_client::unix_seconds()), 60);
        for (const char* common : {"appVersion", "platform", "os", "userId", "timestamp"}) body.erase(common);
        EXPECT_EQ(body, c.fields);
    }
    EXPECT_EQ(service().queue.size(), 0u);
}

TEST_F(EndpointsTest, WithoutConsentReportsAreQuietExceptFeedbackWhichIsNotSent) {
    service().identity.set_consent_flag(false);
    EXPECT_EQ(call("api_report_event", {{"event", "e"}, {"properties", Json::object()}}).value,
              Json(nullptr));
    EXPECT_EQ(call("api_report_usage", {{"duration", 60}, {"page", "main"}}).value, Json(nullptr));
    EXPECT_EQ(call("api_report_feedback", {{"content", "c"}, {"contact", "m"}}).error, "遥测功能未启用");
    EXPECT_EQ(fake().requests().size(), 0u);
    EXPECT_EQ(service().queue.size(), 0u);
}

TEST_F(EndpointsTest, AReportThatCannotBeSentFailsAndWaitsInTheQueueWithItsPath) {
    fake().script("/v1/feedback", {{{"drop", true}}, {{"drop", true}}, {{"drop", true}}});
    Answer a = call("api_report_feedback", {{"content", "c"}, {"contact", "m"}});
    EXPECT_EQ(a.error.rfind("请求失败: ", 0), 0u) << a.error;
    EXPECT_EQ(fake().requests().size(), 3u);
    auto queued = service().queue.snapshot();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].path, "/v1/feedback");
    EXPECT_EQ(queued[0].payload["content"], "c");
    EXPECT_TRUE(queued[0].payload.contains("userId"));
    // An envelope with a code is still delivered: nothing more is queued.
    fake().script("/v1/feedback", {{{"body", {{"code", 500}, {"message", "later"}}}}});
    EXPECT_TRUE(call("api_report_feedback", {{"content", "c2"}, {"contact", ""}}).ok);
    EXPECT_EQ(service().queue.size(), 1u);
}

TEST_F(EndpointsTest, UninstallReportIsOneAttemptJudgedByItsStatusOnly) {
    fake().script("/v1/uninstall", {{{"status", 500}, {"body", {{"message", "down"}}}}});
    Answer a = call("api_report_uninstall", {{"reason", "太慢"}});
    EXPECT_EQ(a.error,
              "卸载上报失败: HTTP status server error (500 Internal Server Error) for url "
              "(https://api.plenora.test/v1/uninstall)");
    auto seen = fake().requests();
    ASSERT_EQ(seen.size(), 1u);
    expect_sorted_compact(seen[0]);
    Json body = body_of(seen[0]);
    EXPECT_EQ(body["reason"], "太慢");
    EXPECT_EQ(body["platform"], "linux");

    for (int status : {204, 200, 302}) {
        fake().script("/v1/uninstall", {{{"status", status}, {"body", "not json"}}});
        Answer ok = call("api_report_uninstall", {{"reason", "r"}});
        EXPECT_TRUE(ok.ok) << status << ": " << ok.error;
    }
    fake().script("/v1/uninstall", {{{"drop", true}}});
    EXPECT_EQ(call("api_report_uninstall", {{"reason", "r"}}).error.rfind("请求失败: ", 0), 0u);
    EXPECT_EQ(fake().requests().size(), 5u);  // never retried
    EXPECT_EQ(service().queue.size(), 0u);    // never queued
}

TEST_F(EndpointsTest, VersionAndPatchChecksAskForThisPlatformsBuilds) {
    fake().script(
        "/v1/versions/latest",
        {{{"body", {{"code", 0}, {"data", {{"hasUpdate", true}, {"version", "1.5.0"}, {"size", 10}}}}}}});
    fake().script("/v1/patches/latest",
                  {{{"body", {{"code", 0}, {"data", {{"hasUpdate", false}, {"minVersion", "1.0.0"}}}}}}});
    Answer version = call("api_check_version");
    ASSERT_TRUE(version.ok) << version.error;
    // Every field, in the record's order (not sorted), as the page receives it.
    EXPECT_EQ(version.json_text, R"({"hasUpdate":true,"version":"1.5.0","url":"","size":10,)"
                                 R"("releaseNotes":"","forceUpdate":false})");
    Answer patch = call("api_check_patch");
    ASSERT_TRUE(patch.ok) << patch.error;
    EXPECT_EQ(patch.json_text, R"({"hasUpdate":false,"version":"","type":"","url":"","sha256":"",)"
                               R"("size":0,"releaseNotes":"","minVersion":"1.0.0","forceUpdate":false})");

    auto seen = fake().requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]["method"], "GET");
    EXPECT_EQ(seen[0]["url"], "/v1/versions/latest?version=1.4.0&platform=linux");
    EXPECT_EQ(seen[0]["bodyBytes"], 0);
    EXPECT_EQ(seen[1]["url"], "/v1/patches/latest?version=1.4.0&platform=linux");

    fake().script("/v1/versions/latest",
                  {{{"body", {{"code", 3}, {"message", "m"}, {"data", {{"hasUpdate", 1}}}}}}});
    EXPECT_EQ(call("api_check_version").error,
              "解析版本信息失败: invalid type: integer `1`, expected a boolean at "
              "`data.hasUpdate`");
}

TEST_F(EndpointsTest, SyncRequestsCarryThePagesValuesUnread) {
    const Json data = {{"templates", {{{"title", "标题"}, {"id", 1}}}}, {"settings", {{"opacity", 0.95}}}};
    fake().script(
        "/v1/sync/upload",
        {{{"body",
           {{"code", 0},
            {"data", {{"lastModified", 1700000000456LL}, {"syncedAt", "2024-01-01T00:00:00Z"}}}}}}});
    Answer up = call(
        "api_sync_upload",
        {{"userId", "u_alice"}, {"deviceId", "dev_1"}, {"data", data}, {"lastModified", 1700000000123LL}});
    ASSERT_TRUE(up.ok) << up.error;
    EXPECT_EQ(
        up.json_text,
        R"({"userId":"","syncedAt":"2024-01-01T00:00:00Z","deviceId":"","lastModified":1700000000456})");

    fake().script(
        "/v1/sync/download",
        {{{"body", {{"code", 0}, {"data", {{"hasData", true}, {"data", data}, {"userId", "u_张 三"}}}}}}});
    Answer down = call("api_sync_download", {{"userId", "u_张 三"}, {"deviceId", "dev/1-._~"}});
    ASSERT_TRUE(down.ok) << down.error;
    // The record's fields in its order; the payload inside as the service's value (keys sorted).
    EXPECT_EQ(down.json_text, R"({"userId":"u_张 三","data":{"settings":{"opacity":0.95},)"
                              R"("templates":[{"id":1,"title":"标题"}]},"lastSync":"","lastModified":0,)"
                              R"("hasData":true})");
    EXPECT_EQ(down.value["data"], data);

    fake().script("/v1/sync/status",
                  {{{"body", {{"code", 0}, {"data", {{"deviceCount", 2}, {"devices", {"a", "b"}}}}}}}});
    Answer status = call("api_sync_status", {{"userId", "u_a b"}});
    ASSERT_TRUE(status.ok) << status.error;
    EXPECT_EQ(status.json_text,
              R"({"userId":"","lastModified":0,"lastSync":"","deviceCount":2,"devices":["a","b"]})");

    Answer deleted = call("api_sync_delete", {{"userId", ""}});  // ids are not validated by the host
    EXPECT_TRUE(deleted.ok);
    EXPECT_EQ(deleted.value, Json(nullptr));
    fake().script("/v1/sync/delete", {{{"body", {{"code", 40401}, {"message", "没有数据"}}}}});
    EXPECT_EQ(call("api_sync_delete", {{"userId", "u"}}).error, "API错误: code=40401, message=没有数据");

    auto seen = fake().requests();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0]["url"], "/v1/sync/upload");
    EXPECT_EQ(seen[0]["body"].get<std::string>(),
              R"({"data":{"settings":{"opacity":0.95},"templates":[{"id":1,"title":"标题"}]},)"
              R"("deviceId":"dev_1","lastModified":1700000000123,"userId":"u_alice"})");
    EXPECT_EQ(seen[1]["method"], "GET");
    EXPECT_EQ(seen[1]["url"], "/v1/sync/download?userId=u_%E5%BC%A0%20%E4%B8%89&deviceId=dev%2F1-._~");
    EXPECT_EQ(seen[2]["url"], "/v1/sync/status?userId=u_a%20b");
    EXPECT_EQ(seen[3]["url"], "/v1/sync/delete");
    EXPECT_EQ(seen[3]["body"], R"({"userId":""})");
    EXPECT_EQ(service().queue.size(), 0u);  // sync requests are never queued
}

TEST_F(EndpointsTest, ArgumentsAreCheckedBeforeAnythingIsSent) {
    Answer a =
        call("api_sync_upload", {{"userId", "u"}, {"deviceId", "d"}, {"data", {}}, {"lastModified", 1.5}});
    EXPECT_EQ(
        a.error,
        "invalid args `lastModified` for command `api_sync_upload`: invalid type: floating point `1.5`, "
        "expected a signed 64-bit integer");
    Answer b = call("api_report_error", {{"message", "m"}, {"stack", "s"}, {"page", "p"}});
    EXPECT_EQ(
        b.error,
        "invalid args `errorType` for command `api_report_error`: command api_report_error missing required "
        "key errorType");
    EXPECT_EQ(fake().requests().size(), 0u);
}

}  // namespace
}  // namespace cloudtest
