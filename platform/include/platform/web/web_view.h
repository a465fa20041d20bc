// The XAML WebView control: navigation, page script, web-allowed objects,
// local-stream content, preview capture and the control's events. The page
// itself comes from the web engine the process picked (platform/web/backend.h).
// Every member must be used on the UI thread, and every event is raised there.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/async.h"
#include "platform/base.h"
#include "platform/foundation/uri.h"
#include "platform/object.h"
#include "platform/storage/streams.h"
#include "platform/ui/xaml.h"
#include "platform/web/http_request_message.h"
#include "platform/web/web.h"

namespace platform::web {
class WebViewBackend;
class WebViewEventSink;
struct ControlAccess;
struct PageImage;
}  // namespace platform::web

namespace Windows::UI::Xaml::Media::Imaging {
class RenderTargetBitmap;
}

namespace Windows::Foundation {
// A length of time, in 100-nanosecond ticks.
using TimeSpan = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
}  // namespace Windows::Foundation

namespace Windows::UI::Xaml::Controls {

using platform::hstring;

enum class WebViewExecutionMode { SameThread = 0, SeparateThread = 1, SeparateProcess = 2 };

enum class WebViewPermissionType {
    Geolocation = 0,
    UnlimitedIndexedDBQuota = 1,
    Media = 2,
    PointerLock = 3,
    WebNotifications = 4,
    Screen = 5,
    ImmersiveView = 6,
};

enum class WebViewPermissionState { Unknown = 0, Defer = 1, Allow = 2, Deny = 3 };

class WebView;

// The page settings of one control; changes apply from the next navigation.
class PLATFORM_API WebViewSettings : public platform::Object {
public:
    bool IsJavaScriptEnabled() const;
    void IsJavaScriptEnabled(bool value);
    bool IsIndexedDBEnabled() const;
    void IsIndexedDBEnabled(bool value);

private:
    friend class WebView;
    void changed(const char* name, bool value);
    std::atomic<bool> javaScript_{true};
    std::atomic<bool> indexedDb_{true};
    std::weak_ptr<platform::web::WebViewEventSink> owner_;  // the control, to tell its engine
};

// ---------------------------------------------------------------------------
// Event arguments. Engines make them; handlers read them and set Cancel/Handled.

class PLATFORM_API WebViewNavigationStartingEventArgs : public platform::Object {
public:
    explicit WebViewNavigationStartingEventArgs(std::shared_ptr<Foundation::Uri> uri) : uri_(std::move(uri)) {}
    // Null for content that has no URI (NavigateToString).
    std::shared_ptr<Foundation::Uri> Uri() const { return uri_; }
    bool Cancel() const { return cancel_; }
    void Cancel(bool value) { cancel_ = value; }

private:
    std::shared_ptr<Foundation::Uri> uri_;
    std::atomic<bool> cancel_{false};
};

class PLATFORM_API WebViewContentLoadingEventArgs : public platform::Object {
public:
    explicit WebViewContentLoadingEventArgs(std::shared_ptr<Foundation::Uri> uri) : uri_(std::move(uri)) {}
    std::shared_ptr<Foundation::Uri> Uri() const { return uri_; }

private:
    std::shared_ptr<Foundation::Uri> uri_;
};

class PLATFORM_API WebViewDOMContentLoadedEventArgs : public platform::Object {
public:
    explicit WebViewDOMContentLoadedEventArgs(std::shared_ptr<Foundation::Uri> uri) : uri_(std::move(uri)) {}
    std::shared_ptr<Foundation::Uri> Uri() const { return uri_; }

private:
    std::shared_ptr<Foundation::Uri> uri_;
};

class PLATFORM_API WebViewNavigationCompletedEventArgs : public platform::Object {
public:
    WebViewNavigationCompletedEventArgs(std::shared_ptr<Foundation::Uri> uri, bool isSuccess,
                                        Windows::Web::WebErrorStatus status)
        : uri_(std::move(uri)), isSuccess_(isSuccess), status_(status) {}
    std::shared_ptr<Foundation::Uri> Uri() const { return uri_; }
    bool IsSuccess() const { return isSuccess_; }
    Windows::Web::WebErrorStatus WebErrorStatus() const { return status_; }

private:
    std::shared_ptr<Foundation::Uri> uri_;
    bool isSuccess_;
    Windows::Web::WebErrorStatus status_;
};

class PLATFORM_API WebViewNewWindowRequestedEventArgs : public platform::Object {
public:
    WebViewNewWindowRequestedEventArgs(std::shared_ptr<Foundation::Uri> uri, std::shared_ptr<Foundation::Uri> referrer)
        : uri_(std::move(uri)), referrer_(std::move(referrer)) {}
    std::shared_ptr<Foundation::Uri> Uri() const { return uri_; }
    std::shared_ptr<Foundation::Uri> Referrer() const { return referrer_; }
    // True: the application took care of it and no window opens.
    bool Handled() const { return handled_; }
    void Handled(bool value) { handled_ = value; }

private:
    std::shared_ptr<Foundation::Uri> uri_, referrer_;
    std::atomic<bool> handled_{false};
};

// A page's request for a permission. Allow and Deny decide it for good; Defer keeps it
// open past the handler, to be decided later from any thread. A request left Unknown
// is denied.
class PLATFORM_API WebViewPermissionRequest : public platform::Object {
public:
    // Told the final decision (Allow or Deny) once, on the deciding thread.
    using DecisionHandler = std::function<void(WebViewPermissionState)>;

