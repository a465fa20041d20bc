// The scripted web engine: a deterministic stand-in for a browser behind the
// WebView control. It records every call made on a control, answers what the
// test tells it to, and raises the control's events when the test asks (the one
// event it raises by itself ends a stopped load).
//
//   auto view = platform::testing::ScriptedWebView::last();
//   EXPECT_EQ(view->callTexts().back(), "Navigate https://x/");
//   auto starting = view->raiseNavigationStarting("https://x/");   // on the UI thread
//   EXPECT_FALSE(starting->Cancel());
//   view->answerScript("42");                                       // the oldest pending script
//   view->postWebMessage("_tavlinBridge", "postMessage", "hello");  // any thread
//
// Members marked "UI thread" raise events and must run there; all others may be
// called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async.h"
#include "platform/base.h"
#include "platform/web/web_view.h"

namespace platform::web {
class WebViewEventSink;
struct PageImage;
}  // namespace platform::web

namespace platform::testing {

// One call the control forwarded to its engine, as text and in parts.
//   method       args
//   Navigate     {absolute URI}
//   NavigateToString {text}
//   NavigateToLocalStreamUri {absolute URI}
//   NavigateWithHttpRequestMessage {HTTP method, absolute URI} (+ headers)
//   InvokeScriptAsync {function name, argument...}
//   AddWebAllowedObject {name}
//   Focus        {"Pointer" | "Keyboard" | "Programmatic"}
//   GoBack, GoForward, Refresh, Stop, CanGoBack, CanGoForward: none
//   DefaultBackgroundColor {"#AARRGGBB"}
//   Settings.IsJavaScriptEnabled, Settings.IsIndexedDBEnabled {"true" | "false"}
struct PLATFORM_API ScriptedCall {
    std::string method;
    std::vector<std::string> args;                             // UTF-8
    std::vector<std::pair<std::string, std::string>> headers;  // NavigateWithHttpRequestMessage only

    // "Navigate https://x/", "InvokeScriptAsync eval [\"6*7\"]",
    // "NavigateWithHttpRequestMessage GET https://x/ [\"A: 1\",\"B: 2\"]" (headers only when any).
    std::string text() const;
};

struct PendingScript {
    std::string functionName;
    std::vector<std::string> arguments;
};

// How a responder answers a script: a result, a failure, or a cancellation.
struct ScriptAnswer {
    HRESULT code = S_OK;  // S_OK: `result`; ERROR_CANCELLED_HR: canceled; else a failure with `message`
    std::string result;
    std::string message;

    static ScriptAnswer value(std::string result) { return {S_OK, std::move(result), {}}; }
    static ScriptAnswer failure(HRESULT code, std::string message = {}) { return {code, {}, std::move(message)}; }
    static ScriptAnswer canceled() { return {ERROR_CANCELLED_HR, {}, {}}; }
};

// A handler that failed while the test raised an event.
struct HandlerFailure {
    std::string event;  // "NavigationStarting", ...
    HRESULT code;
};

class PLATFORM_API ScriptedWebView {
public:
    // Every control made with the scripted engine since the last reset, in creation order.
    static std::vector<std::shared_ptr<ScriptedWebView>> all();
    static std::shared_ptr<ScriptedWebView> last();  // null when there is none
    // Forgets every control, cancels their pending scripts and held captures, and
    // clears the record of ClearTemporaryWebDataAsync (held clearings are cancelled).
    static void reset();

    // The control (null once it has been released) and how it was made.
    std::shared_ptr<Windows::UI::Xaml::Controls::WebView> control() const;
    bool released() const;
    Windows::UI::Xaml::Controls::WebViewExecutionMode executionMode() const;

    // ---- calls the control received, in order
    std::vector<ScriptedCall> calls() const;
    std::vector<std::string> callTexts() const;
    void clearCalls();

    // ---- answers to the control's questions
    void setCanGoBack(bool value);
    void setCanGoForward(bool value);
    void setFocusResult(bool value);  // what Focus returns (initially true)
    // Source: the URI of the last navigation by URI (null after NavigateToString) until set here.
    void setSource(std::string_view uri);  // "" for none
    void setDocumentTitle(std::string_view title);

