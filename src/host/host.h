#pragma once
// The Host: what every command and background task of the program shares, built once at start-up and
// reached from every Call (call.host). It never depends on a subsystem: each subsystem keeps its own
// state in a slot of the Host (host.state<T>()).
//
//   the app          host.app()            shell::App: windows, tray, monitors, exit; main thread only
//   the runtime      host.runtime()        spawn tasks, blocking work, timers
//   main-thread work co_await host.on_main([](shell::App& app) { return ...; })   from a task
//   folders          host.folders()        config / identity / data, determined once
//   settings files   host.config_files()   hotkey.json, zvn_auto_update.json
//                    host.identity_files() user_id, device_id, telemetry_consent
//   the log          host/log.h            host::log_warn("[tag] ..."): app.log
//   state            host.state<T>()       created on first use, owned by the Host, lives as long
//   quitting         host.app_quitting     set by the tray's quit and the run loop's exit; never reset
//
// HTTP clients: one per purpose, built on first use and kept for the life of the process, belong in a
// state slot of the cloud client (host.state<its clients>()), whose constructor may take the Host.
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/folders.h"
#include "host/settings_files.h"
#include "runtime/runtime.h"
#include "shell/main_thread.h"
#include "shell/shell.h"

namespace host {

// Thrown by Host::app() on a Host built without an application.
class NoApp : public std::logic_error {
public:
    NoApp() : std::logic_error("this command needs the application, and there is none") {}
};

class Host {
public:
    // The program's Host: the application, its runtime, and the folders.
    Host(shell::App& app, Folders folders);
    // A Host without an application (tests without a display; the uninstall-report mode): tasks run on
    // `runtime`, which must outlive the Host.
    Host(rt::Runtime& runtime, Folders folders);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool has_app() const { return app_ != nullptr; }
    shell::App& app() const;  // throws NoApp
    rt::Runtime& runtime() const { return runtime_; }

    const Folders& folders() const { return folders_; }
    const SettingsFiles& config_files() const { return config_files_; }
    const SettingsFiles& identity_files() const { return identity_files_; }

    // The state of type T, made on first use (T() or T(Host&)) and kept until the Host ends; the same
    // object for every caller. Any thread; T guards its own fields (locks, atomics).
    template <class T>
    T& state();

    // Runs fn(app) on the main thread and resumes the awaiting task on a worker with its result (or its
    // exception); the worker is not blocked meanwhile. From tasks only; throws NoApp without an app.
    // A lambda written in the co_await captures by reference (see shell/main_thread.h).
    template <class F>
    auto on_main(F&& fn) {
        return shell::call_on_main(app(), std::forward<F>(fn));
    }

    // Set when the program is leaving (the tray's quit, the run loop's final exit); never reset.
    std::atomic<bool> app_quitting{false};

private:
    using Slot = std::unique_ptr<void, void (*)(void*)>;

    shell::App* app_;
    rt::Runtime& runtime_;
    Folders folders_;
    SettingsFiles config_files_, identity_files_;
    std::recursive_mutex state_mutex_;  // a state's constructor may ask for another state
    std::unordered_map<std::type_index, void*> state_index_;
    std::vector<Slot> states_;  // in order of creation; ended in reverse
};

template <class T>
T& Host::state() {
    static_assert(std::is_same_v<T, std::remove_cvref_t<T>>, "state<T>() takes a plain type");
    std::lock_guard lock(state_mutex_);
    if (auto it = state_index_.find(typeid(T)); it != state_index_.end()) return *static_cast<T*>(it->second);
    T* made;
    if constexpr (std::is_constructible_v<T, Host&>) {
        made = new T(*this);
    } else {
        made = new T();
    }
    states_.emplace_back(made, [](void* p) { delete static_cast<T*>(p); });
    state_index_.emplace(typeid(T), made);
    return *made;
}

}  // namespace host
