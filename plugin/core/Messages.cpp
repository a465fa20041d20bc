// The message channel to the engine.
#include "base/Log.h"
#include "core/PluginState.h"
#include "core/UwpWebView.h"

namespace websurface {

void UwpWebView::sendMessage(std::string method, std::string payload) {
    SendMessageCallback send = sendMessageFunction.load(std::memory_order_acquire);
    if (!send) {
        logError("Can't send message, because the _unitySendMessage function is NULL");
        return;
    }
    send(id.c_str(), method.c_str(), payload.c_str());
}

void UwpWebView::sendLoadStarted() { sendMessage("HandleLoadStarted", ""); }

void UwpWebView::sendLoadFinished() { sendMessage("HandleLoadFinished", ""); }

void UwpWebView::sendLoadFailed(const std::string& errorName, const std::string& url) {
    sendMessage("HandleLoadFailed", errorName + "," + url);
}

void UwpWebView::sendUrlChanged(const std::string& url) { sendMessage("HandleUrlChanged", url); }

void UwpWebView::sendMessageEmitted(const std::string& message) { sendMessage("HandleMessageEmitted", message); }

}  // namespace websurface
