#pragma once
// The WebDAV backup's commands: the two transfers and the password in the credential store.
#include <span>

#include "host/command.h"

namespace webdav {

// This folder's rows of the command table.
std::span<const host::CommandRow> command_rows();

}  // namespace webdav
