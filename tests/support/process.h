#pragma once
// Child processes of the tests, started one way: an argument vector (no shell; argv[0] without a slash
// is looked up in PATH), this process's environment with changes, optionally a file as standard input
// and standard output captured. While a test waits for one, the GLib loop keeps running (support/pump.h),
// so the child may talk to us through the X server (selection requests, grabs, clicks).
//
// A child is ended (SIGTERM, after a while SIGKILL, then reaped; its own children are waited for too) when
// its object goes, and also when the test process dies without tearing down (a death test's child does):
// it gets SIGTERM then. It inherits
// no descriptor of ours beyond the three standard ones (gtest waits for a death test's pipe to close).
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/pump.h"

namespace support {

class Process {
public:
    struct Options {
        // "NAME=value" sets a variable, "NAME" removes it; the rest of our environment is passed on.
        std::vector<std::string> env = {};
        std::string stdin_file = {};  // empty: ours
        bool capture_output = false;
    };

    explicit Process(const std::vector<std::string>& argv) : Process(argv, Options{}) {}
    Process(const std::vector<std::string>& argv, Options options);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool running();
    // The exit code (128 + the signal for a child ended by one); none while it still runs at the limit.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = kPatience);
    // What it wrote to its standard output so far (capture_output).
    const std::string& output();
    // SIGTERM; SIGKILL when it has not ended a few seconds later.
    void stop();

private:
    void read_output(int wait_ms);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string out_;
    std::optional<int> status_;
};

struct Output {
    int code = -1;  // -1: could not start, or still running at the limit (then killed)
    std::string out;
};

// Runs a command to its end (at most `limit`), returning its exit code and standard output.
Output run(const std::vector<std::string>& argv, std::chrono::milliseconds limit = kPatience);

// The running (not zombie) child processes of `parent` whose name starts with `name` (the kernel keeps
// 15 characters of it: "WebKitWebProcess" is "WebKitWebProces").
std::vector<pid_t> children_named(pid_t parent, const std::string& name);

}  // namespace support
