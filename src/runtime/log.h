#pragma once
// The runtime's and the framework's own log lines go through one sink that the program sets
// (its file logger). Without a sink they go to standard error.
#include <functional>
#include <string_view>

namespace rt {

enum class LogLevel { Error, Warn, Info };

using LogSink = std::function<void(LogLevel, std::string_view)>;

// Any thread. Replaces the sink; an empty function restores the default (standard error).
void set_log_sink(LogSink sink);

// Any thread.
void log(LogLevel level, std::string_view message);

}  // namespace rt
