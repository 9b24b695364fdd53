// The cloud service's replies as the commands read them: the envelope in object and array form, the five
// records with their required keys, defaults and JSON null rules, and what each command then answers
// (the record written with every key in field order, or the failure text).
#include "api_client/envelope.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "api_client/answer.h"
#include "api_client/json_text.h"

namespace {

using api_client::Json;
using api_client::Reply;

// Runs one command's path on a body: parse the text, judge the envelope and record with the
// command's reader, failure prefix and empty-data text, then write the record. Each stage's
// failure comes back as its text, so every case is a string comparison.
template <class T, class Read>
std::string answer(const std::string& body, Read read, const char* prefix,
                   std::optional<std::string_view> empty) {
    auto parsed = api_client::parse_json(body);
    // Parse failures are marked "not JSON: " so they cannot be mistaken for a judged failure; no
    // case here expects one.
    if (!parsed) return "not JSON: " + parsed.error();
    auto judged =
        api_client::judge_reply<T>(Reply{Reply::Kind::Value, parsed.value(), {}}, read, prefix, empty);
    // The error is the whole text the command answers: the prefix plus the reader's description
    // and path, the API error text, or the empty-data text.
    if (!judged) return judged.error();
    if constexpr (std::is_same_v<T, Json>) {
        return "null";  // the delete answers null whatever data holds
    } else {
        // write_record writes every field in declaration order, defaults included, which is why
        // each expected record lists all its keys even when the body gave one.
        return api_client::write_record(*judged.value());
    }
}

// Each command's way from a reply body to its answer.
const std::map<std::string, std::function<std::string(const std::string&)>> kCommands = {
    {"version",
     [](const std::string& b) {
         // The last argument is returned when the code is zero or absent but data is missing or
         // null, as with {} or {"code":0,"data":null}.
         return answer<api_client::VersionInfo>(b, api_client::read_version_response,
                                                "解析版本信息失败: ", "版本数据为空");
     }},
    {"patch",
     [](const std::string& b) {
         return answer<api_client::PatchInfo>(b, api_client::read_patch_response,
                                              "解析补丁信息失败: ", "补丁数据为空");
     }},
    {"upload",
     [](const std::string& b) {
         return answer<api_client::SyncUploadResult>(b, api_client::read_sync_upload_response,
                                                     "解析同步上传结果失败: ", "同步上传数据为空");
     }},
    {"download",
     [](const std::string& b) {
         return answer<api_client::SyncDownloadResult>(b, api_client::read_sync_download_response,
                                                       "解析同步下载结果失败: ", "同步下载数据为空");
     }},
    {"status",
     [](const std::string& b) {
         return answer<api_client::SyncStatusResult>(b, api_client::read_sync_status_response,
                                                     "解析同步状态失败: ", "同步状态数据为空");
     }},
    {"delete",
     [](const std::string& b) {
         // No empty-data text is passed, so missing data is no failure for the delete;
         // read_any_response accepts any data, and the helper answers null.
         return answer<Json>(b, api_client::read_any_response, "解析同步删除结果失败: ", std::nullopt);
     }},
};

// The version record when only hasUpdate false is given: every other field at its default of empty
// string, zero or false.
constexpr const char* kEmptyVersion =
    R"({"hasUpdate":false,"version":"","url":"","size":0,"releaseNotes":"","forceUpdate":false})";

// A nonzero code becomes the API error text only after the data, if present, reads cleanly; code
// may be absent and then counts as zero, but a null, string or fractional code is refused.
TEST(ServiceReplies, EnvelopeAndRecordsAsEachCommandAnswers) {
    // command selects the path from kCommands; answer is the exact text expected, either a written
    // record or a failure.
    struct Case {
        const char* command;
        const char* body;
        const char* answer;
    };
    // In array form the envelope is [code, data, message] with at most three elements. An array
    // record is read by position and must reach its last required field: version needs hasUpdate
    // first, upload needs lastModified fourth. Later fields take defaults, but more elements than
    // the record has fields are refused. Download and status read null as the default, so
    // ["u",null,"t",1] gives lastModified 0.
    const Case cases[] = {
        // Defaults fill what is absent; every key is written, in field order.
        {"version", R"({"code":0,"data":{"hasUpdate":false}})", kEmptyVersion},
        {"version", R"({"data":{"forceUpdate":true,"hasUpdate":true,"size":-3,"version":"1.5.0"}})",
         R"({"hasUpdate":true,"version":"1.5.0","url":"","size":-3,"releaseNotes":"","forceUpdate":true})"},
        {"patch", R"({"data":{"hasUpdate":true,"type":"full","minVersion":"1.0.0","sha256":"ab"}})",
         R"({"hasUpdate":true,"version":"","type":"full","url":"","sha256":"ab","size":0,"releaseNotes":"",)"
         R"("minVersion":"1.0.0","forceUpdate":false})"},
        // Required keys, and null where it is refused.
        {"version", R"({"code":0,"data":{"version":"1.5.0"}})",
         "解析版本信息失败: missing field `hasUpdate` at `data`"},
        {"version", R"({"code":0,"data":{"hasUpdate":true,"version":null}})",
         "解析版本信息失败: invalid type: null, expected a string at `data.version`"},
        {"patch", R"({"code":0,"data":{"hasUpdate":true,"forceUpdate":null}})",
         "解析补丁信息失败: invalid type: null, expected a boolean at `data.forceUpdate`"},
        {"upload", R"({"code":0,"data":{"userId":"u_1"}})",
         "解析同步上传结果失败: missing field `lastModified` at `data`"},
        {"upload", R"({"code":0,"data":{"lastModified":-5}})",
         R"({"userId":"","syncedAt":"","deviceId":"","lastModified":-5})"},
        {"upload", R"({"code":0,"data":{"lastModified":1.5}})",
         "解析同步上传结果失败: invalid type: floating point `1.5`, expected a signed 64-bit integer at "
         "`data.lastModified`"},
        {"upload", R"({"code":0,"data":{"lastModified":1e3}})",
         "解析同步上传结果失败: invalid type: floating point `1000.0`, expected a signed 64-bit integer at "
         "`data.lastModified`"},
        {"upload", R"({"code":0,"data":{"lastModified":1,"userId":null}})",
         "解析同步上传结果失败: invalid type: null, expected a string at `data.userId`"},
        // Null reads as the default in the download and status records.
        {"download", R"({"code":0,"data":{"userId":null,"data":null,"hasData":null}})",
         R"({"userId":"","data":null,"lastSync":"","lastModified":0,"hasData":false})"},
        {"download", R"({"data":{"data":{"z":1,"a":[true]},"hasData":true,"lastModified":1700000000000}})",
         R"({"userId":"","data":{"a":[true],"z":1},"lastSync":"","lastModified":1700000000000,"hasData":true})"},
        {"status", R"({"data":{"deviceCount":null,"devices":null,"lastSync":"t"}})",
         R"({"userId":"","lastModified":0,"lastSync":"t","deviceCount":0,"devices":[]})"},
        {"status", R"({"data":{"deviceCount":"3"}})",
         "解析同步状态失败: invalid type: string \"3\", expected a signed 32-bit integer at "
         "`data.deviceCount`"},
        {"status", R"({"data":{"deviceCount":3000000000}})",
         "解析同步状态失败: invalid value: integer `3000000000`, expected a signed 32-bit integer at "
         "`data.deviceCount`"},
        {"status", R"({"data":{"devices":[{"x":{"y":[1]}},null,"d"],"deviceCount":2}})",
         R"({"userId":"","lastModified":0,"lastSync":"","deviceCount":2,"devices":[{"x":{"y":[1]}},null,"d"]})"},
        // The envelope: code.
        {"version", R"({"code":null,"data":{"hasUpdate":false}})",
         "解析版本信息失败: invalid type: null, expected a signed 32-bit integer at `code`"},
        {"version", R"({})", "版本数据为空"},
        {"version", R"({"code":0,"data":null})", "版本数据为空"},
        {"patch", R"({"code":0})", "补丁数据为空"},
        {"version", R"({"code":3,"message":"维护中","data":{"hasUpdate":true}})",
         "API错误: code=3, message=维护中"},
        {"version", R"({"code":-7,"message":""})", "API错误: code=-7"},
        {"upload", R"({"code":40901,"message":null})", "API错误: code=40901"},
        // A refusal whose data is malformed fails on the data: the code never reaches the page.
        {"upload", R"({"code":40901,"data":{"userId":"u"}})",
         "解析同步上传结果失败: missing field `lastModified` at `data`"},
        {"version", R"({"code":"0"})",
         "解析版本信息失败: invalid type: string \"0\", expected a signed 32-bit integer at `code`"},
        {"version", R"({"code":0,"message":5})",
         "解析版本信息失败: invalid type: integer `5`, expected a string at `message`"},
        // A key given twice counts with its later value.
        {"version", R"({"code":3,"code":0,"data":{"hasUpdate":false}})", kEmptyVersion},
        // Unknown keys are skipped whatever they hold; so is the skip object of a build without credentials.
        {"version", R"({"extra":{"deep":[1,{"a":null}]},"data":{"hasUpdate":false,"more":[]},"code":0})",
         kEmptyVersion},
        {"version", R"({"reason":"API credentials not configured","skipped":true})", "版本数据为空"},
        {"delete", R"({"reason":"API credentials not configured","skipped":true})", "null"},
        // The array forms: by position, in field order; trailing fields take their defaults.
        {"version", R"([0,[true,"1.5.0"]])",
         R"({"hasUpdate":true,"version":"1.5.0","url":"","size":0,"releaseNotes":"","forceUpdate":false})"},
        {"version", R"([0,[true,"1.5.0"],"ok"])",
         R"({"hasUpdate":true,"version":"1.5.0","url":"","size":0,"releaseNotes":"","forceUpdate":false})"},
        {"version", R"([0,null,null,1])",
         "解析版本信息失败: invalid length 4, expected struct ApiResponse with 3 elements"},
        {"version", R"([0])", "版本数据为空"},
        {"version", R"([])", "版本数据为空"},
        {"version", R"([5,null,"busy"])", "API错误: code=5, message=busy"},
        {"version", R"([0,[]])",
         "解析版本信息失败: invalid length 0, expected struct VersionInfo with 6 elements at `data`"},
        {"version", R"([0,[false,"","",0,"",false,1]])",
         "解析版本信息失败: invalid length 7, expected struct VersionInfo with 6 elements at `data`"},
        {"upload", R"([0,["u","s","d"]])",
         "解析同步上传结果失败: invalid length 3, expected struct SyncUploadResult with 4 elements at "
         "`data`"},
        {"upload", R"([0,["u","s","d",9]])",
         R"({"userId":"u","syncedAt":"s","deviceId":"d","lastModified":9})"},
        {"download", R"([0,[]])",
         R"({"userId":"","data":null,"lastSync":"","lastModified":0,"hasData":false})"},
        {"status", R"([0,["u",null,"t",1]])",
         R"({"userId":"u","lastModified":0,"lastSync":"t","deviceCount":1,"devices":[]})"},
        // Shapes that are no envelope or no record.
        {"version", R"("ok")", "解析版本信息失败: invalid type: string \"ok\", expected struct ApiResponse"},
        {"version", R"(null)", "解析版本信息失败: invalid type: null, expected struct ApiResponse"},
        {"version", R"({"data":5})",
         "解析版本信息失败: invalid type: integer `5`, expected struct VersionInfo at `data`"},
        {"status", R"({"data":"x"})",
         "解析同步状态失败: invalid type: string \"x\", expected struct SyncStatusResult at `data`"},
        // The delete needs no data and drops what there is; a code still fails it.
        {"delete", R"({"code":0})", "null"},
        {"delete", R"({"code":0,"data":[1,2,{"any":"thing"}]})", "null"},
        {"delete", R"({"code":9,"message":"no"})", "API错误: code=9, message=no"},
        {"delete", R"({"code":1.5})",
         "解析同步删除结果失败: invalid type: floating point `1.5`, expected a signed 32-bit integer at "
         "`code`"},
    };
    // map::at throws std::out_of_range for a command missing from kCommands, so a misspelt command
    // fails the test by exception rather than by mismatch.
    for (const auto& c : cases) {
        EXPECT_EQ(kCommands.at(c.command)(c.body), c.answer) << c.command << " " << c.body;
    }
}

TEST(ServiceReplies, OutsideTextIsReadWithANestingLimit) {
    // A nesting exactly kMaxJsonDepth arrays deep parses; one more level is refused.
    std::string deep(api_client::kMaxJsonDepth, '[');
    deep += std::string(api_client::kMaxJsonDepth, ']');
    EXPECT_TRUE(api_client::parse_json(deep));
    auto deeper = api_client::parse_json("[" + deep + "]");
    ASSERT_FALSE(deeper);
    // The expected offset depends on the input length, which is built from kMaxJsonDepth, so
    // changing that constant means changing this text too.
    EXPECT_EQ(deeper.error(), "recursion limit exceeded at byte 129");
    // Brackets inside strings do not count.
    EXPECT_TRUE(api_client::parse_json("[\"" + std::string(1000, '[') + "\\\"\"]"));
    // Empty input is refused, and only the end-of-input phrase is checked, not the whole message.
    auto bad = api_client::parse_json("");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("unexpected end of input"), std::string::npos) << bad.error();
}

}  // namespace
