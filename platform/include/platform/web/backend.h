// The web engine behind the WebView control. The control forwards every call
// to its backend; the backend raises the control's events through the sink the
// control gives it. Engines: the scripted test double (platform/testing) and
// WebKitGTK. The process picks one before it makes its first control; there is no default.
//
// What a backend may rely on and must do:
// - Its members are called on the UI thread, after the control has checked its
//   arguments (URIs non-null, the resolver non-null, the request's URI set).
// - Events are raised through the sink, on the UI thread, whenever the engine
//   has something to report (never from inside a control call, so handlers may
//   call the control). After raising, the backend reads what handlers decided
//   (Cancel, Handled). A permission request's decision handler hears Allow or
//   Deny once, whether given by a handler or later after Defer; a request still
//   Unknown after the handlers is denied by the backend.
// - Script results, snapshots and clearing complete their operations later,
//   from any thread; continuations go to their own contexts.
// - Page messages may arrive on any thread: call the web-allowed object with
//   platform::metadata::invokeWebMethod without holding a lock.
// - The backend is destroyed with its control, on any thread. A backend with
//   thread-bound resources hands them to the UI thread; its pending operations
//   must still end (complete, fail or cancel) and must not touch the backend.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async.h"
#include "platform/base.h"
#include "platform/web/page_image.h"
#include "platform/web/web_view.h"

namespace platform::web {

enum class Engine { None, Scripted, WebKit };

// Chooses the engine of controls made from now on. Until a process chooses one, making a
// control fails with E_ILLEGAL_METHOD_CALL.
PLATFORM_API void setEngine(Engine engine) noexcept;
PLATFORM_API Engine engine() noexcept;

// How a backend reaches its control. Thread-safe; once the control is gone every
// raise does nothing.
class PLATFORM_API WebViewEventSink {
public:
    // The control, or null once it is gone (and while it is being made).
    std::shared_ptr<Windows::UI::Xaml::Controls::WebView> control() const;

    // Raise the control's event on the calling thread, which must be the UI thread;
    // the result is the failing HRESULTs of its handlers, in order. No lock is held
    // while handlers run.
    std::vector<HRESULT> raise(const std::shared_ptr<Windows::UI::Xaml::Controls::WebViewNavigationStartingEventArgs>& args);
    std::vector<HRESULT> raise(const std::shared_ptr<Windows::UI::Xaml::Controls::WebViewContentLoadingEventArgs>& args);
    std::vector<HRESULT> raise(const std::shared_ptr<Windows::UI::Xaml::Controls::WebViewDOMContentLoadedEventArgs>& args);
    std::vector<HRESULT> raise(const std::shared_ptr<Windows::UI::Xaml::Controls::WebViewNavigationCompletedEventArgs>& args);
    std::vector<HRESULT> raise(const std::shared_ptr<Windows::UI::Xaml::Controls::WebViewNewWindowRequestedEventArgs>& args);
    std::vector<HRESULT> raise(const std::shared_ptr<Windows::UI::Xaml::Controls::WebViewPermissionRequestedEventArgs>& args);
    std::vector<HRESULT> raise(
        const std::shared_ptr<Windows::UI::Xaml::Controls::WebViewUnsupportedUriSchemeIdentifiedEventArgs>& args);
    std::vector<HRESULT> raise(const std::shared_ptr<Windows::UI::Xaml::Controls::WebViewSeparateProcessLostEventArgs>& args);
    std::vector<HRESULT> raise(
        const std::shared_ptr<Windows::UI::Xaml::Controls::WebViewLongRunningScriptDetectedEventArgs>& args);

private:
    friend class Windows::UI::Xaml::Controls::WebView;
    template <class Args, class Event>
    std::vector<HRESULT> raiseOn(Event Windows::UI::Xaml::Controls::WebView::*event, const std::shared_ptr<Args>& args);

    mutable std::mutex m_;
    Windows::UI::Xaml::Controls::WebView* control_ = nullptr;  // cleared first thing in its destructor
};

struct BackendContext {
    Windows::UI::Xaml::Controls::WebViewExecutionMode executionMode;
    std::shared_ptr<WebViewEventSink> sink;
};

class PLATFORM_API WebViewBackend {
public:
    virtual ~WebViewBackend();

    virtual void navigate(const std::shared_ptr<Windows::Foundation::Uri>& uri) = 0;
    virtual void navigateToString(const hstring& html) = 0;
    virtual void navigateWithHttpRequestMessage(
        const std::shared_ptr<Windows::Web::Http::HttpRequestMessage>& request) = 0;
    virtual void navigateToLocalStreamUri(const std::shared_ptr<Windows::Foundation::Uri>& uri,
                                          const std::shared_ptr<Windows::Web::IUriToStreamResolver>& resolver) = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual void refresh() = 0;
    virtual void stop() = 0;
    virtual bool canGoBack() = 0;
    virtual bool canGoForward() = 0;
    virtual std::shared_ptr<Windows::Foundation::Uri> source() = 0;
    virtual hstring documentTitle() = 0;

    virtual Windows::Foundation::IAsyncOperation<hstring> invokeScript(const hstring& functionName,
                                                                      const std::vector<hstring>& arguments) = 0;
    // `defaultInterface` is the object's first interface ID, whose web methods the page may call.
    virtual void addWebAllowedObject(const hstring& name, com_ptr<IInspectable> object,
                                     const GUID& defaultInterface) = 0;
    virtual bool focus(Windows::UI::Xaml::FocusState state) = 0;

    // Property changes of the control: "IsJavaScriptEnabled"/"IsIndexedDBEnabled".
    virtual void settingChanged(std::string_view name, bool value) = 0;
    virtual void defaultBackgroundColorChanged(Windows::UI::Color color) = 0;
    // The control's Width and Height (NaN while unset), in device-independent pixels.
    virtual void sizeChanged(double width, double height) = 0;

    // The page as it looks now, in physical pixels.
    virtual Windows::Foundation::IAsyncOperation<std::shared_ptr<const PageImage>> capturePage() = 0;

    // Where the control stands in the application's shown window (a native container of
    // the window and a rectangle in physical pixels), or null while it is in no shown
    // window. The default keeps the page off screen.
    struct WindowPlacement {
        void* container = nullptr;
        std::int32_t x = 0, y = 0, width = 0, height = 0;
        friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
    };
    virtual void placeInWindow(const WindowPlacement* placement) {}
};

// The platform's own way to a control's backend (the window that shows controls).
struct PLATFORM_API ControlAccess {
    static WebViewBackend* backend(Windows::UI::Xaml::Controls::WebView& control) noexcept;
};

struct EngineEntry {
    std::function<std::unique_ptr<WebViewBackend>(const BackendContext&)> create;
    std::function<Windows::Foundation::IAsyncAction()> clearTemporaryWebData;
};

// Makes an engine available. An engine registers itself when it starts
// (webkit::initialize; the scripted one through platform/testing).
PLATFORM_API void registerEngine(Engine engine, EngineEntry entry);
// A backend of the chosen engine; CLASS_E_CLASSNOTAVAILABLE when it is not available,
// E_ILLEGAL_METHOD_CALL when none has been chosen.
PLATFORM_API std::unique_ptr<WebViewBackend> createBackend(const BackendContext& context);
PLATFORM_API Windows::Foundation::IAsyncAction clearTemporaryWebData();

}  // namespace platform::web
