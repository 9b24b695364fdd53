#pragma once
// One running instance of the program per user. The first start takes the application's name on the
// session bus and a lock file; a later start finds the name taken, asks the first instance to show its
// window, and ends. Where there is no session bus (or another one), the lock file alone decides, so two
// instances never share the user's data. Files: $XDG_RUNTIME_DIR/<identifier>.lock; without
// $XDG_RUNTIME_DIR the application's data folder itself is locked.
#include <functional>
#include <memory>
#include <string_view>

namespace shell {

class Instance {
public:
    enum class Role {
        First,  // this process is the instance: it runs the program
        Other,  // another instance runs: this process ends
    };

    // Claims the instance for `identifier` (a reverse-DNS name: com.zorvane.template). Main thread,
    // before the application is built.
    static std::unique_ptr<Instance> claim(std::string_view identifier);

    virtual ~Instance() = default;
    virtual Role role() const = 0;
    // Other only: whether the first instance was asked to show its window (false without a bus).
    virtual bool asked_first() const = 0;
    // First only: `fn` runs on the main thread each time a later start asks for the window.
    virtual void on_activate(std::function<void()> fn) = 0;
    // Gives the name and the lock up (before the program starts itself again). Idempotent.
    virtual void release() = 0;
};

}  // namespace shell
