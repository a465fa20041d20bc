#include "engine/sinks.h"

namespace engine {

namespace {
std::string text(const char* s) { return s ? std::string(s) : std::string(); }
}  // namespace

// Never destroyed: a plug-in thread may still log while the process exits.
LogSink& logSink() {
    static auto* sink = new LogSink();
    return *sink;
}

MessageSink& messageSink() {
    static auto* sink = new MessageSink();
    return *sink;
}

void logInfoCallback(const char* line) { logSink().add({LogLevel::Info, text(line)}); }
void logWarningCallback(const char* line) { logSink().add({LogLevel::Warning, text(line)}); }
void logErrorCallback(const char* line) { logSink().add({LogLevel::Error, text(line)}); }

void sendMessageCallback(const char* id, const char* method, const char* payload) {
    messageSink().add({text(id), text(method), text(payload)});
}

}  // namespace engine
