#include "runtime/log.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace rt {
namespace {

std::mutex g_mutex;
std::shared_ptr<const LogSink> g_sink;

const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Error:
            return "ERROR";
        case LogLevel::Warn:
            return "WARN";
        case LogLevel::Info:
            return "INFO";
    }
    return "INFO";
}

}  // namespace

void set_log_sink(LogSink sink) {
    std::lock_guard lock(g_mutex);
    g_sink = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
}

void log(LogLevel level, std::string_view message) {
    std::shared_ptr<const LogSink> sink;
    {
        std::lock_guard lock(g_mutex);
        sink = g_sink;
    }
    if (sink) {
        (*sink)(level, message);
        return;
    }
    std::string line = "[" + std::string(level_name(level)) + "] " + std::string(message) + "\n";
    std::fputs(line.c_str(), stderr);
}

}  // namespace rt
