// The small rules of the cloud client's wire and wording: signatures, query encoding, status texts, the
// service's message in an error body, which failures count as network failures, the wait between
// attempts, new ids, and bytes read as UTF-8.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "api_client/errors.h"
#include "api_client/identity.h"
#include "api_client/sender.h"
#include "api_client/signing.h"
#include "http/head.h"
#include "http/status.h"
#include "http/utf8.h"

namespace {

// The expected values are fixed digests, so this pins both the algorithm and the lower-case hex
// form.
TEST(CloudTexts, SignatureIsHmacSha256OfTheBodyInLowerCaseHex) {
    EXPECT_EQ(api_client::sign_body("key", "The quick brown fox jumps over the lazy dog"),
              "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
    // A GET signs the empty body.
    EXPECT_EQ(api_client::sign_body("key", ""),
              "5d5d139563c95b5967b9bd9a8c9b233a9dedb45072794cd232dc1b74832607d0");
    // An empty key gives an empty string, not the HMAC computed with an empty key.
    EXPECT_EQ(api_client::sign_body("", "anything"), "");
}

TEST(CloudTexts, PercentEncodingKeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(api_client::percent_encode("AZaz09-._~"), "AZaz09-._~");
    // Non-ASCII text is encoded byte by byte from its UTF-8 form in upper-case hex, so the one
    // character 张 becomes three escapes, and a space becomes %20, never +.
    EXPECT_EQ(api_client::percent_encode("u_张 三/?&=+%"), "u_%E5%BC%A0%20%E4%B8%89%2F%3F%26%3D%2B%25");
    EXPECT_EQ(api_client::percent_encode(""), "");
}

TEST(CloudTexts, StatusTextsAndDescriptions) {
    EXPECT_EQ(http::status_text(404), "404 Not Found");
    EXPECT_EQ(http::status_text(429), "429 Too Many Requests");
    EXPECT_EQ(http::status_text(503), "503 Service Unavailable");
    // A code with no known reason phrase still gets its number, followed by a placeholder in angle
    // brackets.
    EXPECT_EQ(http::status_text(599), "599 <unknown status code>");
    // The class word follows the code's range: 500 gives "server error" and 401 gives "client
    // error", each followed by the status text and the URL.
    EXPECT_EQ(http::status_error_description(500, "https://a.b/v1/uninstall"),
              "HTTP status server error (500 Internal Server Error) for url (https://a.b/v1/uninstall)");
    EXPECT_EQ(http::status_error_description(401, "https://a.b/x"),
              "HTTP status client error (401 Unauthorized) for url (https://a.b/x)");
}

TEST(CloudTexts, ResponseHeadsAreReadLineByLine) {
    struct Case {
        std::vector<std::string> lines;
        int status;                           // of the head that ended (0: none ended)
        std::optional<std::uint64_t> length;  // its declared length
    };
    // A Content-Length with a sign, trailing characters or a value too large for 64 bits gives no
    // length rather than a partial number, while spaces around the digits are trimmed, as "  7 "
    // shows.
    const Case cases[] = {
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: 12\r\n", "\r\n"}, 200, 12},
        {{"HTTP/2 404\r\n", "content-length:  7 \r\n", "\r\n"}, 404, 7},
        // An informational head is passed over; the final one counts.
        {{"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 201 Created\r\n", "\r\n"}, 201, std::nullopt},
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: +5\r\n", "\r\n"}, 200, std::nullopt},
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: 5x\r\n", "\r\n"}, 200, std::nullopt},
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: 99999999999999999999999\r\n", "\r\n"}, 200, std::nullopt},
        // A status that is not three digits is none.
        {{"HTTP/2 -02\r\n", "\r\n"}, 0, std::nullopt},
        {{"HTTP/1.1 20\r\n", "\r\n"}, 0, std::nullopt},
    };
    // The results come from the last feed that reports an ended head; a case where none is
    // reported keeps 0 and no length.
    for (const auto& c : cases) {
        http::HeadReader head;
        int ended = 0;
        std::optional<std::uint64_t> length;
        for (const auto& line : c.lines) {
            if (head.feed(line)) {
                ended = head.status();
                length = head.content_length();
            }
        }
        EXPECT_EQ(ended, c.status) << c.lines[0];
        EXPECT_EQ(length, c.length) << c.lines[0];
    }
    // Header names match without regard to case: the name is stored as sent in upper case and
    // found with a lower-case name, even before a blank line ends the head.
    http::HeadReader head;
    head.feed("HTTP/1.1 302 Found\r\n");
    head.feed("LOCATION: /v1/x\r\n");
    EXPECT_EQ(http::find_header(head.headers(), "location"), "/v1/x");
}

TEST(CloudTexts, ErrorBodiesAndApiErrors) {
    struct Case {
        const char* body;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {R"({"message":"no such user"})", "no such user"},
        {R"({"message":""})", std::nullopt},
        {R"({"message":5})", std::nullopt},
        {R"(["message"])", std::nullopt},
        {R"(not json)", std::nullopt},
        {R"()", std::nullopt},
    };
    // A message counts only when the body is a JSON object whose message is a non-empty string; an
    // empty string, a number, an array, text that is not JSON and an empty body all give nullopt.
    for (const auto& c : cases) EXPECT_EQ(api_client::error_message_from_body(c.body), c.message) << c.body;

    // An empty or absent message leaves only the code in the text; a non-empty one is appended
    // after a comma.
    EXPECT_EQ(api_client::api_error_text(40901, std::string()), "API错误: code=40901");
    EXPECT_EQ(api_client::api_error_text(40901, std::nullopt), "API错误: code=40901");
    EXPECT_EQ(api_client::api_error_text(-2, std::string("x")), "API错误: code=-2, message=x");

    // A network failure is recognised by a leading prefix: the request-failure and body-read
    // prefixes match even with nothing after the colon, but an HTTP status text, another message,
    // or the same prefix after a leading space do not.
    EXPECT_TRUE(api_client::is_network_error("请求失败: error sending request"));
    EXPECT_TRUE(api_client::is_network_error("请求失败:"));
    EXPECT_TRUE(api_client::is_network_error("读取响应体失败: HTTP 200 OK: lost"));
    EXPECT_FALSE(api_client::is_network_error("HTTP 503 Service Unavailable: "));
    EXPECT_FALSE(api_client::is_network_error("遥测功能未启用"));
    EXPECT_FALSE(api_client::is_network_error(" 请求失败: x"));
}

TEST(CloudTexts, WaitBeforeAnotherAttemptIsTheDelayPlusAQuarterAtMost) {
    // A fixed seed makes the 4000 draws the same on every run, so the check that both ends are
    // drawn cannot fail by chance.
    std::mt19937_64 rng(7);
    std::set<long long> seen;
    for (int i = 0; i < 4000; ++i) {
        // The wait is the delay plus a random extra of at most a quarter of it, ends included, so
        // for 1000 ms it lies between 1000 and 1250.
        auto w = api_client::backoff_wait(std::chrono::milliseconds(1000), rng).count();
        ASSERT_GE(w, 1000);
        ASSERT_LE(w, 1250);
        seen.insert(w);
    }
    EXPECT_TRUE(seen.count(1000) && seen.count(1250)) << "both ends can be drawn";
    EXPECT_EQ(api_client::backoff_wait(std::chrono::milliseconds(3), rng).count(), 3);  // 3 / 4 == 0
}

TEST(CloudTexts, NewIdsAreTheHexOfARandomVersion4Uuid) {
    const std::regex user("u_[0-9a-f]{32}"), device("dev_[0-9a-f]{32}");
    std::set<std::string> ids;
    for (int i = 0; i < 100; ++i) {
        auto id = api_client::new_id("u_");
        ASSERT_TRUE(std::regex_match(id, user)) << id;
        // Offsets count past the two-character "u_" prefix: hex digit 12 holds the UUID version
        // and digit 16 the variant, whose top bits allow only 8, 9, a or b.
        EXPECT_EQ(id[2 + 12], '4');                                          // the version
        EXPECT_NE(std::string("89ab").find(id[2 + 16]), std::string::npos);  // the variant
        ids.insert(id);
    }
    // A hundred distinct ids show that each call draws a fresh value.
    EXPECT_EQ(ids.size(), 100u);
    EXPECT_TRUE(std::regex_match(api_client::new_id("dev_"), device));
}

TEST(CloudTexts, BytesAreReadAsUtf8WithEachBadSequenceReplacedOnce) {
    // r is U+FFFD, the replacement character, in its three-byte UTF-8 form.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    // Replacement happens once per maximal subpart: C0 can never begin a valid sequence, so C0 AF
    // gives two replacements, while a truncated E5 BC is one subpart and gives one; a truncated
    // four-byte start before a valid emoji costs one replacement and the emoji survives.
    const Case cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}"},      // a byte-order mark is kept
        {"\xE5\xBC\xA0", "\xE5\xBC\xA0"},          // 张
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // 😀
        {"a\xFFz", "a" + r + "z"},                 // not a lead byte
        {"\xC0\xAF", r + r},                       // overlong: two maximal subparts
        {"\xE0\x80\xAF", r + r + r},               // overlong three-byte form
        {"\xED\xA0\x80", r + r + r},               // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},       // above U+10FFFF
        {"\xE5\xBC", r},                           // cut short at the end
        {"\xE5\xBCz", r + "z"},                    // cut short inside
        {"\xF0\x9F\x98"
         "\xF0\x9F\x98\x80",
         r + "\xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    // The case with an embedded NUL passes through unchanged, so the whole std::string length is
    // read and not just the text up to the first zero byte.
    for (const auto& c : cases) EXPECT_EQ(http::utf8_lossy(c.in), c.out);
}

}  // namespace
