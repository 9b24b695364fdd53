/*
 * Builds the Host, with or without an application, and ends its states newest first.
 */
#include "host/host.h"

#include "host/command.h"

namespace host {

Host::Host(shell::App& app, Folders folders) : Host(app.runtime(), std::move(folders)) { app_ = &app; }

Host::Host(rt::Runtime& runtime, Folders folders)
    : app_(nullptr),
      runtime_(runtime),
      folders_(std::move(folders)),
      config_files_(folders_.config),
      identity_files_(folders_.identity) {}

Host::~Host() {
    // Popping from the back ends each state before any state made earlier, which its constructor
    // may have used.
    std::lock_guard lock(state_mutex_);
    while (!states_.empty()) states_.pop_back();
}

shell::App& Host::app() const {
    if (!app_) throw NoApp();
    return *app_;
}

shell::App& Call::app() const { return host.app(); }

}  // namespace host
