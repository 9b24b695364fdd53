#pragma once
// The host's one log sink: every record goes to app.log, one line "[LEVEL] message".
#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

namespace app {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

struct Record {
    Level level;
    std::string_view message;
};

// Keeps no state: every record opens app.log, appends one whole line and closes it again.
// Failures of any kind drop the record silently.
struct FileLogger {
    bool enabled(Level level) const { return level <= Level::Info; }
    void log(const Record& record) const;
    void flush() const {}
};

// The folder zvn-plenora under the local application-data folder, else under the private temp folder.
std::filesystem::path log_dir();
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

}  // namespace app
