// Collects the plug-in's log lines and messages for tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "WebSurfacePlugin.h"

namespace websurface::testing {

struct LogLine {
    char level;  // 'i', 'w', 'e'
    std::string text;
};

struct Message {
    std::string id, method, payload;
    friend bool operator==(const Message&, const Message&) = default;
};

// Installs itself as the plug-in's log and message callbacks for its lifetime.
class Collector {
public:
    Collector();
    ~Collector();
    std::vector<LogLine> lines() const;
    std::vector<Message> messages() const;
    // Log texts with the time stamp removed.
    std::vector<std::string> texts(char level) const;
    void clear();

private:
    static void info(const char* line);
    static void warning(const char* line);
    static void error(const char* line);
    static void message(const char* id, const char* method, const char* payload);
    static void add(char level, const char* line);
};

// The message part of a log line ("<ms> <message>").
std::string withoutTime(const std::string& line);

}  // namespace websurface::testing
