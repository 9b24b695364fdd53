#include "host/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/folders.h"

namespace host {
namespace {

constexpr const char* kLogFolder = "zvn-plenora";
constexpr const char* kLogFile = "app.log";
// Like every file the program writes: readable by this user only.
constexpr mode_t kLogMode = 0600;

std::atomic<bool> g_installed{false};
std::atomic<int> g_max_level{static_cast<int>(Level::Trace)};
const FileLogger g_logger{};

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "INFO";
}

std::optional<std::filesystem::path> FileLogger::dir() const {
    if (auto base = platform::local_data_dir()) return *base / kLogFolder;
    // Chosen once: a temp root taken by someone else must not cost a new folder per record.
    std::call_once(fallback_chosen_, [this] {
        if (auto temp = platform::private_temp_dir()) fallback_ = *temp / kLogFolder;
    });
    return fallback_;
}

void FileLogger::log(const Record& record) const {
    if (!enabled(record.level)) return;
    std::string line;
    line.reserve(record.message.size() + 10);
    line.append("[").append(level_name(record.level)).append("] ").append(record.message).append("\n");

    auto folder = dir();
    if (!folder || !platform::ensure_private_dir(*folder)) return;
    int fd = ::open((*folder / kLogFile).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                    kLogMode);
    if (fd < 0) return;
    // A log written by an earlier version may be readable by others.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 0077) != 0) ::fchmod(fd, kLogMode);
    // One write of the whole line: O_APPEND puts it at the end even with several writers.
    [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

bool install_logger() {
    bool expected = false;
    return g_installed.compare_exchange_strong(expected, true);
}

void set_max_level(Level level) { g_max_level.store(static_cast<int>(level)); }

bool log_enabled(Level level) {
    return g_installed.load() && static_cast<int>(level) <= g_max_level.load() && g_logger.enabled(level);
}

void log(Level level, std::string_view message) {
    if (!log_enabled(level)) return;
    g_logger.log(Record{level, message});
}

}  // namespace host
