// Failure injection: a named platform call fails with an armed HRESULT, or waits until
// the test lets it go on.
#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_map>

#include "held_calls.h"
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

namespace {
struct Held {
    int toHold = 0;   // calls still to be held
    int waiting = 0;  // calls held now
    std::uint64_t releases = 0;
};
std::atomic<int> holdsArmed{0};
std::mutex heldMutex;
std::condition_variable heldReleased;
std::unordered_map<std::string, Held>& held() {
    static auto* m = new std::unordered_map<std::string, Held>();
    return *m;
}
}  // namespace

void holdPoint(std::string_view callName) noexcept {
    if (holdsArmed.load(std::memory_order_relaxed) == 0) return;
    std::unique_lock lock(heldMutex);
    auto it = held().find(std::string(callName));
    if (it == held().end() || it->second.toHold == 0) return;
    --it->second.toHold;
    ++it->second.waiting;
    const std::uint64_t releases = it->second.releases;
    Held& slot = it->second;
    heldReleased.wait(lock, [&] { return slot.releases != releases; });
    --slot.waiting;
}

}  // namespace detail

namespace testing {

void holdCalls(const std::string& callName, int count) {
    std::lock_guard lock(detail::heldMutex);
    detail::held()[callName].toHold = count;
    detail::holdsArmed.fetch_add(1);
}

void releaseHeldCalls(const std::string& callName) {
    {
        std::lock_guard lock(detail::heldMutex);
        auto& slot = detail::held()[callName];
        slot.toHold = 0;
        ++slot.releases;
    }
    detail::heldReleased.notify_all();
}

int heldCallCount(const std::string& callName) {
    std::lock_guard lock(detail::heldMutex);
    auto it = detail::held().find(callName);
    return it == detail::held().end() ? 0 : it->second.waiting;
}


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
