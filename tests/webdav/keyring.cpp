#include "keyring.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/pump.h"

namespace davtest {
namespace {

namespace fs = std::filesystem;

bool owned(const std::string& address, const char* name) {
    auto r = support::run({"dbus-send", "--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus",
                           "/", "org.freedesktop.DBus.NameHasOwner", std::string("string:") + name});
    return r.code == 0 && r.out.find("boolean true") != std::string::npos;
}

}  // namespace

Keyring::Keyring() {
    const std::string dir = dir_.path();
    address_ = "unix:path=" + dir + "/bus";
    bus_ = std::make_unique<support::Process>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" PLENORA_TEST_BUS_CONFIG, "--nofork",
                                 "--nopidfile", "--address=" + address_},
        support::Process::Options{.capture_output = true});
    if (!support::pump_until([&] { return fs::exists(dir + "/bus") || !bus_->running(); }) ||
        !bus_->running())
        throw std::runtime_error("the private session bus did not start");

    for (const char* sub : {"data", "run", "home"}) fs::create_directory(dir + "/" + sub);
    fs::permissions(dir + "/run", fs::perms(0700));
    std::ofstream(dir + "/unlock") << "keyring password of the tests";
    daemon_ = std::make_unique<support::Process>(
        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
        support::Process::Options{
            .env = {"DBUS_SESSION_BUS_ADDRESS=" + address_, "XDG_DATA_HOME=" + dir + "/data",
                    "XDG_RUNTIME_DIR=" + dir + "/run", "HOME=" + dir + "/home"},
            .stdin_file = dir + "/unlock",
            .capture_output = true});
    if (!support::pump_until(
            [&] { return owned(address_, "org.freedesktop.secrets") || !daemon_->running(); }) ||
        !daemon_->running())
        throw std::runtime_error("the keyring did not start: " + daemon_->output());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

Keyring::~Keyring() {
    daemon_.reset();
    bus_.reset();
}

Keyring& keyring() {
    static Keyring k;
    return k;
}

}  // namespace davtest
