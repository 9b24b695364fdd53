#pragma once
// A real Secret Service for the tests: gnome-keyring-daemon (secrets only) on a private D-Bus session bus
// of this test process, its login keyring made and unlocked when it starts, so that nothing ever prompts.
// The bus becomes this process's session bus (DBUS_SESSION_BUS_ADDRESS) before anything connects to one.
// Started on first use; ended when the test process ends.
#include <memory>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace davtest {

class Keyring {
public:
    Keyring();
    ~Keyring();
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;

    const std::string& bus_address() const { return address_; }

private:
    support::TempDir dir_{"keyring"};
    std::string address_;
    std::unique_ptr<support::Process> bus_, daemon_;
};

Keyring& keyring();

}  // namespace davtest