    WebViewPermissionRequest(std::uint32_t id, WebViewPermissionType type, std::shared_ptr<Foundation::Uri> uri,
                             DecisionHandler decided = {});
    std::uint32_t Id() const { return id_; }
    WebViewPermissionType PermissionType() const { return type_; }
    std::shared_ptr<Foundation::Uri> Uri() const { return uri_; }
    WebViewPermissionState State() const;
    // Raise E_ILLEGAL_STATE_CHANGE once the request has been allowed or denied.
    void Allow();
    void Deny();
    void Defer();

private:
    void decide(WebViewPermissionState state);
    std::uint32_t id_;
    WebViewPermissionType type_;
    std::shared_ptr<Foundation::Uri> uri_;
    mutable std::mutex m_;
    WebViewPermissionState state_ = WebViewPermissionState::Unknown;
    DecisionHandler decided_;
};

class PLATFORM_API WebViewPermissionRequestedEventArgs : public platform::Object {
public:
    explicit WebViewPermissionRequestedEventArgs(std::shared_ptr<WebViewPermissionRequest> request)
        : request_(std::move(request)) {}
    std::shared_ptr<WebViewPermissionRequest> PermissionRequest() const { return request_; }

private:
    std::shared_ptr<WebViewPermissionRequest> request_;
};

class PLATFORM_API WebViewUnsupportedUriSchemeIdentifiedEventArgs : public platform::Object {
public:
    explicit WebViewUnsupportedUriSchemeIdentifiedEventArgs(std::shared_ptr<Foundation::Uri> uri) : uri_(std::move(uri)) {}
    std::shared_ptr<Foundation::Uri> Uri() const { return uri_; }
    // True: the application took care of it; the system does not launch the scheme's handler.
    bool Handled() const { return handled_; }
    void Handled(bool value) { handled_ = value; }

private:
    std::shared_ptr<Foundation::Uri> uri_;
    std::atomic<bool> handled_{false};
};

// The page's process ended (it crashed, was killed or ran out of memory).
class PLATFORM_API WebViewSeparateProcessLostEventArgs : public platform::Object {};

// The page stopped answering: its script has run this long without yielding.
class PLATFORM_API WebViewLongRunningScriptDetectedEventArgs : public platform::Object {
public:
    explicit WebViewLongRunningScriptDetectedEventArgs(Foundation::TimeSpan executionTime)
        : executionTime_(executionTime) {}
    Foundation::TimeSpan ExecutionTime() const { return executionTime_; }

private:
    Foundation::TimeSpan executionTime_;
};

// ---------------------------------------------------------------------------
// The control

class PLATFORM_API WebView : public FrameworkElement {
public:
    template <class Args>
    using Handler = Foundation::TypedEventHandler<WebView, Args>;

    WebView();  // SeparateThread
    explicit WebView(WebViewExecutionMode executionMode);
    ~WebView() override;
    const char* RuntimeClassName() const override;

    WebViewExecutionMode ExecutionMode() const;
    std::shared_ptr<WebViewSettings> Settings() const;

    // The current page's URI (null for none or content without one); setting it navigates.
    std::shared_ptr<Foundation::Uri> Source() const;
    void Source(const std::shared_ptr<Foundation::Uri>& value);
    hstring DocumentTitle() const;
    bool CanGoBack() const;
    bool CanGoForward() const;
    Windows::UI::Color DefaultBackgroundColor() const;
    void DefaultBackgroundColor(Windows::UI::Color value);

    // Navigations start here and are reported by the events, later.
    void Navigate(const std::shared_ptr<Foundation::Uri>& source);
    void NavigateToString(const hstring& text);
    void NavigateWithHttpRequestMessage(const std::shared_ptr<Windows::Web::Http::HttpRequestMessage>& requestMessage);
    // `source` must be an "ms-local-stream" URI; the resolver answers every request of the page.
    void NavigateToLocalStreamUri(const std::shared_ptr<Foundation::Uri>& source,
                                  const std::shared_ptr<Windows::Web::IUriToStreamResolver>& streamResolver);
    // "ms-local-stream://<application and content identifier>/<relativePath>".
    std::shared_ptr<Foundation::Uri> BuildLocalStreamUri(const hstring& contentIdentifier,
                                                         const hstring& relativePath) const;
    void GoBack();
    void GoForward();
    void Refresh();
    void Stop();

