#include "app/dispatcher.h"

#include <exception>

#include "app/commands.h"
#include "host/log.h"

namespace app {
namespace {

// The answer to a command that threw something other than a standard exception (it has no text).
constexpr const char* kUnknownFailure = "command failed";

void answer(const shell::Reply& reply, const host::CommandResult& result) {
    if (result.ok() && result.json_text()) {
        reply.resolve(shell::JsonText{*result.json_text()});
    } else if (result.ok()) {
        reply.resolve(result.value());
    } else {
        reply.reject(result.error());
    }
}

// Runs a command's start on the main thread; what it throws answers the call.
template <class F>
void guarded(const shell::Reply& reply, F&& work) {
    try {
        work();
    } catch (const host::ArgumentError& e) {
        reply.reject(e.what());
    } catch (const std::exception& e) {
        host::log_error(std::string("command failed: ") + e.what());
        reply.reject(e.what());
    } catch (...) {
        host::log_error("command failed: " + std::string(kUnknownFailure));
        reply.reject(kUnknownFailure);
    }
}

rt::Task<void> run_async(host::AsyncCommand command, host::Call call, shell::Reply reply) {
    try {
        // Arguments are read inside the command, before its work starts; a failure answers the call.
        answer(reply, co_await command(std::move(call)));
    } catch (const host::ArgumentError& e) {
        reply.reject(e.what());
    } catch (const std::exception& e) {
        host::log_error(std::string("command task failed: ") + e.what());
        reply.reject(e.what());
    } catch (...) {
        host::log_error("command task failed: " + std::string(kUnknownFailure));
        reply.reject(kUnknownFailure);
    }
}

}  // namespace

bool dispatch(std::span<const host::CommandRow> table, host::Host& host, shell::Invocation& inv) {
    for (const auto& row : table) {
        if (row.name != inv.command) continue;
        // While the program starts itself again only the queued commands run (the page's storage: what
        // the page writes as it is left must reach the disk); any other is not started.
        if (inv.ending && !row.queued) return false;
        // The arguments are the command's now (a write of the page's storage may carry megabytes).
        host::Call call{host, inv.command, std::move(inv.args), inv.window};
        if (row.queued) {
            guarded(inv.reply, [&] {
                row.queued(std::move(call),
                           [reply = inv.reply](host::CommandResult result) { answer(reply, result); });
            });
        } else if (row.sync) {
            guarded(inv.reply, [&] { answer(inv.reply, row.sync(call)); });
        } else {
            host.runtime().spawn(run_async(row.async, std::move(call), inv.reply));
        }
        return true;
    }
    return false;
}

bool invoke_handler(host::Host& host, shell::Invocation& inv) { return dispatch(command_table(), host, inv); }

}  // namespace app
