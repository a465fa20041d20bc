#include "platform/web/web_view.h"

#include <cmath>
#include <cstdio>

#include "platform/metadata.h"
#include "platform/web/backend.h"

namespace Windows::UI::Xaml::Controls {

using Foundation::AsyncCompletion;
using Foundation::AsyncStatus;
using Foundation::IAsyncAction;
using Foundation::IAsyncOperation;
using platform::web::PageImage;

namespace {

// The authority of local-stream URIs names the application; the content identifier
// follows it hex-encoded, so any identifier gives a valid host name.
constexpr std::u16string_view kLocalStreamApplication = u"corvaneatelier";

std::u16string hexOf(std::u16string_view text) {
    static constexpr char16_t digits[] = u"0123456789abcdef";
    std::u16string r;
    for (unsigned char b : platform::toUtf8(text)) {
        r.push_back(digits[b >> 4]);
        r.push_back(digits[b & 15]);
    }
    return r;
}

void require(bool ok, const char* what) {
    if (!ok) throw platform::hresult_invalid_argument(what);
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings

bool WebViewSettings::IsJavaScriptEnabled() const {
    platform::ui::checkThreadAccess();
    return javaScript_;
}
void WebViewSettings::IsJavaScriptEnabled(bool value) {
    platform::ui::checkThreadAccess();
    javaScript_ = value;
    changed("IsJavaScriptEnabled", value);
}
bool WebViewSettings::IsIndexedDBEnabled() const {
    platform::ui::checkThreadAccess();
    return indexedDb_;
}
void WebViewSettings::IsIndexedDBEnabled(bool value) {
    platform::ui::checkThreadAccess();
    indexedDb_ = value;
    changed("IsIndexedDBEnabled", value);
}
void WebViewSettings::changed(const char* name, bool value) {
    if (auto sink = owner_.lock())
        if (auto view = sink->control()) view->backend_->settingChanged(name, value);
}

// ---------------------------------------------------------------------------
// Permission requests

WebViewPermissionRequest::WebViewPermissionRequest(std::uint32_t id, WebViewPermissionType type,
                                                   std::shared_ptr<Foundation::Uri> uri, DecisionHandler decided)
    : id_(id), type_(type), uri_(std::move(uri)), decided_(std::move(decided)) {}

WebViewPermissionState WebViewPermissionRequest::State() const {
    std::lock_guard l(m_);
    return state_;
}

void WebViewPermissionRequest::Allow() { decide(WebViewPermissionState::Allow); }
void WebViewPermissionRequest::Deny() { decide(WebViewPermissionState::Deny); }
void WebViewPermissionRequest::Defer() { decide(WebViewPermissionState::Defer); }

void WebViewPermissionRequest::decide(WebViewPermissionState state) {
    DecisionHandler tell;
    {
        std::lock_guard l(m_);
        if (state_ == WebViewPermissionState::Allow || state_ == WebViewPermissionState::Deny)
            throw platform::hresult_error(E_ILLEGAL_STATE_CHANGE, "the permission request has been decided");
        state_ = state;
        if (state != WebViewPermissionState::Defer) tell = std::move(decided_);
    }
    if (tell) tell(state);
}

// ---------------------------------------------------------------------------
// The control

WebView::WebView() : WebView(WebViewExecutionMode::SeparateThread) {}

WebView::WebView(WebViewExecutionMode executionMode) : mode_(executionMode) {
    platform::failurePoint("WebView.WebView");
    require(executionMode == WebViewExecutionMode::SameThread || executionMode == WebViewExecutionMode::SeparateThread ||
                executionMode == WebViewExecutionMode::SeparateProcess,
            "unknown execution mode");
    settings_ = std::make_shared<WebViewSettings>();
    sink_ = std::make_shared<platform::web::WebViewEventSink>();
    sink_->control_ = this;
    settings_->owner_ = sink_;
    try {
        backend_ = platform::web::createBackend({executionMode, sink_});
    } catch (...) {
        std::lock_guard l(sink_->m_);
        sink_->control_ = nullptr;
        throw;
    }
}

WebView::~WebView() {
    // From here on the engine cannot reach this control; then the engine goes.
    {
        std::lock_guard l(sink_->m_);
        sink_->control_ = nullptr;
    }
    backend_.reset();
}

const char* WebView::RuntimeClassName() const { return "Windows.UI.Xaml.Controls.WebView"; }

WebViewExecutionMode WebView::ExecutionMode() const {
    checkAccess();
    return mode_;
}

std::shared_ptr<WebViewSettings> WebView::Settings() const {
    checkAccess();
    return settings_;
}

std::shared_ptr<Foundation::Uri> WebView::Source() const {
    checkAccess();
    return backend_->source();
}

void WebView::Source(const std::shared_ptr<Foundation::Uri>& value) { Navigate(value); }

hstring WebView::DocumentTitle() const {
    checkAccess();
    return backend_->documentTitle();
}

bool WebView::CanGoBack() const {
    checkAccess();
    platform::failurePoint("WebView.CanGoBack");
    return backend_->canGoBack();
}

bool WebView::CanGoForward() const {
    checkAccess();
    platform::failurePoint("WebView.CanGoForward");
    return backend_->canGoForward();
}

Windows::UI::Color WebView::DefaultBackgroundColor() const {
    checkAccess();
    return background_;
}

void WebView::DefaultBackgroundColor(Windows::UI::Color value) {
    checkAccess();
    background_ = value;
    backend_->defaultBackgroundColorChanged(value);
}

void WebView::Navigate(const std::shared_ptr<Foundation::Uri>& source) {
    checkAccess();
    platform::failurePoint("WebView.Navigate");
    require(source != nullptr, "no URI to navigate to");
    backend_->navigate(source);
}

void WebView::NavigateToString(const hstring& text) {
    checkAccess();
    platform::failurePoint("WebView.NavigateToString");
    backend_->navigateToString(text);
}

void WebView::NavigateWithHttpRequestMessage(const std::shared_ptr<Windows::Web::Http::HttpRequestMessage>& requestMessage) {
    checkAccess();
    platform::failurePoint("WebView.NavigateWithHttpRequestMessage");
    require(requestMessage != nullptr, "no request message");
    require(requestMessage->RequestUri() != nullptr, "the request message has no URI");
    backend_->navigateWithHttpRequestMessage(requestMessage);
}

void WebView::NavigateToLocalStreamUri(const std::shared_ptr<Foundation::Uri>& source,
                                       const std::shared_ptr<Windows::Web::IUriToStreamResolver>& streamResolver) {
    checkAccess();
    platform::failurePoint("WebView.NavigateToLocalStreamUri");
    require(source != nullptr, "no URI to navigate to");
    require(source->SchemeName().view() == u"ms-local-stream", "not an ms-local-stream URI");
    require(streamResolver != nullptr, "no stream resolver");
    backend_->navigateToLocalStreamUri(source, streamResolver);
}

std::shared_ptr<Foundation::Uri> WebView::BuildLocalStreamUri(const hstring& contentIdentifier,
                                                             const hstring& relativePath) const {
    checkAccess();
    platform::failurePoint("WebView.BuildLocalStreamUri");
    require(!contentIdentifier.empty(), "no content identifier");
    std::u16string text = u"ms-local-stream://";
    text += kLocalStreamApplication;
    text += u'_';
    text += hexOf(contentIdentifier.view());
    text += u'/';
    text += relativePath.view();
    return std::make_shared<Foundation::Uri>(hstring(text));
}

void WebView::GoBack() {
    checkAccess();
    platform::failurePoint("WebView.GoBack");
    backend_->goBack();
}

void WebView::GoForward() {
    checkAccess();
    platform::failurePoint("WebView.GoForward");
    backend_->goForward();
}

void WebView::Refresh() {
    checkAccess();
    platform::failurePoint("WebView.Refresh");
    backend_->refresh();
}

void WebView::Stop() {
    checkAccess();
    platform::failurePoint("WebView.Stop");
    backend_->stop();
}

IAsyncOperation<hstring> WebView::InvokeScriptAsync(const hstring& scriptName, std::vector<hstring> arguments) {
    checkAccess();
    platform::failurePoint("WebView.InvokeScriptAsync");
    return backend_->invokeScript(scriptName, arguments);
}

void WebView::AddWebAllowedObject(const hstring& name, IInspectable* pObject) {
    checkAccess();
    platform::failurePoint("WebView.AddWebAllowedObject");
    require(!name.empty(), "a web-allowed object needs a name");
    require(pObject != nullptr, "no web-allowed object");
    GUID iid = platform::metadata::defaultInterface(pObject);
    platform::com_ptr<IInspectable> object;
    object.copy_from(pObject);
    backend_->addWebAllowedObject(name, std::move(object), iid);
}

bool WebView::Focus(FocusState value) {
    checkAccess();
    platform::failurePoint("WebView.Focus");
    require(value == FocusState::Pointer || value == FocusState::Keyboard || value == FocusState::Programmatic,
            "not a focus state to give");
    return backend_->focus(value);
}

IAsyncAction WebView::CapturePreviewToStreamAsync(const std::shared_ptr<Windows::Storage::Streams::IRandomAccessStream>& stream) {
    checkAccess();
    platform::failurePoint("WebView.CapturePreviewToStreamAsync");
    require(stream != nullptr, "no stream");
    auto capture = capturePage();
    AsyncCompletion<void> done;
    done.setCancelHook([capture] { capture.Cancel(); });
    capture.stateHandle()->onDone([capture, done, stream] {
        try {
            if (capture.Status() == AsyncStatus::Canceled) {
                done.cancel();
                return;
            }
            auto image = capture.GetResults();
            if (!image) throw platform::hresult_error(E_FAIL, "the engine gave no picture");
            auto png = platform::web::encodePng(*image);
            auto write = stream->WriteAsync(Windows::Storage::Streams::Buffer::fromBytes(png));
            write.stateHandle()->onDone([write, done] {
                try {
                    write.GetResults();
                    done.complete();
                } catch (const platform::hresult_canceled&) {
                    done.cancel();
                } catch (...) {
                    done.fail(std::current_exception());
                }
            });
        } catch (...) {
            done.fail(std::current_exception());
        }
    });
    return done.operation();
}

IAsyncOperation<std::shared_ptr<const PageImage>> WebView::capturePage() { return backend_->capturePage(); }

IAsyncAction WebView::ClearTemporaryWebDataAsync() {
    platform::failurePoint("WebView.ClearTemporaryWebDataAsync");
    return platform::web::clearTemporaryWebData();
}

void WebView::onSizeChanged() {
    if (backend_) backend_->sizeChanged(Width(), Height());
}

#define PLATFORM_WEBVIEW_EVENT(Name, member, Args)                       \
    platform::event_token WebView::Name(Handler<Args> handler) {          \
        checkAccess();                                                    \
        require(handler != nullptr, "no handler");                        \
        return member.add(std::move(handler));                            \
    }                                                                     \
    void WebView::Name(platform::event_token token) {                     \
        checkAccess();                                                    \
        member.remove(token);                                             \
    }
PLATFORM_WEBVIEW_EVENT(NavigationStarting, navigationStarting_, WebViewNavigationStartingEventArgs)
PLATFORM_WEBVIEW_EVENT(ContentLoading, contentLoading_, WebViewContentLoadingEventArgs)
PLATFORM_WEBVIEW_EVENT(DOMContentLoaded, domContentLoaded_, WebViewDOMContentLoadedEventArgs)
PLATFORM_WEBVIEW_EVENT(NavigationCompleted, navigationCompleted_, WebViewNavigationCompletedEventArgs)
PLATFORM_WEBVIEW_EVENT(NewWindowRequested, newWindowRequested_, WebViewNewWindowRequestedEventArgs)
PLATFORM_WEBVIEW_EVENT(PermissionRequested, permissionRequested_, WebViewPermissionRequestedEventArgs)
PLATFORM_WEBVIEW_EVENT(UnsupportedUriSchemeIdentified, unsupportedUriSchemeIdentified_,
                       WebViewUnsupportedUriSchemeIdentifiedEventArgs)
PLATFORM_WEBVIEW_EVENT(SeparateProcessLost, separateProcessLost_, WebViewSeparateProcessLostEventArgs)
PLATFORM_WEBVIEW_EVENT(LongRunningScriptDetected, longRunningScriptDetected_, WebViewLongRunningScriptDetectedEventArgs)
#undef PLATFORM_WEBVIEW_EVENT

}  // namespace Windows::UI::Xaml::Controls

// ---------------------------------------------------------------------------
// The sink

namespace platform::web {

using namespace Windows::UI::Xaml::Controls;

std::shared_ptr<WebView> WebViewEventSink::control() const {
    std::lock_guard l(m_);
    // A control whose last reference is gone but whose destructor has not yet detached
    // it gives an empty pointer here.
    if (!control_) return nullptr;
    return std::static_pointer_cast<WebView>(control_->weak_from_this().lock());
}

template <class Args, class Event>
std::vector<HRESULT> WebViewEventSink::raiseOn(Event WebView::*event, const std::shared_ptr<Args>& args) {
    ui::checkThreadAccess();
    if (!args) throw hresult_invalid_argument("no event arguments");
    auto view = control();
    if (!view) return {};
    return ((*view).*event)(view, args);
}

std::vector<HRESULT> WebViewEventSink::raise(const std::shared_ptr<WebViewNavigationStartingEventArgs>& args) {
    return raiseOn(&WebView::navigationStarting_, args);
}
std::vector<HRESULT> WebViewEventSink::raise(const std::shared_ptr<WebViewContentLoadingEventArgs>& args) {
    return raiseOn(&WebView::contentLoading_, args);
}
std::vector<HRESULT> WebViewEventSink::raise(const std::shared_ptr<WebViewDOMContentLoadedEventArgs>& args) {
    return raiseOn(&WebView::domContentLoaded_, args);
}
std::vector<HRESULT> WebViewEventSink::raise(const std::shared_ptr<WebViewNavigationCompletedEventArgs>& args) {
    return raiseOn(&WebView::navigationCompleted_, args);
}
std::vector<HRESULT> WebViewEventSink::raise(const std::shared_ptr<WebViewNewWindowRequestedEventArgs>& args) {
    return raiseOn(&WebView::newWindowRequested_, args);
}
std::vector<HRESULT> WebViewEventSink::raise(const std::shared_ptr<WebViewPermissionRequestedEventArgs>& args) {
    return raiseOn(&WebView::permissionRequested_, args);
}
std::vector<HRESULT> WebViewEventSink::raise(const std::shared_ptr<WebViewUnsupportedUriSchemeIdentifiedEventArgs>& args) {
    return raiseOn(&WebView::unsupportedUriSchemeIdentified_, args);
}
std::vector<HRESULT> WebViewEventSink::raise(const std::shared_ptr<WebViewSeparateProcessLostEventArgs>& args) {
    return raiseOn(&WebView::separateProcessLost_, args);
}
std::vector<HRESULT> WebViewEventSink::raise(const std::shared_ptr<WebViewLongRunningScriptDetectedEventArgs>& args) {
    return raiseOn(&WebView::longRunningScriptDetected_, args);
}

}  // namespace platform::web

namespace platform::web {
WebViewBackend* ControlAccess::backend(Windows::UI::Xaml::Controls::WebView& control) noexcept {
    return control.backend_.get();
}
}  // namespace platform::web
