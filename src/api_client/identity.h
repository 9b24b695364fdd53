#pragma once
// The anonymous identity of this installation for telemetry, and the telemetry consent, kept in three
// small files of the identity folder (user_id, device_id, telemetry_consent; 0600 in a 0700 folder) and
// cached for the life of the process.
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "host/settings_files.h"

namespace api_client {

inline constexpr std::string_view kUserIdFile = "user_id";
inline constexpr std::string_view kDeviceIdFile = "device_id";
inline constexpr std::string_view kConsentFile = "telemetry_consent";

// "u_" or "dev_" followed by the 32 lower-case hexadecimal digits of a new random UUID (version 4).
std::string new_id(std::string_view prefix);

class Identity {
public:
    explicit Identity(const host::SettingsFiles& files) : files_(files) {}

    // The id from the cache, else from its file (trimmed; a blank or unreadable file does not count), else
    // a new one, cached first and then written. Never fails: an id that cannot be stored holds for this run.
    // Concurrent first calls make one id (the file is read and written under the cache's lock).
    std::string user_id();
    std::string device_id();
    // The user id in the cache, or empty.
    std::string cached_user_id();

    // Sets the flag from the consent file when it can be read: true exactly when its trimmed text is "true".
    void load_consent();
    bool consent() const { return consent_.load(); }
    void set_consent_flag(bool on) { consent_.store(on); }
    // Writes "true" or "false" to the consent file (a failure is ignored), then sets the flag.
    void set_consent(bool on);

    // Empty the caches (device id first). Deleting the files is separate: the queue is emptied between.
    void forget_cached_ids();
    // Deletes device_id, then user_id; failures are ignored.
    void delete_id_files();

private:
    struct Cache {
        std::mutex m;
        std::string id;
    };
    std::string get_or_create(Cache& cache, std::string_view file, std::string_view prefix);

    const host::SettingsFiles& files_;
    std::atomic<bool> consent_{false};
    Cache user_, device_;
};

}  // namespace api_client
