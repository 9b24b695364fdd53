#pragma once
// A command of the program's table called as the page calls it (the dispatcher reads the arguments), and
// its answer as the page hears it: a JSON value or an error text. For the test executables that link the
// program's libraries.
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "app/dispatcher.h"
#include "host/host.h"
#include "shell/reply.h"

namespace support {

struct PageAnswer {
    bool ok = false;
    shell::Json value;
    std::string error;
    // The value's JSON text as the page receives it, when the command answered with text (its keys then
    // in the command's order; `value` has them sorted).
    std::string json_text;
};

inline PageAnswer page_call(host::Host& host, const std::string& command, shell::Json args,
                            std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::promise<PageAnswer> answered;
    shell::Invocation inv{command, std::move(args), "main", shell::make_reply([&](shell::ReplyOutcome o) {
                              if (o.index() == 0) {
                                  answered.set_value({true, std::get<0>(o), {}, {}});
                              } else if (o.index() == 2) {
                                  const std::string& text = std::get<2>(o).text;
                                  answered.set_value({true, shell::Json::parse(text), {}, text});
                              } else {
                                  answered.set_value({false, {}, std::get<1>(o).message, {}});
                              }
                          })};
    if (!app::invoke_handler(host, inv)) throw std::runtime_error("no command " + command);
    auto f = answered.get_future();
    if (f.wait_for(limit) != std::future_status::ready)
        throw std::runtime_error(command + " was not answered");
    return f.get();
}

}  // namespace support
