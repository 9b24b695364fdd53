/*
 * Gathers the five WebDAV commands into one static table of name and handler rows, with a null
 * middle column in each; command_rows returns a span over it that lasts for the whole program.
 */
#include "webdav/commands.h"

#include "webdav/credential.h"
#include "webdav/transfer.h"

namespace webdav {
namespace {

constexpr host::CommandRow kRows[] = {
    {"webdav_upload", nullptr, webdav_upload},
    {"webdav_download", nullptr, webdav_download},
    {"save_webdav_password", nullptr, save_webdav_password},
    {"get_webdav_password", nullptr, get_webdav_password},
    {"delete_webdav_password", nullptr, delete_webdav_password},
};

}  // namespace

std::span<const host::CommandRow> command_rows() { return kRows; }

}  // namespace webdav
