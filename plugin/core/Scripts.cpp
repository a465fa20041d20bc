// Script execution in the hosted page.
#include "base/Log.h"
#include "base/Text.h"
#include "base/UiThread.h"
#include "core/PluginState.h"
#include "core/UwpWebView.h"

namespace websurface {

using Windows::Foundation::AsyncStatus;
using Windows::Foundation::IAsyncAction;
using Windows::Foundation::IAsyncOperation;

namespace {

constexpr const char* kScriptThrewNotice =
    "Just a heads-up: a script executed with ExecuteJavaScript() threw an error, which caused UWP's WebView to "
    "trigger a COMException (HRresult 0x80020101). When running in Visual Studio, this causes the debugger to pause "
    "execution, but you can safely resume execution by pressing the play button in the Visual Studio debugger.";

constexpr const char* kScriptFailedAnswer =
    ",Error: An unexpected error occurred while executing the script with ExecuteJavaScript(). This can happen if "
    "ExecuteJavaScript() is called when the page isn't loaded yet. Please use IWebView.LoadProgressChanged to detect "
    "when the page has finished loading. For more info, please check the Unity player logs.";

}  // namespace

IAsyncAction UwpWebView::executeJavaScript(std::string script, std::string resultCallbackId) {
    // Page-message reactions post from the thread pool, possibly after the instance ended.
    std::weak_ptr<void> alive = lifetime;
    auto step = runOnUiThread([this, alive, script, resultCallbackId] {
        if (!alive.expired()) invokeScriptOnUiThread(script, resultCallbackId);
    });
    co_await step;
}

void UwpWebView::executeScript(std::string script) {
    try {
        executeJavaScript(std::move(script), "");
    } catch (...) {
        // Fire and forget: a failure to start is not reported.
    }
}

void UwpWebView::invokeScriptOnUiThread(const std::string& script, const std::string& resultCallbackId) {
    auto control = getWebView();
    if (!control) return;
    platform::hstring function(resultCallbackId.empty() ? u"eval" : u"_evalToString");
    std::vector<platform::hstring> arguments{utf8ToHstring(script)};
    auto operation = control->InvokeScriptAsync(function, std::move(arguments));

    // Continues in the UI apartment; the instance may have ended by then.
    std::weak_ptr<void> alive = lifetime;
    operation.then([this, alive, resultCallbackId](const IAsyncOperation<platform::hstring>& done) {
        if (alive.expired()) return;
        AsyncStatus status = done.Status();
        if (status == AsyncStatus::Completed) {
            if (!resultCallbackId.empty())
                sendMessage("HandleJavaScriptResult", resultCallbackId + "," + pageTextToUtf8(done.GetResults()));
            return;
        }
        if (status != AsyncStatus::Error) return;  // cancelled: not reported
        try {
            done.GetResults();
        } catch (const platform::hresult_error& e) {
            if (e.code() == SCRIPT_E_REPORTED) {
                logInfo(kScriptThrewNotice);
            } else {
                logError("An unexpected exception occurred while executing InvokeScriptAsync. HResult: " +
                         std::to_string(e.code()) + ", message: " + hstringToUtf8(e.message()));
            }
            if (!resultCallbackId.empty()) sendMessage("HandleJavaScriptResult", resultCallbackId + kScriptFailedAnswer);
        } catch (...) {
        }
    });
}

}  // namespace websurface
