#include "app/dispatcher.h"

#include <exception>

#include "app/commands.h"
#include "app/logger.h"

namespace app {
namespace {

void answer(const shell::Reply& reply, const CommandResult& result) {
    if (result.ok()) {
        reply.resolve(result.value());
    } else {
        reply.reject(result.error());
    }
}

rt::Task<void> run_async(AsyncCommand command, Call call, shell::Reply reply) {
    try {
        // Arguments are read inside the command, before its work starts; a failure answers the call.
        answer(reply, co_await command(std::move(call)));
    } catch (const ArgumentError& e) {
        reply.reject(e.what());
    } catch (const std::exception& e) {
        log_error(std::string("command task failed: ") + e.what());
        reply.reject(e.what());
    }
}

}  // namespace

bool dispatch(std::span<const CommandSpec> table, shell::App& app, shell::Invocation& inv) {
    for (const auto& spec : table) {
        if (spec.name != inv.command) continue;
        Call call{app, inv.command, inv.args, inv.window};
        if (spec.sync) {
            try {
                answer(inv.reply, spec.sync(call));
            } catch (const ArgumentError& e) {
                inv.reply.reject(e.what());
            } catch (const std::exception& e) {
                log_error(std::string("command failed: ") + e.what());
                inv.reply.reject(e.what());
            }
        } else {
            app.runtime().spawn(run_async(spec.async, std::move(call), inv.reply));
        }
        return true;
    }
    return false;
}

bool invoke_handler(shell::App& app, shell::Invocation& inv) { return dispatch(command_table(), app, inv); }

}  // namespace app
