#include "plugin/log_collector.h"

namespace websurface::testing {

namespace {
std::mutex mutex;
std::vector<LogLine> collectedLines;
std::vector<Message> collectedMessages;
}  // namespace

Collector::Collector() {
    clear();
    WebView_setLogFunctions(&info, &warning, &error);
    WebView_setSendMessageFunction(&message);
}
Collector::~Collector() {
    WebView_setLogFunctions(nullptr, nullptr, nullptr);
    WebView_setSendMessageFunction(nullptr);
}
std::vector<LogLine> Collector::lines() const {
    std::lock_guard l(mutex);
    return collectedLines;
}
std::vector<Message> Collector::messages() const {
    std::lock_guard l(mutex);
    return collectedMessages;
}
std::vector<std::string> Collector::texts(char level) const {
    std::vector<std::string> r;
    for (auto& l : lines())
        if (l.level == level) r.push_back(withoutTime(l.text));
    return r;
}
void Collector::clear() {
    std::lock_guard l(mutex);
    collectedLines.clear();
    collectedMessages.clear();
}
void Collector::info(const char* line) { add('i', line); }
void Collector::warning(const char* line) { add('w', line); }
void Collector::error(const char* line) { add('e', line); }
void Collector::add(char level, const char* line) {
    std::lock_guard l(mutex);
    collectedLines.push_back({level, line});
}
void Collector::message(const char* id, const char* method, const char* payload) {
    std::lock_guard l(mutex);
    collectedMessages.push_back({id, method, payload});
}

std::string withoutTime(const std::string& line) {
    auto blank = line.find(' ');
    return blank == std::string::npos ? line : line.substr(blank + 1);
}

}  // namespace websurface::testing
