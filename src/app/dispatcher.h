#pragma once
// The page reaches the host only through named commands. invoke_handler finds the command, reads its
// arguments, and answers either at once on the main thread (synchronous commands) or from a task on
// the asynchronous runtime (asynchronous commands).
#include <span>
#include <string>
#include <string_view>

#include "app/args.h"
#include "runtime/runtime.h"
#include "shell/shell.h"

namespace app {

// A command's failure: one plain text, sent to the page as a JSON string.
struct CommandError {
    std::string message;
};

// A command's value (JSON null when it only changes something) or its CommandError.
class CommandResult {
public:
    CommandResult(Json value) : ok_(true), value_(std::move(value)) {}
    CommandResult(CommandError e) : ok_(false), error_(std::move(e.message)) {}
    bool ok() const { return ok_; }
    const Json& value() const { return value_; }
    const std::string& error() const { return error_; }

private:
    bool ok_;
    Json value_;
    std::string error_;
};

struct Call {
    shell::App& app;
    std::string command;
    Json args;
    std::string window;  // label of the calling window

    template <class T>
    T arg(std::string_view key) const {
        return read_arg<T>(command, args, key);
    }
};

using SyncCommand = CommandResult (*)(const Call&);
using AsyncCommand = rt::Task<CommandResult> (*)(Call);

struct CommandSpec {
    std::string_view name;
    SyncCommand sync = nullptr;    // exactly one of the two is set
    AsyncCommand async = nullptr;
};

// The command table, in the order in which names are compared.
std::span<const CommandSpec> command_table();

// The framework's command handler: false when the name is not a command (the framework then answers
// "Command {} not found").
bool invoke_handler(shell::App& app, shell::Invocation& inv);

// The same, over any table (tests use their own).
bool dispatch(std::span<const CommandSpec> table, shell::App& app, shell::Invocation& inv);

}  // namespace app
