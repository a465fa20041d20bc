// Texts that pages post through their bridge, and the agent's start call.
#include <cstdio>

#include "core/AgentScripts.h"
#include "core/Text.h"
#include "core/UwpWebView.h"
#include "platform/ui/display.h"

namespace websurface {

using Windows::Foundation::IAsyncAction;

std::string escapeForSingleQuotedScript(std::string script) {
    script = replaceAll(std::move(script), "'", "\\'");
    script = replaceAll(std::move(script), "\\n", "\\\\n");
    return replaceAll(std::move(script), "\\r", "\\\\r");
}

std::string UwpWebView::buildBrowserAgentScript() {
    double ratio = Windows::Graphics::Display::DisplayInformation::GetForCurrentView()->RawPixelsPerViewPixel();
    char printedRatio[64];
    std::snprintf(printedRatio, sizeof printedRatio, "%f", ratio);
    return std::string(browserAgentScript) + ";window.__initTavlin({ defaultBackgroundEnabled: " +
           boolToString(defaultBackgroundEnabled.load()) +
           ", enableConsoleMessageEvents: " + boolToString(consoleMessageEventsEnabled.load()) +
           ", enableFocusedInputFieldEvents: " + boolToString(focusedInputFieldEventsEnabled.load()) +
           ", expectedDevicePixelRatio: " + printedRatio + " });";
}

void UwpWebView::handleBridgeMessage(const platform::hstring& message) {
    if (destroyed.load()) return;
    std::string text = hstringToUtf8(message);
    if (text.find("tavlin.webview.pageTransparencyDetermined") != std::string::npos) {
        handlePageTransparencyDetermined(text);
    } else if (text == "tavlin.webview.uwp.iframesNeedBrowserAgent") {
        injectBrowserAgentIntoIframes();
    } else {
        sendMessageEmitted(text);
    }
}

namespace {
// Runs the script from the thread pool, if the instance has not ended meanwhile.
IAsyncAction executeScriptFromPool(std::shared_ptr<UwpWebView::BridgeLink> link, std::string script) {
    co_await platform::resume_background();
    std::shared_lock lock(link->mutex);
    if (link->view) link->view->executeScript(std::move(script));
}
}  // namespace

IAsyncAction UwpWebView::handlePageTransparencyDetermined(std::string message) {
    if (!defaultBackgroundEnabled.load()) return platform::completedAction();
    if (message.find("true") != std::string::npos) return platform::completedAction();
    return executeScriptFromPool(bridgeLink, "_tavlinInternal.insertDefaultBackground()");
}

IAsyncAction UwpWebView::injectBrowserAgentIntoIframes() {
    return executeScriptFromPool(bridgeLink, iframeBrowserAgentInjectionScript);
}

}  // namespace websurface