    // Calls the page's global function with string arguments; the result is its return
    // value as a string. A script error fails the operation with SCRIPT_E_REPORTED.
    Foundation::IAsyncOperation<hstring> InvokeScriptAsync(const hstring& scriptName, std::vector<hstring> arguments);

    // Makes the object available to the next page under `name`; page script calls the
    // methods of its default interface registered in platform/metadata.h.
    void AddWebAllowedObject(const hstring& name, IInspectable* pObject);

    // Gives the control the keyboard focus; E_INVALIDARG for Unfocused.
    bool Focus(FocusState value);

    // Writes a PNG picture of the page at the stream's position.
    Foundation::IAsyncAction CapturePreviewToStreamAsync(
        const std::shared_ptr<Windows::Storage::Streams::IRandomAccessStream>& stream);

    // Clears the engine's caches and other temporary web data; any thread.
    static Foundation::IAsyncAction ClearTemporaryWebDataAsync();

    platform::event_token NavigationStarting(Handler<WebViewNavigationStartingEventArgs> handler);
    void NavigationStarting(platform::event_token token);
    platform::event_token ContentLoading(Handler<WebViewContentLoadingEventArgs> handler);
    void ContentLoading(platform::event_token token);
    platform::event_token DOMContentLoaded(Handler<WebViewDOMContentLoadedEventArgs> handler);
    void DOMContentLoaded(platform::event_token token);
    platform::event_token NavigationCompleted(Handler<WebViewNavigationCompletedEventArgs> handler);
    void NavigationCompleted(platform::event_token token);
    platform::event_token NewWindowRequested(Handler<WebViewNewWindowRequestedEventArgs> handler);
    void NewWindowRequested(platform::event_token token);
    platform::event_token PermissionRequested(Handler<WebViewPermissionRequestedEventArgs> handler);
    void PermissionRequested(platform::event_token token);
    platform::event_token UnsupportedUriSchemeIdentified(Handler<WebViewUnsupportedUriSchemeIdentifiedEventArgs> handler);
    void UnsupportedUriSchemeIdentified(platform::event_token token);
    // The page is gone with its process: a navigation under way completes as failed
    // (Unknown) after this event, and scripts fail until a navigation loads a new page.
    platform::event_token SeparateProcessLost(Handler<WebViewSeparateProcessLostEventArgs> handler);
    void SeparateProcessLost(platform::event_token token);
    // Raised once each time the page stops answering. A navigation ends the stuck page and
    // loads the new one in a new process; the page also ends with the control.
    platform::event_token LongRunningScriptDetected(Handler<WebViewLongRunningScriptDetectedEventArgs> handler);
    void LongRunningScriptDetected(platform::event_token token);

protected:
    void onSizeChanged() override;

private:
    friend class platform::web::WebViewEventSink;
    friend struct platform::web::ControlAccess;
    friend class WebViewSettings;
    friend class Media::Imaging::RenderTargetBitmap;

    // The engine's current picture of the page.
    Foundation::IAsyncOperation<std::shared_ptr<const platform::web::PageImage>> capturePage();

    template <class Args>
    using Event = platform::event<const std::shared_ptr<WebView>&, const std::shared_ptr<Args>&>;

    WebViewExecutionMode mode_;
    std::shared_ptr<WebViewSettings> settings_;
    std::shared_ptr<platform::web::WebViewEventSink> sink_;
    std::unique_ptr<platform::web::WebViewBackend> backend_;
    Windows::UI::Color background_ = Windows::UI::Colors::White();

    Event<WebViewNavigationStartingEventArgs> navigationStarting_;
    Event<WebViewContentLoadingEventArgs> contentLoading_;
    Event<WebViewDOMContentLoadedEventArgs> domContentLoaded_;
    Event<WebViewNavigationCompletedEventArgs> navigationCompleted_;
    Event<WebViewNewWindowRequestedEventArgs> newWindowRequested_;
    Event<WebViewPermissionRequestedEventArgs> permissionRequested_;
    Event<WebViewUnsupportedUriSchemeIdentifiedEventArgs> unsupportedUriSchemeIdentified_;
    Event<WebViewSeparateProcessLostEventArgs> separateProcessLost_;
    Event<WebViewLongRunningScriptDetectedEventArgs> longRunningScriptDetected_;
};

}  // namespace Windows::UI::Xaml::Controls
