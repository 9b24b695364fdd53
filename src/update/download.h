#pragma once
// Downloading a patch package: over HTTPS from the service's own host only, every redirect checked, at
// most 500 MiB, hashed (SHA-256) while it streams into a partial file of the private temporary folder,
// compared with the announced digest, and only then given its final name there. Nothing is installed here.
#include <string>

#include "host/command.h"
#include "host/host.h"
#include "runtime/runtime.h"
#include "shell/result.h"

namespace update {

// The host that packages come from: the cloud service's (empty when the program was built without one,
// and then every address is refused).
std::string allowed_patch_host(host::Host& host);

// The full path of the verified package, or the first error: the digest, the address and its suffix, the
// client, the request ("下载失败: {}"), the status ("下载失败，HTTP状态: {}"), the size ("补丁文件过大（{}
// 字节， 上限 {} 字节）", "补丁文件超过大小上限（{} 字节）"), the partial file ("创建文件失败: {}",
// "写入文件失败: {}"), the body ("读取数据失败: {}", "下载的补丁文件为空"), the digest ("SHA256校验失败: 期望
// {}, 实际 {}") and the final name ("保存补丁文件失败: {}"). No partial file is left after a failure, and a
// package of the same name from before is replaced only by a verified one.
rt::Task<shell::Result<std::string>> download_patch_impl(host::Host& host, std::string address,
                                                         std::string sha256);

// Command: `url`, `sha256` (the empty text when the record has none); the package's path.
rt::Task<host::CommandResult> download_patch(host::Call call);

}  // namespace update
