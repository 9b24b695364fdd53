#pragma once
// The two WebDAV transfers of the page: one text file written with a single PUT (webdav_upload) or read
// with a single GET (webdav_download), with HTTP Basic authorisation, after the address check. Nothing
// else of WebDAV is used; the folder must exist on the server. The host keeps nothing of a transfer.
//
// A transfer connects only to the addresses the check vetted and requests the address the check parsed
// (serialised), never the raw text; a redirect is not followed and only a 2xx status is success. While
// it runs, the calling window hears "webdav:progress" events (see progress.h).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/command.h"
#include "host/host.h"
#include "http/client.h"
#include "webdav/address.h"

namespace webdav {

// The largest download accepted, by its announced length and by the bytes read: 100 MiB.
inline constexpr std::uint64_t kDownloadLimit = 104'857'600;

// "Basic " and the Base64 (RFC 4648, padded) of user, ":" and password, neither examined.
std::string basic_auth_header(std::string_view username, std::string_view password);

// The base address and the file name joined as texts: directly when the base ends with "/", else with
// one "/" between them.
std::string webdav_file_url(std::string_view base, std::string_view filename);

// What a request of a vetted address is sent to.
struct RequestTarget {
    std::string url;                  // the joined address, parsed and serialised (no fragment)
    std::vector<std::string> pinned;  // the vetted addresses as the client's pinned addresses
    std::string error;                // why the file name is refused (after the command's "not sent")
};
// The file name comes from the page: it must name one file of the vetted folder, the joined address
// being the folder's with one more path segment, and stay so however a server percent-decodes it (no
// separator, no dot-segment, no control character, nothing but UTF-8). Refused:
// "WebDAV 文件名无效，只能是所选文件夹中的一个文件名: {}" with the name (its first 256 bytes); the
// transfer answers it as a request not sent ("上传失败: {}", "下载失败: {}").
RequestTarget request_target(const VettedUrl& vetted, std::string_view filename);

// The WebDAV client (host.state<Transfers>()): built on first use and kept; https only, redirects not
// followed, a time-out for the whole exchange of each request.
class Transfers {
public:
    // The time-out of each request: connecting, sending and the whole response.
    static constexpr std::chrono::seconds kTimeout{30};

    http::Client& client();

private:
    std::mutex m_;
    std::unique_ptr<http::Client> client_;
};

rt::Task<host::CommandResult> webdav_upload(host::Call call);
rt::Task<host::CommandResult> webdav_download(host::Call call);

}  // namespace webdav
