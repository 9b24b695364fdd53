#pragma once
// Helpers for integration tests of the web-view framework: a loopback HTTP server, and an application
// built on the fixture pages. Waiting and folders: support/pump.h, support/temp_dir.h.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "manifest/manifest.h"
#include "shell/shell.h"
#include "support/pump.h"
#include "support/temp_dir.h"

// Defined by the generated fixture_assets.cpp (tests/integration/fixture/, embedded at build time).
const shell::AssetTable& fixture_assets();

namespace harness {

// A tiny HTTP/1.0 server on 127.0.0.1 (its own thread). Serves `page` for "/page.html" and "ok" for
// every other path; records each request line's path.
class LoopbackServer {
public:
    explicit LoopbackServer(std::string page = {});
    ~LoopbackServer();
    int port() const { return port_; }
    std::vector<std::string> paths() const;

private:
    void serve();
    int fd_ = -1;
    int port_ = 0;
    std::string page_;
    mutable std::mutex m_;
    std::vector<std::string> paths_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The production policy itself (the manifest's), with "{ipc}" for the framework's IPC origin.
inline const std::string kFixtureCsp{manifest::kCsp};

// A context with one window "main" like the program's (280x540, min 260x400, undecorated, on top) showing
// `url`, granted what the program's manifest grants, with the program's icon set.
shell::Context fixture_context(std::string url);

// An application on the fixture context whose page reports through the fixture commands:
//   report {result}   stores result (see `report`)
//   echo {...}        answers its arguments
//   fast / slow       answer "fast" at once / "slow" from a runtime task 500 ms later
//   fail              fails with "失败: 原因"
//   note {n}          notes n (see `notes`)
//   text              answers one text of 3 MiB, the same every time
//   keep {...}        keeps its arguments
//   compare {text}    answers whether text, parsed as JSON, equals the arguments kept last
//   clock             answers the host's monotonic clock, in microseconds (CLOCK_MONOTONIC)
//   peak              answers {peak, resident}: the host's most resident memory since the last call and
//                     its resident memory now, in kB
//   quit {code}       asks the app to exit with code
struct FixtureApp {
    std::unique_ptr<shell::App> app;
    std::shared_ptr<shell::Json> report = std::make_shared<shell::Json>();
    std::shared_ptr<std::vector<shell::WindowEvent::Kind>> events =
        std::make_shared<std::vector<shell::WindowEvent::Kind>>();
    std::shared_ptr<std::vector<int>> notes = std::make_shared<std::vector<int>>();
    // Runs the loop until the page reported; returns the report (null on time-out).
    shell::Json wait_for_report(std::chrono::milliseconds limit = support::kPatience);
};

struct FixtureOptions {
    std::string data_dir;  // web view data; empty: a fresh one per app
    bool prevent_close = false;
};

// Builds the app (failing the calling test through the returned error).
shell::Result<FixtureApp> build_fixture_app(shell::Context ctx, FixtureOptions options = {});

// An application on the fixture pages whose page calls the program's own command table (with a Host of
// its own) besides "report". Its `app` is empty when it could not be built.
struct ProgramApp : FixtureApp {
    // Ends before the application; from then on the page's calls find no command.
    std::shared_ptr<host::Host> host;
};

struct ProgramOptions {
    std::string data_dir;  // web view data; empty: a fresh one per app
    std::string host_dir;  // the Host's folders (config/, identity/, data/); empty: beside the web view data
    bool global_shortcuts = false;  // the global-shortcut plug-in with the program's handler
    // The page's storage as the program keeps it: opened at the start, closed when the application ends
    // (also before a restart), after its pages were left.
    bool page_storage = false;
};

ProgramApp build_program_app(const std::string& url, ProgramOptions options = {});

}  // namespace harness
