#pragma once
// What a command of the page needs, and nothing else: the call it answers (its arguments, the calling
// window and the Host with the app behind it), its result or failure, and the row that names it in
// the command table. Each subsystem exports its rows (e.g. window::command_rows()); app/ joins them.
//
//   host::CommandResult set_window_opacity(const host::Call& call) {
//       double opacity = call.arg<double>("opacity");    // argument errors: the reader's fixed texts
//       if (bad) return host::CommandError{"..."};        // the page's call fails with this text
//       return host::Json(nullptr);                      // or a value
//   }
//   constexpr host::CommandRow kRows[] = {{"set_window_opacity", set_window_opacity}};
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/args.h"
#include "runtime/runtime.h"
#include "shell/shell.h"

namespace shell {
class App;
}

namespace host {

class Host;

// A command's failure: one plain text, sent to the page as a JSON string.
struct CommandError {
    std::string message;
};

// A command's value (JSON null when it only changes something) or its CommandError. A value may also be
// given as JSON text (a record whose keys keep their order), which goes to the page as it is.
class CommandResult {
public:
    CommandResult(Json value) : ok_(true), value_(std::move(value)) {}
    CommandResult(shell::JsonText value) : ok_(true), text_(std::move(value.text)) {}
    CommandResult(CommandError e) : ok_(false), error_(std::move(e.message)) {}
    bool ok() const { return ok_; }
    // The value; one given as text is read back (its keys then sorted).
    const Json& value() const {
        if (text_ && value_.is_null()) value_ = Json::parse(*text_);
        return value_;
    }
    // The JSON text the value was given as, if it was.
    const std::optional<std::string>& json_text() const { return text_; }
    const std::string& error() const { return error_; }

private:
    bool ok_;
    mutable Json value_;
    std::optional<std::string> text_;
    std::string error_;
};

// One call of the page. An asynchronous command gets its own copy; the Host outlives every call.
struct Call {
    Host& host;
    std::string command;
    Json args;           // a JSON object
    std::string window;  // label of the calling window

    // Reads an argument; a missing or mistyped one throws ArgumentError, which the dispatcher answers
    // with the reader's text before any work is done.
    template <class T>
    T arg(std::string_view key) const {
        return read_arg<T>(command, args, key);
    }
    // The application (host.app()); throws NoApp where the Host has none (tests without a display).
    shell::App& app() const;
};

// Synchronous commands run on the main thread; asynchronous ones as a task on the runtime's workers.
using SyncCommand = CommandResult (*)(const Call&);
using AsyncCommand = rt::Task<CommandResult> (*)(Call);
// A queued command starts on the main thread in the order the page's calls arrive, hands its work on
// (a writer thread, a queue) and returns at once; `answer` is called once, later, from any thread. For
// work that must keep the page's order without making the page or the main thread wait.
using Answer = std::function<void(CommandResult)>;
using QueuedCommand = void (*)(Call call, Answer answer);

// A row of the command table: the name the page calls, and the command.
struct CommandRow {
    std::string_view name;
    SyncCommand sync = nullptr;  // exactly one of the three is set
    AsyncCommand async = nullptr;
    QueuedCommand queued = nullptr;
};

}  // namespace host
