#include "namespace.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "names.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace davtest {
namespace {

constexpr const char* kInsideVariable = "PLENORA_DAV_NAMESPACE";

// Listing the tests needs no network.
bool only_listing(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
    return false;
}

bool must(const std::vector<std::string>& argv) {
    auto r = support::run(argv);
    if (r.code == 0) return true;
    std::cerr << "namespace set-up: " << argv[0] << " failed (" << r.code << ")\n";
    return false;
}

bool bind_file(const std::string& text, const std::string& folder, const char* name, const char* over) {
    const std::string path = folder + "/" + name;
    std::ofstream(path) << text;
    if (::mount(path.c_str(), over, nullptr, MS_BIND, nullptr) == 0) return true;
    std::cerr << "namespace set-up: cannot bind " << path << " over " << over << ": " << std::strerror(errno)
              << "\n";
    return false;
}

bool set_up() {
    if (!must({"ip", "link", "set", "lo", "up"}) ||
        !must({"ip", "addr", "add", std::string(kServerAddress) + "/32", "dev", "lo"}))
        return false;
    static support::TempDir etc("dav-etc");
    std::string hosts;
    for (const auto& [address, name] : hosts_entries()) hosts += address + " " + name + "\n";
    return bind_file(hosts, etc.path(), "hosts", "/etc/hosts") &&
           bind_file("nameserver 127.0.0.1\noptions timeout:2 attempts:1\n", etc.path(), "resolv.conf",
                     "/etc/resolv.conf") &&
           bind_file("hosts: files dns\n", etc.path(), "nsswitch.conf", "/etc/nsswitch.conf");
}

}  // namespace

std::optional<int> run_in_namespace(int argc, char** argv) {
    if (std::getenv(kInsideVariable)) {
        if (!set_up()) return 1;
        return std::nullopt;
    }
    if (only_listing(argc, argv)) return std::nullopt;
    std::vector<std::string> cmd{"unshare", "--net", "--mount"};
    // Root may make the namespaces directly (and the server may then switch to its own user); anyone else
    // needs a user namespace in which it is root.
    if (::geteuid() != 0) cmd.insert(cmd.end(), {"--user", "--map-root-user"});
    cmd.push_back("--");
    cmd.push_back("/proc/self/exe");
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) cmd.back().assign(self, static_cast<std::size_t>(n));
    for (int i = 1; i < argc; ++i) cmd.emplace_back(argv[i]);
    support::Process inside(cmd, {.env = {std::string(kInsideVariable) + "=1"}});
    if (!inside.started()) {
        std::cerr << "cannot start unshare\n";
        return 1;
    }
    auto code = inside.wait_exit(std::chrono::hours(1));
    return code.value_or(1);
}

}  // namespace davtest
