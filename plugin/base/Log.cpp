#include "base/Log.h"

#include <atomic>

#include "base/Text.h"
#include "platform/base.h"

namespace websurface {

namespace {

std::atomic<LogCallback> logInfoFunction{nullptr};
std::atomic<LogCallback> logWarningFunction{nullptr};
std::atomic<LogCallback> logErrorFunction{nullptr};

// Whole milliseconds of the performance counter, without overflowing for large counts.
long long steadyMilliseconds() {
    INT64 count = 0, frequency = 1;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return (count / frequency) * 1000 + (count % frequency) * 1000 / frequency;
}

void logLine(const std::atomic<LogCallback>& callback, std::string& message) {
    std::string line = std::to_string(steadyMilliseconds());
    line += ' ';
    line += message;
    LogCallback f = callback.load(std::memory_order_acquire);
    if (!f) return;
    f(sanitizeUtf8(line.c_str()).c_str());
}

}  // namespace

void setLogFunctions(LogCallback info, LogCallback warning, LogCallback error) {
    logInfoFunction.store(info);
    logWarningFunction.store(warning);
    logErrorFunction.store(error);
}

void logInfo(std::string message) { logLine(logInfoFunction, message); }
void logWarning(std::string message) { logLine(logWarningFunction, message); }
void logError(std::string message) { logLine(logErrorFunction, message); }

}  // namespace websurface
