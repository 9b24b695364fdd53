#include "update/download.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "api_client/versions.h"
#include "http/client.h"
#include "http/progress_steps.h"
#include "http/status.h"
#include "platform/folders.h"
#include "update/package.h"
#include "update/sha256.h"
#include "update/state.h"

namespace update {
namespace {

namespace fs = std::filesystem;

// Without a declared length, the page hears of the download once per this many bytes.
constexpr std::uint64_t kProgressStep = 1024 * 1024;

std::string os_error(int err) { return std::strerror(err); }

// One download's partial file, digest and count, fed on the HTTP client's thread.
class Transfer {
public:
    Transfer(fs::path part, mode_t mode, std::uint64_t cap, Updates& updates)
        : part_(std::move(part)), mode_(mode), cap_(cap), updates_(updates) {}
    ~Transfer() { discard(); }

    // Why the transfer stopped on our side; empty while it goes on.
    const std::string& failure() const { return failure_; }
    std::uint64_t count() const { return count_; }
    bool declared_too_large() const { return too_large_; }

    bool on_head(const http::Head& head) {
        if (head.status < 200 || head.status > 299) return false;
        if (head.content_length && *head.content_length > cap_) {
            too_large_ = true;
            return false;
        }
        total_ = head.content_length;
        // A file already at this name (an earlier run's, or one planted there) is unlinked, never opened:
        // it is neither truncated nor written through, and a link there is not followed.
        fd_ = platform::create_new_file(part_, mode_);
        if (fd_ < 0) return stop("创建文件失败: " + os_error(errno));
        created_ = true;
        return true;
    }

    bool on_chunk(std::string_view chunk) {
        count_ += chunk.size();
        if (count_ > cap_) return stop("补丁文件超过大小上限（" + std::to_string(cap_) + " 字节）");
        sha_.update(chunk);
        while (!chunk.empty()) {
            const ssize_t n = ::write(fd_, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return stop("写入文件失败: " + os_error(errno));
            chunk.remove_prefix(static_cast<std::size_t>(n));
        }
        report();
        return true;
    }

    // Closes the partial file; false with the failure set when the last writes did not reach it.
    bool close() {
        if (fd_ < 0) return true;
        const int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0) {
            failure_ = "写入文件失败: " + os_error(errno);
            return false;
        }
        return true;
    }
    // Closes and deletes the partial file (a failed deletion is ignored).
    void discard() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (created_) ::unlink(part_.c_str());
        created_ = false;
    }
    std::string digest() { return sha_.hex_digest(); }
    // The partial file has been renamed: there is nothing left to delete.
    void keep() { created_ = false; }

private:
    bool stop(std::string why) {
        failure_ = std::move(why);
        return false;
    }
    void report() {
        if (!steps_.next(count_, total_.value_or(0))) return;
        if (updates_.report_progress) updates_.report_progress(Progress{count_, total_});
    }

    fs::path part_;
    mode_t mode_;
    std::uint64_t cap_;
    Updates& updates_;
    int fd_ = -1;
    bool created_ = false;
    bool too_large_ = false;
    std::optional<std::uint64_t> total_;
    std::uint64_t count_ = 0;
    http::ProgressSteps steps_{kProgressStep};  // the first chunk is always reported
    Sha256 sha_;
    std::string failure_;
};

}  // namespace

std::string allowed_patch_host(host::Host& host) {
    url::ParseResult base = url::parse(api_client::service_base_url(host));
    return base && base.url->host ? base.url->host_text() : std::string();
}

rt::Task<shell::Result<std::string>> download_patch_impl(host::Host& host, std::string address_text,
                                                         std::string sha256) {
    Updates& updates = updates_of(host);
    const Settings settings = updates.settings;

    auto digest = normalize_sha256(sha256);
    if (!digest) co_return shell::fail(digest.error());
    const std::string allowed = allowed_patch_host(host);
    auto address = validate_patch_url(address_text, allowed);
    if (!address) co_return shell::fail(address.error());
    auto suffix = check_patch_extension(address.value());
    if (!suffix) co_return shell::fail(suffix.error());
    const std::string name = patch_file_name(digest.value(), suffix.value());

    std::unique_ptr<http::Client> client;
    try {
        client = std::make_unique<http::Client>(
            http::ClientOptions{settings.download_timeout, patch_redirect_policy(allowed), true});
    } catch (const std::exception& e) {
        co_return shell::fail(std::string("创建下载客户端失败: ") + e.what());
    }
    const std::optional<fs::path> folder = platform::private_temp_dir();
    if (!folder) co_return shell::fail("创建文件失败: there is no private temporary folder of this user");

    co_await updates.package_lock(name).lock();
    rt::AsyncLock::Held held(updates.package_lock(name));
    remove_stale_patches(*folder, settings.stale_age);

    const fs::path final_path = *folder / name;
    fs::path part_path = final_path;
    part_path += ".part";
    // An .exe is started as it is, so it must be executable (by this user only, like the folder).
    Transfer transfer(part_path, suffix.value() == ".exe" ? 0700 : 0600, settings.max_package_bytes, updates);

    http::Request request;
    request.url = address.value().href(false);
    request.on_head = [&transfer](const http::Head& head) { return transfer.on_head(head); };
    request.on_chunk = [&transfer](std::string_view chunk) { return transfer.on_chunk(chunk); };
    http::Outcome outcome = co_await client->send(request);

    if (!outcome.ok()) co_return shell::fail("下载失败: " + outcome.error().description);
    const http::Response& response = outcome.response();
    if (response.status < 200 || response.status > 299)
        co_return shell::fail("下载失败，HTTP状态: " + http::status_text(response.status));
    if (transfer.declared_too_large()) {
        co_return shell::fail("补丁文件过大（" + std::to_string(*response.content_length) + " 字节，上限 " +
                              std::to_string(settings.max_package_bytes) + " 字节）");
    }
    if (!transfer.failure().empty()) co_return shell::fail(transfer.failure());  // the Transfer deletes it
    if (response.body_error) co_return shell::fail("读取数据失败: " + response.body_error->description);
    if (!transfer.close()) co_return shell::fail(transfer.failure());
    if (transfer.count() == 0) co_return shell::fail("下载的补丁文件为空");
    const std::string actual = transfer.digest();
    if (actual != digest.value())
        co_return shell::fail("SHA256校验失败: 期望 " + digest.value() + ", 实际 " + actual);

    std::error_code ec;
    fs::remove(final_path, ec);  // a failure shows in the rename
    if (::rename(part_path.c_str(), final_path.c_str()) != 0)
        co_return shell::fail("保存补丁文件失败: " + os_error(errno));
    transfer.keep();

    const fs::path canonical = fs::canonical(final_path, ec);
    updates.remember_verified(ec ? final_path : canonical, digest.value());
    co_return final_path.string();
}

rt::Task<host::CommandResult> download_patch(host::Call call) {
    std::string address = call.arg<std::string>("url");
    std::string sha256 = call.arg<std::string>("sha256");
    auto path = co_await download_patch_impl(call.host, std::move(address), std::move(sha256));
    if (!path) co_return host::CommandError{path.error()};
    co_return host::Json(path.value());
}

}  // namespace update
