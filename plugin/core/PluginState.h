// Process-wide state of the plug-in: the engine's registry, its callbacks, the
// settings, and the table of deposited instance pointers for render events.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "WebSurfacePlugin.h"

namespace websurface {

class UwpWebView;

extern std::atomic<IUnityInterfaces*> unityInterfaces;
extern std::atomic<LogCallback> logInfoFunction;
extern std::atomic<LogCallback> logWarningFunction;
extern std::atomic<LogCallback> logErrorFunction;
extern std::atomic<SendMessageCallback> sendMessageFunction;
extern std::atomic<bool> storageEnabled;
extern std::atomic<bool> cameraAndMicrophoneEnabled;
extern std::atomic<bool> geolocationEnabled;

// Hands out the next free id for the pointer.
std::int32_t depositPointer(UwpWebView* pointer);
// The pointer deposited under the id, forgetting the id; null when none is.
UwpWebView* withdrawPointer(std::int32_t id);
// Forgets one deposit of the pointer.
void removePointer(UwpWebView* pointer);
// The render-event callback: renders the instance deposited under the id, once.
void onRenderEvent(std::int32_t id);

namespace testing {
// Sets the deposit counter, to reach the wrap-around without four billion deposits.
void setNextDepositId(std::uint32_t value);
std::size_t depositCount();
}  // namespace testing

}  // namespace websurface
