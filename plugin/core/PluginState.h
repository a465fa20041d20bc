// Process-wide state of the plug-in: the engine's registry, its message callback, the
// settings, and the table of deposited instance pointers for render events.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "WebSurfacePlugin.h"

namespace websurface {

class UwpWebView;

extern std::atomic<IUnityInterfaces*> unityInterfaces;
extern std::atomic<SendMessageCallback> sendMessageFunction;
extern std::atomic<bool> storageEnabled;
extern std::atomic<bool> cameraAndMicrophoneEnabled;
extern std::atomic<bool> geolocationEnabled;

// A pointer as an error line shows it: "null" or "0x..." in hexadecimal.
std::string pointerText(const void* pointer);

// The live instances: every export checks the instance it is given against them. An
// instance is live from its construction until WebView_destroy.
void registerInstance(UwpWebView* instance);
// Forgets the instance, live or not (its destructor).
void unregisterInstance(UwpWebView* instance);
// The instance when it is live, else null; `exportName` and `failure` (what the export
// does instead) go into the error line logged for anything else.
UwpWebView* liveInstance(void* instance, const char* exportName, const char* failure);
// Ends the instance's life for the exports and drops its deposits; false (with the error
// line) when it is not live.
bool retireInstance(void* instance, const char* exportName);
// While a render event is rendering the instance it may not be freed: true then, and
// `resume` runs (on the render thread) once the render is done; false when none is.
bool deferWhileRendering(UwpWebView* instance, std::function<void()> resume);

// The texture views announced to the engine, which it gives back once each.
void noteAnnouncedView(void* view);
// True, forgetting it, when the view was announced and not given back yet.
bool takeAnnouncedView(void* view);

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