    // ---- events (UI thread). An empty URI text means no URI. Each returns the argument
    // object after the handlers have run; failing handlers go to handlerFailures().
    // Nothing is raised once the control has been released.
    // The engine itself ends what the test left open, as a real one does: a navigation
    // that NavigationStarting let through and that has not completed yet completes as
    // OperationCanceled soon after the control's Stop (posted to the UI thread); a
    // permission request that no handler decided is denied.
    std::shared_ptr<Windows::UI::Xaml::Controls::WebViewNavigationStartingEventArgs> raiseNavigationStarting(
        std::string_view uri);
    std::shared_ptr<Windows::UI::Xaml::Controls::WebViewContentLoadingEventArgs> raiseContentLoading(std::string_view uri);
    std::shared_ptr<Windows::UI::Xaml::Controls::WebViewDOMContentLoadedEventArgs> raiseDOMContentLoaded(
        std::string_view uri);
    std::shared_ptr<Windows::UI::Xaml::Controls::WebViewNavigationCompletedEventArgs> raiseNavigationCompleted(
        std::string_view uri, bool isSuccess,
        Windows::Web::WebErrorStatus status = Windows::Web::WebErrorStatus::Unknown);
    std::shared_ptr<Windows::UI::Xaml::Controls::WebViewNewWindowRequestedEventArgs> raiseNewWindowRequested(
        std::string_view uri, std::string_view referrer = {});
    std::shared_ptr<Windows::UI::Xaml::Controls::WebViewPermissionRequestedEventArgs> raisePermissionRequested(
        Windows::UI::Xaml::Controls::WebViewPermissionType type, std::string_view uri = {});
    std::shared_ptr<Windows::UI::Xaml::Controls::WebViewUnsupportedUriSchemeIdentifiedEventArgs>
    raiseUnsupportedUriSchemeIdentified(std::string_view uri);
    // The page's process ended: SeparateProcessLost, then a navigation under way completes as
    // failed (Unknown); pending scripts fail, and so does every script until the next
    // NavigationStarting that goes ahead.
    std::shared_ptr<Windows::UI::Xaml::Controls::WebViewSeparateProcessLostEventArgs> raiseSeparateProcessLost();
    std::shared_ptr<Windows::UI::Xaml::Controls::WebViewLongRunningScriptDetectedEventArgs>
    raiseLongRunningScriptDetected(Windows::Foundation::TimeSpan executionTime);
    // A whole successful load: NavigationStarting, then (unless a handler cancelled it)
    // ContentLoading, DOMContentLoaded and a successful NavigationCompleted.
    std::shared_ptr<Windows::UI::Xaml::Controls::WebViewNavigationStartingEventArgs> raisePageLoad(std::string_view uri);

    std::vector<HandlerFailure> handlerFailures() const;
    void clearHandlerFailures();

    // ---- InvokeScriptAsync. Scripts stay pending until answered, failed or cancelled
    // (also after the control is released); `index` counts the pending ones, oldest first.
    // Continuations of the operation run in their own contexts.
    std::vector<PendingScript> pendingScripts() const;
    std::size_t pendingScriptCount() const;
    void answerScript(std::string_view result, std::size_t index = 0);
    void failScript(HRESULT code, std::string_view message = {}, std::size_t index = 0);
    void cancelScript(std::size_t index = 0);
    // Asked at each InvokeScriptAsync (on its thread): an answer completes the operation
    // at once, nullopt leaves it pending. Empty: every script stays pending.
    using ScriptResponder = std::function<std::optional<ScriptAnswer>(const PendingScript&)>;
    void setScriptResponder(ScriptResponder responder);

    // ---- web-allowed objects of the page (released with the control)
    std::vector<std::string> webAllowedObjectNames() const;
    com_ptr<IInspectable> webAllowedObject(std::string_view name) const;  // null when absent
    // Page script calls `objectName.methodName(text)`: synchronously on the calling
    // thread, through the metadata of the object's default interface. Returns the method's
    // HRESULT; DISP_E_UNKNOWNNAME (platform/metadata.h) for an unknown object or method.
    HRESULT postWebMessage(std::string_view objectName, std::string_view methodName, std::string_view text);
    HRESULT postWebMessage(std::string_view objectName, std::string_view methodName, std::u16string_view text);
    // The page went away: its objects are released.
    void dropWebAllowedObjects();

    // ---- local-stream content: asks the resolver of the last NavigateToLocalStreamUri for
    // a URI of the page, on the calling thread. E_ILLEGAL_METHOD_CALL without such a navigation.
    Windows::Foundation::IAsyncOperation<std::shared_ptr<Windows::Storage::Streams::IInputStream>> requestLocalStream(
        std::string_view uri);

    // ---- the page's picture (CapturePreviewToStreamAsync, RenderTargetBitmap)
    // Until one is set the page is opaque white at the control's Width x Height.
    void setPageImage(std::int32_t width, std::int32_t height, std::vector<std::uint8_t> bgraPremultiplied);
    void setPageColor(std::int32_t width, std::int32_t height, Windows::UI::Color color);  // straight colour
    // The next `times` captures fail with the code when they complete.
    void failCaptures(HRESULT code, int times = 1, std::string_view message = {});
    // While held, captures stay pending until completeCaptures (which runs continuations
    // on the calling thread); otherwise they complete at once.
    void holdCaptures(bool hold);
    std::size_t pendingCaptureCount() const;
    void completeCaptures();
    std::size_t captureCount() const;  // captures the control asked for

    // ---- process-wide
    static int clearTemporaryWebDataCount();
    // The next clearing fails with the code when it completes.
    static void failClearTemporaryWebData(HRESULT code);
    // While held, clearings stay pending until completeClearTemporaryWebData (which
    // completes them in the order started, continuations on the calling thread);
    // otherwise they complete at once.
    static void holdClearTemporaryWebData(bool hold);
    static std::size_t pendingClearTemporaryWebDataCount();
    static void completeClearTemporaryWebData();

    // Made by the engine.
    ScriptedWebView(Windows::UI::Xaml::Controls::WebViewExecutionMode mode,
                    std::shared_ptr<platform::web::WebViewEventSink> sink);
    ~ScriptedWebView();

    struct State;

private:
    friend class ScriptedBackend;
    void endStoppedNavigation(std::uint64_t navigation);
    std::unique_ptr<State> s_;
};

// Makes the scripted engine available and chooses it for controls made from now on.
PLATFORM_API void useScriptedEngine();

}  // namespace platform::testing
