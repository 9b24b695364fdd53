#include "support/process.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/files.h"

extern char** environ;

namespace support {
namespace {

// How long a child may take to end after SIGTERM before it is killed.
constexpr auto kTermGrace = 5s;

bool names_variable(const char* entry, const std::string& change) {
    const std::string name = change.substr(0, change.find('='));
    return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// A process that runs (a zombie no longer does anything).
bool alive(pid_t pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, Options options) {
    if (argv.empty()) return;
    // Everything the child needs is prepared before the fork: after it only async-signal-safe calls.
    gchar* found = argv[0].find('/') == std::string::npos ? g_find_program_in_path(argv[0].c_str()) : nullptr;
    const std::string path = found ? found : argv[0];
    g_free(found);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (char** e = environ; *e; ++e) {
        bool changed = false;
        for (const auto& c : options.env) changed = changed || names_variable(*e, c);
        if (!changed) envp.push_back(*e);
    }
    for (const auto& c : options.env)
        if (c.find('=') != std::string::npos) envp.push_back(const_cast<char*>(c.c_str()));
    envp.push_back(nullptr);
    int stdin_fd = -1;
    if (!options.stdin_file.empty()) {
        stdin_fd = open(options.stdin_file.c_str(), O_RDONLY | O_CLOEXEC);
        if (stdin_fd < 0) return;
    }
    int out[2] = {-1, -1};
    if (options.capture_output && pipe2(out, O_CLOEXEC) != 0) {
        if (stdin_fd >= 0) close(stdin_fd);
        return;
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        if (stdin_fd >= 0 && dup2(stdin_fd, 0) < 0) _exit(127);
        if (out[1] >= 0 && dup2(out[1], 1) < 0) _exit(127);
        close_range(3, ~0U, 0);
        execve(path.c_str(), args.data(), envp.data());
        _exit(127);
    }
    if (stdin_fd >= 0) close(stdin_fd);
    if (out[1] >= 0) close(out[1]);
    out_fd_ = out[0];
    if (pid_ < 0 && out_fd_ >= 0) {
        close(out_fd_);
        out_fd_ = -1;
    }
}

Process::~Process() {
    stop();
    if (out_fd_ >= 0) close(out_fd_);
}

void Process::read_output(int wait_ms) {
    if (out_fd_ < 0) return;
    pollfd p{out_fd_, POLLIN, 0};
    while (poll(&p, 1, wait_ms) > 0) {
        char buf[4096];
        ssize_t n = read(out_fd_, buf, sizeof buf);
        if (n <= 0) {
            close(out_fd_);
            out_fd_ = -1;
            return;
        }
        out_.append(buf, static_cast<size_t>(n));
        wait_ms = 0;
    }
}

bool Process::running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = exit_code(status);
        return false;
    }
    return true;
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds limit) {
    // Its output is read meanwhile: a child blocked on a full pipe would never end.
    pump_until(
        [&] {
            read_output(0);
            return !running();
        },
        limit);
    if (status_) read_output(0);
    return status_;
}

const std::string& Process::output() {
    read_output(0);
    return out_;
}

void Process::stop() {
    if (!running()) return;
    // Its own children (WebKit's processes of the program) outlive it a moment and may still write into
    // folders the test removes next: they are waited for too.
    const auto helpers = children_named(pid_, "");
    kill(pid_, SIGTERM);
    // Without running the loop: what ends here may be a bus or a server whose end the loop would report
    // (a session bus that closes ends a process that still uses it).
    const auto deadline = std::chrono::steady_clock::now() + kTermGrace;
    while (running() && std::chrono::steady_clock::now() < deadline) g_usleep(2000);
    if (running()) {
        kill(pid_, SIGKILL);
        int status = 0;
        if (waitpid(pid_, &status, 0) == pid_) status_ = exit_code(status);
    }
    auto any_alive = [&] { return std::any_of(helpers.begin(), helpers.end(), alive); };
    while (any_alive() && std::chrono::steady_clock::now() < deadline + kTermGrace) g_usleep(2000);
}

Output run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    Process p(argv, {.capture_output = true});
    if (!p.started()) return {};
    auto code = p.wait_exit(limit);
    if (!code) {
        p.stop();
        return {-1, p.output()};
    }
    // The output may outlive the process a moment (a grandchild holding the pipe): take what is there.
    return {*code, p.output()};
}

std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = slurp(entry.path() / "stat");
        // "<pid> (<comm>) <state> <ppid> ..."; comm may hold blanks, so read from the last ')'.
        auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        const std::string comm = stat.substr(open + 1, close - open - 1);
        const char state = stat[close + 2];
        const long ppid = std::strtol(stat.c_str() + close + 4, nullptr, 10);
        if (ppid == parent && state != 'Z' && comm.starts_with(name.substr(0, 15)))
            out.push_back(static_cast<pid_t>(std::stol(pid)));
    }
    return out;
}

}  // namespace support
