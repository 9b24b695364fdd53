#include "webdav/transfer.h"

#include <openssl/evp.h>

#include <algorithm>
#include <optional>

#include "host/log.h"
#include "http/status.h"
#include "http/utf8.h"
#include "webdav/progress.h"

// GCC 12 inlines Asio's allocation of these two coroutine frames (::operator new through Asio's own
// allocator) and then takes the frame's class-specific operator delete, which frees through the same
// allocator, for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace webdav {
namespace {

constexpr const char* kJsonContentType = "application/json; charset=utf-8";

bool is_success(int status) { return status >= 200 && status <= 299; }

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// "host:port:address,..." with IPv6 addresses in brackets (libcurl's form of pinned addresses).
std::string pinned_entry(const std::string& host, std::uint16_t port,
                         const std::vector<IpAddress>& addresses) {
    std::string entry = host + ":" + std::to_string(port) + ":";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i) entry += ',';
        entry += addresses[i].v6 ? "[" + addresses[i].text() + "]" : addresses[i].text();
    }
    return entry;
}

// Whether one form of a file name could name something other than a file of the folder: a slash, or a
// backslash (which the parser and Windows servers read as one), a control character (the parser drops
// tabs and line breaks, and a NUL ends a name for some servers), bytes that are not UTF-8 (an overlong
// "%c0%ae" is a dot to some servers), or nothing but dots and blanks ("." and "..", and "... " which
// Windows trims to ".."), also before a ";" (a path parameter, which some servers drop).
bool leaves_folder(std::string_view form) {
    for (unsigned char c : form) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return true;
    }
    if (http::utf8_lossy(form) != form) return true;
    const std::string_view before_parameter = form.substr(0, form.find(';'));
    return before_parameter.find_first_not_of(". ") == std::string_view::npos;
}

// A name that stays one name of the folder however often a server percent-decodes it (each round makes
// it shorter until nothing is left to decode), with no blank at its ends (the parser would drop one).
bool is_plain_name(std::string_view name) {
    if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
    std::string form(name);
    for (;;) {
        if (leaves_folder(form)) return false;
        std::string decoded = url::percent_decode(form);
        if (decoded == form) return true;
        form = std::move(decoded);
    }
}

// Whether `file` is the vetted folder's address with one more path segment: the same scheme, host and
// port, no user information, query or fragment, and the folder's path (without its last empty segment,
// which the join fills) followed by exactly one non-empty segment.
bool one_file_of(const url::Url& folder, const url::Url& file) {
    if (file.scheme != folder.scheme || file.host != folder.host || file.port != folder.port ||
        file.has_credentials() || file.query || file.fragment || file.opaque_path || folder.opaque_path)
        return false;
    std::size_t folder_segments = folder.path.size();
    if (folder_segments > 0 && folder.path.back().empty()) --folder_segments;
    return file.path.size() == folder_segments + 1 && !file.path.back().empty() &&
           std::equal(folder.path.begin(), folder.path.begin() + folder_segments, file.path.begin());
}

// The arguments both transfers share, read in the order of their row (a missing or mistyped one fails
// in the dispatcher, naming the first such key).
struct Target {
    std::string url, username, password, filename;
};

Target read_target(const host::Call& call) {
    Target t;
    t.url = call.arg<std::string>("url");
    t.username = call.arg<std::string>("username");
    t.password = call.arg<std::string>("password");
    t.filename = call.arg<std::string>("filename");
    return t;
}

// A failure of the client: the command's text ends with the address; libcurl's words for the cause go
// to the log only.
host::CommandError client_failure(const char* what, const http::Error& error) {
    std::string text = what + error.without_cause();
    if (!error.cause.empty()) host::log_warn("[webdav] " + text + ": " + error.cause);
    return {std::move(text)};
}

// What both transfers do first: check the address (on the pool for blocking work: its name lookup
// blocks) and address the request to the vetted target with the authorisation. `error` is the command's
// failure text, when there is one.
struct Start {
    http::Request request;
    std::string error;
};

rt::Task<Start> start(const host::Call& call, const Target& t, const char* not_sent) {
    auto check = [&t] { return validate_webdav_url(t.url); };
    CheckResult checked = co_await call.host.runtime().blocking(check);
    Start s;
    if (!checked.vetted) {
        s.error = std::move(checked.error);
        co_return s;
    }
    RequestTarget target = request_target(*checked.vetted, t.filename);
    if (!target.error.empty()) {
        s.error = not_sent + target.error;
        co_return s;
    }
    s.request.url = std::move(target.url);
    s.request.pinned_addresses = std::move(target.pinned);
    s.request.headers = {{"Authorization", basic_auth_header(t.username, t.password)}};
    co_return s;
}

