#pragma once
// The WebDAV password in the system's credential store (the Secret Service, through libsecret): one
// entry of the application, service "com.zorvane.template" and user "webdav". The page saves, reads and
// deletes it; the host keeps no copy between calls and logs nothing of it. Every store call blocks, so
// each command runs its one job on the runtime's pool for blocking work.
#include <optional>
#include <string>

#include "host/command.h"
#include "host/host.h"

namespace webdav {

inline constexpr const char* kCredentialService = "com.zorvane.template";
inline constexpr const char* kCredentialUser = "webdav";

// The longest password stored, in UTF-16 code units: the limit of the credential store on the other
// platform the program is made for, kept here too so that a password that works on one works on both.
inline constexpr std::size_t kMaxPasswordUnits = 1280;

// The outcome of one job. The descriptions are the store's own words, unchanged.
struct StoreResult {
    std::string open_error;            // the store could not be reached
    std::string error;                 // the operation failed
    std::optional<std::string> value;  // get: the password; none when there is no entry
};

// The jobs, one store call each (blocking). Reading or deleting an entry that does not exist is no
// failure: get gives no value, delete does nothing.
StoreResult save_webdav_password_job(const std::string& password);
StoreResult get_webdav_password_job();
StoreResult delete_webdav_password_job();

rt::Task<host::CommandResult> save_webdav_password(host::Call call);
rt::Task<host::CommandResult> get_webdav_password(host::Call call);
rt::Task<host::CommandResult> delete_webdav_password(host::Call call);

}  // namespace webdav
