// The process-wide user agent: one store, told to the engine's listener on each change.
#include "platform/web/user_agent.h"

#include <mutex>

#include "platform/testing/user_agent.h"

namespace platform::web {

namespace {
constexpr const char* kSystemUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/70.0.3538.102 "
    "Safari/537.36 Edge/18.19041";
std::mutex agentMutex;
std::string& agent() {
    static auto* a = new std::string(kSystemUserAgent);
    return *a;
}
}  // namespace

std::string userAgent() {
    std::lock_guard l(agentMutex);
    return agent();
}

namespace {
std::mutex agentListenerMutex;
std::function<void(const std::string&)>& agentListener() {
    static auto* f = new std::function<void(const std::string&)>();
    return *f;
}
void agentChanged(const std::string& text) {
    std::function<void(const std::string&)> listener;
    {
        std::lock_guard l(agentListenerMutex);
        listener = agentListener();
    }
    if (listener) listener(text);
}
}  // namespace

void setUserAgentListener(std::function<void(const std::string&)> listener) {
    std::lock_guard l(agentListenerMutex);
    agentListener() = std::move(listener);
}

void setSystemUserAgent(const std::string& text) {
    {
        std::lock_guard l(agentMutex);
        agent() = text;
    }
    agentChanged(text);
}

}  // namespace platform::web

namespace platform::testing {
void resetUserAgent() { platform::web::setSystemUserAgent(platform::web::kSystemUserAgent); }
}  // namespace platform::testing
