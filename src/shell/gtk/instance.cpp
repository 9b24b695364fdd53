// The single instance through GApplication's uniqueness on the session bus, and a lock file (flock).
#include "shell/instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "runtime/log.h"
#include "shell/dirs.h"

namespace shell {
namespace {

// When the bus name was ours but the lock was not: the instance before us is ending (its name went
// first), or one runs in another session. How long to wait for the lock, and how often to look.
constexpr auto kLockWait = std::chrono::seconds(5);
constexpr auto kLockPoll = std::chrono::milliseconds(50);

// The lock: a file in the user's runtime folder, else the data folder itself. -1 when it cannot be had.
int open_lock(std::string_view identifier) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid()) {
        std::string path = std::string(runtime) + "/" + std::string(identifier) + ".lock";
        return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    auto data = data_dir_for(identifier);
    if (!data) return -1;
    g_mkdir_with_parents(data.value().c_str(), 0700);
    return ::open(data.value().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

class GInstance final : public Instance {
public:
    explicit GInstance(std::string_view identifier) : identifier_(identifier) {}
    ~GInstance() override { release(); }

    Role role() const override { return role_; }
    bool asked_first() const override { return asked_first_; }
    void on_activate(std::function<void()> fn) override { activate_ = std::move(fn); }

    void release() override {
        if (app_) {
            GDBusConnection* bus = g_application_get_dbus_connection(app_);
            if (bus) g_object_ref(bus);
            const bool owner = role_ == Role::First;
            g_object_unref(app_);
            app_ = nullptr;
            // Given up before this returns, so that the program started next finds the name free.
            if (bus && owner) {
                GVariant* r = g_dbus_connection_call_sync(
                    bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "ReleaseName", g_variant_new("(s)", identifier_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                    -1, nullptr, nullptr);
                if (r) g_variant_unref(r);
            }
            if (bus) g_object_unref(bus);
        }
        if (lock_ >= 0) ::close(lock_);
        lock_ = -1;
    }

    void claim() {
        bool on_bus = register_on_bus();
        if (role_ == Role::Other) return;
        lock_ = open_lock(identifier_);
        if (lock_ < 0) {
            rt::log(rt::LogLevel::Warn, "[instance] no lock file can be made; the session bus alone decides");
            return;
        }
        if (::flock(lock_, LOCK_EX | LOCK_NB) == 0) return;
        if (on_bus) {
            for (auto until = std::chrono::steady_clock::now() + kLockWait;
                 std::chrono::steady_clock::now() < until;) {
                std::this_thread::sleep_for(kLockPoll);
                if (::flock(lock_, LOCK_EX | LOCK_NB) == 0) return;
            }
        }
        role_ = Role::Other;
    }

private:
    // True when this process owns the name on a session bus. Sets Other (and asks the owner to show its
    // window) when another process owns it.
    bool register_on_bus() {
        if (!g_application_id_is_valid(identifier_.c_str())) return false;
        app_ = g_application_new(identifier_.c_str(), G_APPLICATION_DEFAULT_FLAGS);
        g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                             auto* me = static_cast<GInstance*>(self);
                             if (me->activate_) me->activate_();
                         }),
                         this);
        GError* error = nullptr;
        if (!g_application_register(app_, nullptr, &error)) {
            rt::log(rt::LogLevel::Warn, std::string("[instance] not on the session bus: ") +
                                            (error ? error->message : "unknown error"));
            g_clear_error(&error);
            g_clear_object(&app_);
            return false;
        }
        GDBusConnection* bus = g_application_get_dbus_connection(app_);
        if (g_application_get_is_remote(app_)) {
            role_ = Role::Other;
            g_application_activate(app_);
            if (bus) asked_first_ = g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            return true;
        }
        return bus != nullptr;
    }

    std::string identifier_;
    GApplication* app_ = nullptr;
    int lock_ = -1;
    Role role_ = Role::First;
    bool asked_first_ = false;
    std::function<void()> activate_;
};

}  // namespace

std::unique_ptr<Instance> Instance::claim(std::string_view identifier) {
    auto instance = std::make_unique<GInstance>(identifier);
    instance->claim();
    return instance;
}

}  // namespace shell
