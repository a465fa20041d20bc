#include "core/PluginState.h"

#include "core/AgentScripts.h"
#include "core/UwpWebView.h"
#include "local/FileUriToStreamResolver.h"
#include "platform/ui/xaml.h"

namespace websurface {

// Plain values hold their initial values from the start.
std::atomic<IUnityInterfaces*> unityInterfaces{nullptr};
std::atomic<LogCallback> logInfoFunction{nullptr};
std::atomic<LogCallback> logWarningFunction{nullptr};
std::atomic<LogCallback> logErrorFunction{nullptr};
std::atomic<SendMessageCallback> sendMessageFunction{nullptr};
std::atomic<bool> storageEnabled{true};
std::atomic<bool> cameraAndMicrophoneEnabled{false};
std::atomic<bool> geolocationEnabled{false};

namespace {

// The library's objects, created in this order at load and destroyed in reverse at unload.
std::unordered_map<std::int32_t, UwpWebView*> depositedPointers;
std::mutex depositedPointersMutex;
std::uint32_t nextDepositId = 0;

}  // namespace

std::shared_ptr<FileUriToStreamResolver> streamResolver = std::make_shared<FileUriToStreamResolver>();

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
    if (UwpWebView* view = withdrawPointer(id)) view->render();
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
