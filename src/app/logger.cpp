/*
 * Writes log records to app.log, one appended line per record, behind a process-wide switch and a
 * level filter. Nothing is written until install_logger has succeeded; after that a record passes
 * only if it is at least as severe as the maximum level and no less severe than Info.
 */
#include "app/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "platform/folders.h"

namespace app {
namespace {

constexpr const char* kLogFolder = "zvn-plenora";
constexpr const char* kLogFile = "app.log";

std::atomic<bool> g_installed{false};
std::atomic<int> g_max_level{static_cast<int>(Level::Trace)};
const FileLogger g_logger{};

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    // Reached only for a value outside the enum's five.
    return "INFO";
}

std::filesystem::path log_dir() {
    auto base = platform::local_data_dir();
    return (base ? *base : platform::private_temp_dir()) / kLogFolder;
}

void FileLogger::log(const Record& record) const {
    if (!enabled(record.level)) return;
    std::string line;
    // The 10 extra bytes cover the brackets, the space, the newline and the longest level name, as
    // in "[ERROR] x\n".
    line.reserve(record.message.size() + 10);
    line.append("[").append(level_name(record.level)).append("] ").append(record.message).append("\n");

    auto dir = log_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    int fd = ::open((dir / kLogFile).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write of the whole line: O_APPEND puts it at the end even with several writers.
    [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

bool install_logger() {
    bool expected = false;
    // Only the first call turns the flag from false to true and returns true; every later call
    // returns false.
    return g_installed.compare_exchange_strong(expected, true);
}

void set_max_level(Level level) { g_max_level.store(static_cast<int>(level)); }

bool log_enabled(Level level) {
    // Lower values are more severe: with the maximum at Info (3), Debug (4) fails, and even at
    // Trace the file logger still drops Debug and Trace.
    return g_installed.load() && static_cast<int>(level) <= g_max_level.load() && g_logger.enabled(level);
}

void log(Level level, std::string_view message) {
    if (!log_enabled(level)) return;
    g_logger.log(Record{level, message});
}

}  // namespace app
