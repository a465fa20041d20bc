// Texts that pages post through their bridge, and the agent's start call.
#include <charconv>

#include "base/Text.h"
#include "core/AgentScripts.h"
#include "core/UwpWebView.h"
#include "platform/data/json.h"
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
    // Six decimals with a dot, whatever the host's locale; room for any double.
    char printed[400];
    const std::string printedRatio(printed,
                                   std::to_chars(printed, printed + sizeof printed, ratio, std::chars_format::fixed, 6).ptr);
    return std::string(browserAgentScript) + ";window.__initTavlin({ defaultBackgroundEnabled: " +
           boolToString(defaultBackgroundEnabled.load()) +
           ", enableConsoleMessageEvents: " + boolToString(consoleMessageEventsEnabled.load()) +
           ", enableFocusedInputFieldEvents: " + boolToString(focusedInputFieldEventsEnabled.load()) +
           ", expectedDevicePixelRatio: " + printedRatio + " });";
}

namespace {

// The agent's URL message of a page of the local-stream scheme, with the page's own address
// for the stream URI: "file:///" for a local file; nothing for the plug-in's own pages (the
// PDF viewer). Any other text comes back as it is.
std::optional<std::string> withPageAddress(std::string text) {
    if (text.find("tavlin.webview.urlChanged") == std::string::npos || text.find("ms-local-stream:") == std::string::npos)
        return text;
    std::shared_ptr<Windows::Data::Json::JsonObject> message;
    if (!Windows::Data::Json::JsonObject::TryParse(utf8ToHstring(text), message)) return text;
    std::string url;
    try {
        if (hstringToUtf8(message->GetNamedString(u"type")) != "tavlin.webview.urlChanged") return text;
        url = hstringToUtf8(message->GetNamedString(u"value"));
    } catch (const platform::hresult_error&) {
        return text;
    }
    if (url.rfind("ms-local-stream:", 0) != 0) return text;
    auto address = UwpWebView::localFileUrlFor(url);
    if (!address) return std::nullopt;
    message->SetNamedValue(u"value", Windows::Data::Json::JsonValue::CreateStringValue(utf8ToHstring(*address)));
    return hstringToUtf8(message->Stringify());
}

}  // namespace

void UwpWebView::handleBridgeMessage(const platform::hstring& message) {
    if (destroyed.load()) return;
    std::string text = pageTextToUtf8(message);
    if (text.find("tavlin.webview.pageTransparencyDetermined") != std::string::npos) {
        handlePageTransparencyDetermined(text);
    } else if (text == "tavlin.webview.uwp.iframesNeedBrowserAgent") {
        injectBrowserAgentIntoIframes();
    } else if (auto forwarded = withPageAddress(std::move(text))) {
        sendMessageEmitted(*forwarded);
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
