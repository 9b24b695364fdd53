#pragma once
// The page reaches the host only through named commands. invoke_handler finds the command in the table,
// reads its arguments, and answers either at once on the main thread (synchronous commands), from a
// task on the asynchronous runtime (asynchronous commands), or later from where a queued command handed
// its work (queued commands start on the main thread in the order of the page's calls). No exception
// crosses it: a command that throws is answered with the exception's text. A call made while the program
// starts itself again (Invocation::ending) starts only a queued command.
#include <span>

#include "host/command.h"
#include "host/host.h"
#include "shell/shell.h"

namespace app {

// The framework's command handler: false when the name is not a command (the framework then answers
// "Command {} not found").
bool invoke_handler(host::Host& host, shell::Invocation& inv);

// The same, over any table (tests use their own).
bool dispatch(std::span<const host::CommandRow> table, host::Host& host, shell::Invocation& inv);

}  // namespace app
