#pragma once
// The cloud client's rows of the command table: consent, identity reset, the reports, the queue flush, the
// version and patch checks and the four sync commands.
#include <span>

#include "host/command.h"

namespace api_client {

std::span<const host::CommandRow> command_rows();

}  // namespace api_client
