#include "core/PluginState.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <unordered_set>

#include "base/Log.h"
#include "core/AgentScripts.h"
#include "core/UwpWebView.h"
#include "platform/ui/xaml.h"

namespace websurface {

// Plain values hold their initial values from the start.
std::atomic<IUnityInterfaces*> unityInterfaces{nullptr};
std::atomic<SendMessageCallback> sendMessageFunction{nullptr};
std::atomic<bool> storageEnabled{true};
std::atomic<bool> cameraAndMicrophoneEnabled{false};
std::atomic<bool> geolocationEnabled{false};

namespace {

// The library's objects, created in this order at load and destroyed in reverse at unload.
std::unordered_map<std::int32_t, UwpWebView*> depositedPointers;
std::mutex depositedPointersMutex;
std::uint32_t nextDepositId = 0;

// Every instance from construction to destruction: live until WebView_destroy, and how
// many render events are rendering it.
struct InstanceState {
    bool live = true;
    int rendering = 0;
    std::function<void()> afterRendering;  // the end of the instance, waiting for a render
};
std::mutex instancesMutex;
std::unordered_map<const UwpWebView*, InstanceState> instances;

std::mutex announcedViewsMutex;
std::unordered_set<void*> announcedViews;

void logNotLive(const char* exportName, const void* instance, const char* failure) {
    logError(std::string("[") + exportName + "] " + pointerText(instance) +
             " is not a live web view (null, never made, or destroyed); " + failure);
}

// Drops every deposit of the instance: none may reach it once it is on its way out.
void dropDeposits(const UwpWebView* instance) {
    std::lock_guard lock(depositedPointersMutex);
    std::erase_if(depositedPointers, [instance](const auto& entry) { return entry.second == instance; });
}

// Starts a render of a live instance; false for any other.
bool beginRender(UwpWebView* instance) {
    std::lock_guard lock(instancesMutex);
    auto it = instances.find(instance);
    if (it == instances.end() || !it->second.live) return false;
    ++it->second.rendering;
    return true;
}

void endRender(UwpWebView* instance) {
    std::function<void()> resume;
    {
        std::lock_guard lock(instancesMutex);
        auto it = instances.find(instance);
        if (it == instances.end() || --it->second.rendering > 0) return;
        resume = std::move(it->second.afterRendering);
        it->second.afterRendering = nullptr;
    }
    if (resume) resume();
}

}  // namespace

std::string pointerText(const void* pointer) {
    if (!pointer) return "null";
    char text[2 + 2 * sizeof(void*) + 1];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(pointer));
    return text;
}

void registerInstance(UwpWebView* instance) {
    std::lock_guard lock(instancesMutex);
    instances[instance] = InstanceState{};
}

void unregisterInstance(UwpWebView* instance) {
    std::lock_guard lock(instancesMutex);
    instances.erase(instance);
}

UwpWebView* liveInstance(void* instance, const char* exportName, const char* failure) {
    {
        std::lock_guard lock(instancesMutex);
        auto it = instances.find(static_cast<UwpWebView*>(instance));
        if (it != instances.end() && it->second.live) return static_cast<UwpWebView*>(instance);
    }
    logNotLive(exportName, instance, failure);
    return nullptr;
}

bool retireInstance(void* instance, const char* exportName) {
    auto* view = static_cast<UwpWebView*>(instance);
    bool retired = false;
    {
        std::lock_guard lock(instancesMutex);
        auto it = instances.find(view);
        if (it != instances.end() && it->second.live) {
            it->second.live = false;
            retired = true;
        }
    }
    if (!retired) {
        logNotLive(exportName, instance, "nothing is destroyed.");
        return false;
    }
    dropDeposits(view);
    return true;
}

bool deferWhileRendering(UwpWebView* instance, std::function<void()> resume) {
    std::lock_guard lock(instancesMutex);
    auto it = instances.find(instance);
    if (it == instances.end() || it->second.rendering == 0) return false;
    it->second.afterRendering = std::move(resume);
    return true;
}

void noteAnnouncedView(void* view) {
    std::lock_guard lock(announcedViewsMutex);
    announcedViews.insert(view);
}

bool takeAnnouncedView(void* view) {
    std::lock_guard lock(announcedViewsMutex);
    return announcedViews.erase(view) > 0;
}

// Every second, marks new iframes as managed and asks for the agent in same-origin ones.
const std::string iframeWatcherScript =
    "setInterval(function () {"
    " if (!window.tavlin) { return; }"
    " var due = false;"
    " document.querySelectorAll('iframe:not([data-tavlin-managed])').forEach(function (iframe) {"
    " iframe.setAttribute('data-tavlin-managed', true);"
    " if (new URL(iframe.src).origin === location.origin) {"
    " iframe.setAttribute('data-tavlin-target', true); due = true; }"
    " });"
    " if (due) { tavlin.postMessage('tavlin.webview.uwp.iframesNeedBrowserAgent'); }"
    " }, 1000);";

const std::string escapedBrowserAgentScript = escapeForSingleQuotedScript(browserAgentScript);

const std::string iframeBrowserAgentInjectionScript =
    "document.querySelectorAll('iframe[data-tavlin-target]').forEach(iframe => { "
    "iframe.removeAttribute('data-tavlin-target');iframe.contentWindow.eval('" +
    escapedBrowserAgentScript + ";window.__initTavlin();');});";

// The window's content while the mixed-reality application is out of focus (UI thread only).
std::shared_ptr<Windows::UI::Xaml::UIElement> savedWindowContent;

std::int32_t depositPointer(UwpWebView* pointer) {
    std::lock_guard lock(depositedPointersMutex);
    std::uint32_t id;
    do {
        id = nextDepositId++;
    } while (depositedPointers.contains(static_cast<std::int32_t>(id)));
    depositedPointers.emplace(static_cast<std::int32_t>(id), pointer);
    return static_cast<std::int32_t>(id);
}

UwpWebView* withdrawPointer(std::int32_t id) {
    std::lock_guard lock(depositedPointersMutex);
    auto it = depositedPointers.find(id);
    if (it == depositedPointers.end()) return nullptr;
    UwpWebView* pointer = it->second;
    depositedPointers.erase(it);
    return pointer;
}

void removePointer(UwpWebView* pointer) {
    std::lock_guard lock(depositedPointersMutex);
    for (auto it = depositedPointers.begin(); it != depositedPointers.end(); ++it) {
        if (it->second == pointer) {
            depositedPointers.erase(it);
            return;
        }
    }
}

void onRenderEvent(std::int32_t id) {
    UwpWebView* view = withdrawPointer(id);
    if (!view) return;
    // Only a deposit that raced the instance's destroy gets here with it no longer live.
    if (!beginRender(view)) {
        logNotLive("WebView_getRenderFunction", view, "the render event renders nothing.");
        return;
    }
    try {
        view->render();
    } catch (...) {
        endRender(view);
        throw;
    }
    endRender(view);
}

namespace testing {
void setNextDepositId(std::uint32_t value) {
    std::lock_guard lock(depositedPointersMutex);
    nextDepositId = value;
}
std::size_t depositCount() {
    std::lock_guard lock(depositedPointersMutex);
    return depositedPointers.size();
}
}  // namespace testing

}  // namespace websurface