// Every status but 2xx fails, a redirect too (it is not followed).
std::optional<std::string> status_failure(const http::Response& response) {
    if (is_success(response.status)) return std::nullopt;
    return "服务器错误: " + http::status_error_description(response.status, response.url);
}

}  // namespace

std::string basic_auth_header(std::string_view username, std::string_view password) {
    std::string credentials;
    credentials.reserve(username.size() + 1 + password.size());
    credentials.append(username).append(":").append(password);
    std::string header = "Basic " + base64(credentials);
    OPENSSL_cleanse(credentials.data(), credentials.size());
    return header;
}

std::string webdav_file_url(std::string_view base, std::string_view filename) {
    std::string joined(base);
    if (!joined.ends_with('/')) joined += '/';
    joined.append(filename);
    return joined;
}

RequestTarget request_target(const VettedUrl& vetted, std::string_view filename) {
    RequestTarget target;
    const std::string joined = webdav_file_url(vetted.url.href(), filename);
    auto parsed = url::parse(joined);
    if (!is_plain_name(filename) || !parsed || !one_file_of(vetted.url, *parsed.url)) {
        target.error = "WebDAV 文件名无效，只能是所选文件夹中的一个文件名: " + http::utf8_clip(filename, 256);
        return target;
    }
    target.url = parsed.url->href(/*with_fragment=*/false);
    if (!vetted.addresses.empty())
        target.pinned.push_back(pinned_entry(vetted.url.host_text(), vetted.port, vetted.addresses));
    return target;
}

http::Client& Transfers::client() {
    std::lock_guard lock(m_);
    if (!client_) {
        http::ClientOptions options;
        options.timeout = kTimeout;
        options.https_only = true;  // and no redirect policy: a redirect is never followed
        client_ = std::make_unique<http::Client>(std::move(options));
    }
    return *client_;
}

rt::Task<host::CommandResult> webdav_upload(host::Call call) {
    const Target target = read_target(call);
    const std::string content = call.arg<std::string>("content");
    Start started = co_await start(call, target, "上传失败: ");
    if (!started.error.empty()) co_return host::CommandError{started.error};
    http::Request& request = started.request;
    request.method = "PUT";
    request.headers.push_back({"Content-Type", kJsonContentType});
    request.body = content;
    // The status is all that counts; the body of the answer is not read.
    request.on_head = [](const http::Head&) { return false; };
    ProgressEvents progress(call.host, call.window, "upload");
    request.on_progress = [&progress](const http::Progress& p) { progress.update(p.sent, p.send_total); };

    http::Outcome out = co_await call.host.state<Transfers>().client().send(request);
    if (!out.ok()) co_return client_failure("上传失败: ", out.error());
    if (auto failed = status_failure(out.response())) co_return host::CommandError{*failed};
    co_return host::Json(nullptr);
}

rt::Task<host::CommandResult> webdav_download(host::Call call) {
    const Target target = read_target(call);
    Start started = co_await start(call, target, "下载失败: ");
    if (!started.error.empty()) co_return host::CommandError{started.error};
    http::Request& request = started.request;  // a GET
    // Read on the client's thread; looked at here only once the request has ended.
    std::string body;
    std::optional<std::uint64_t> announced;
    bool over_limit = false;
    ProgressEvents progress(call.host, call.window, "download");
    request.on_head = [&](const http::Head& head) {
        if (!is_success(head.status)) return false;  // an error: its body is not wanted
        announced = head.content_length;
        if (announced && *announced > kDownloadLimit) return false;  // refused before any byte
        if (announced) body.reserve(static_cast<std::size_t>(*announced));
        return true;
    };
    request.on_chunk = [&](std::string_view chunk) {
        if (body.size() + chunk.size() > kDownloadLimit) {
            over_limit = true;
            std::string().swap(body);
            return false;
        }
        body.append(chunk);
        progress.update(body.size(), announced.value_or(0));
        return true;
    };

    http::Outcome out = co_await call.host.state<Transfers>().client().send(request);
    if (!out.ok()) co_return client_failure("下载失败: ", out.error());
    const http::Response& response = out.response();
    if (auto failed = status_failure(response)) co_return host::CommandError{*failed};
    if (response.content_length && *response.content_length > kDownloadLimit) {
        co_return host::CommandError{"下载内容过大（" + std::to_string(*response.content_length) +
                                     " 字节，上限 " + std::to_string(kDownloadLimit) + " 字节）"};
    }
    if (over_limit)
        co_return host::CommandError{"下载内容超过大小上限（" + std::to_string(kDownloadLimit) + " 字节）"};
    if (response.body_error) co_return client_failure("读取响应失败: ", *response.body_error);
    co_return host::Json(http::utf8_lossy(body));
}

}  // namespace webdav
