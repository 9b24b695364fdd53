#pragma once
// The update subsystem's rows of the command table: the auto-update switch, the patch download and
// installation, and the automatic update on demand.
#include <span>

#include "host/command.h"

namespace update {

std::span<const host::CommandRow> command_rows();

}  // namespace update
