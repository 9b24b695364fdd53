/*
 * Fills in the two outward hooks of Updates and guards both maps with one mutex, so work on any
 * thread can record verified packages and share per-name locks.
 */
#include "update/state.h"

#include "shell/shell.h"

namespace update {
namespace {

constexpr const char* kProgressEvent = "patch:progress";

}  // namespace

Updates::Updates(host::Host& host) {
    // The quitting flag is set before the exit is posted; without an app only the flag changes.
    // Both hooks keep a reference to host.
    request_exit = [&host] {
        host.app_quitting.store(true);
        if (host.has_app()) host.app().post([](shell::App& app) { app.exit(0); });
    };
    report_progress = [&host](const Progress& p) {
        if (!host.has_app()) return;
        shell::Json payload{{"received", p.received},
                            {"total", p.total ? shell::Json(*p.total) : shell::Json()}};
        host.app().post(
            [payload = std::move(payload)](shell::App& app) { app.emit(kProgressEvent, payload); });
    };
}

void Updates::remember_verified(const std::filesystem::path& canonical, const std::string& sha256) {
    std::lock_guard lock(m_);
    // A later verification of the same path replaces the stored digest.
    verified_[canonical] = sha256;
}

std::optional<std::string> Updates::verified_digest(const std::filesystem::path& canonical) const {
    std::lock_guard lock(m_);
    auto it = verified_.find(canonical);
    if (it == verified_.end()) return std::nullopt;
    return it->second;
}

rt::AsyncLock& Updates::package_lock(const std::string& file_name) {
    std::lock_guard lock(m_);
    // Created on first use and never erased here. The unique_ptr keeps the lock's address fixed,
    // so the reference stays usable after m_ is released.
    auto& slot = locks_[file_name];
    if (!slot) slot = std::make_unique<rt::AsyncLock>();
    return *slot;
}

}  // namespace update
