// Failure injection: a named platform call fails with an armed HRESULT.
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/base.h"
#include "platform/testing/failures.h"

namespace platform {

namespace detail {

std::atomic<int> armedFailureCount{0};

namespace {
struct Armed {
    HRESULT code;
    int times;  // < 0: until cleared
    int fired = 0;
};
std::mutex failuresMutex;
std::unordered_map<std::string, Armed>& failures() {
    static auto* m = new std::unordered_map<std::string, Armed>();
    return *m;
}
}  // namespace

HRESULT takeInjectedFailure(std::string_view callName) noexcept {
    std::lock_guard lock(failuresMutex);
    auto it = failures().find(std::string(callName));
    if (it == failures().end() || it->second.times == 0) return S_OK;
    if (it->second.times > 0 && --it->second.times == 0) armedFailureCount.fetch_sub(1);
    ++it->second.fired;
    return it->second.code;
}

}  // namespace detail

namespace testing {

void failCall(const std::string& callName, HRESULT code, int times) {
    std::lock_guard lock(detail::failuresMutex);
    auto& slot = detail::failures()[callName];
    if (slot.times != 0) detail::armedFailureCount.fetch_sub(1);
    int fired = slot.fired;
    slot = {code, times, fired};
    if (times != 0) detail::armedFailureCount.fetch_add(1);
}

void clearFailure(const std::string& callName) {
    std::lock_guard lock(detail::failuresMutex);
    auto it = detail::failures().find(callName);
    if (it == detail::failures().end()) return;
    if (it->second.times != 0) detail::armedFailureCount.fetch_sub(1);
    detail::failures().erase(it);
}

void clearAllFailures() {
    std::lock_guard lock(detail::failuresMutex);
    detail::failures().clear();
    detail::armedFailureCount.store(0);
}

int injectedFailureCount(const std::string& callName) {
    std::lock_guard lock(detail::failuresMutex);
    auto it = detail::failures().find(callName);
    return it == detail::failures().end() ? 0 : it->second.fired;
}

}  // namespace testing

}  // namespace platform
