// Runs the three credential commands once each on the session bus it is given and prints each answer (the
// value or the error text) as one JSON object: {"save": ..., "get": ..., "delete": ...}.
#include <iostream>

#include "runtime/runtime.h"
#include "support/page_call.h"
#include "support/temp_dir.h"

int main() {
    support::TempDir dir("probe");
    rt::Runtime runtime(1, 1);
    shell::Json out;
    {
        host::Host host(runtime, host::Folders::inside(dir.path()));
        auto answer = [&](const char* command, shell::Json args) {
            auto a = support::page_call(host, command, std::move(args));
            return a.ok ? a.value : shell::Json(a.error);
        };
        out["save"] = answer("save_webdav_password", {{"password", "p"}});
        out["get"] = answer("get_webdav_password", shell::Json::object());
        out["delete"] = answer("delete_webdav_password", shell::Json::object());
    }
    runtime.stop();
    std::cout << out.dump() << std::endl;
    return 0;
}
