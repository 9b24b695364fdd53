#pragma once
// The host's one log sink: every record goes to app.log, one line "[LEVEL] message". The framework's
// and the runtime's own lines reach it too (run() points the runtime's sink here).
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

namespace host {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

struct Record {
    Level level;
    std::string_view message;
};

// Opens app.log for every record, appends one whole line and closes it again; keeps no file open.
// Failures of any kind drop the record silently.
class FileLogger {
public:
    bool enabled(Level level) const { return level <= Level::Info; }
    void log(const Record& record) const;
    void flush() const {}

    // The folder zvn-plenora under the local application-data folder, else under the private temp
    // folder (chosen once per logger). None when neither can be had: records are then dropped.
    std::optional<std::filesystem::path> dir() const;

private:
    mutable std::once_flag fallback_chosen_;
    mutable std::optional<std::filesystem::path> fallback_;
};

std::string_view level_name(Level level);

// The process-wide logging facade. Nothing is written until a logger is installed.
bool install_logger();  // false when one is installed already
void set_max_level(Level level);
bool log_enabled(Level level);
void log(Level level, std::string_view message);

inline void log_error(std::string_view m) { log(Level::Error, m); }
inline void log_warn(std::string_view m) { log(Level::Warn, m); }
inline void log_info(std::string_view m) { log(Level::Info, m); }
inline void log_debug(std::string_view m) { log(Level::Debug, m); }

}  // namespace host
