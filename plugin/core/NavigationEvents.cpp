// Handlers of the hosted control's navigation events: load reporting, the page
// bridge of every new page, the injections, new windows, permissions, schemes.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <string_view>

#include "TavlinWebViewRuntimeComponent/JavaScriptBridge.h"
#include "base/Log.h"
#include "base/Text.h"
#include "core/AgentScripts.h"
#include "core/PluginState.h"
#include "core/UwpWebView.h"
#include "platform/activation.h"
#include "platform/foundation/uri.h"

namespace websurface {

using namespace Windows::UI::Xaml::Controls;
using Windows::Web::WebErrorStatus;

namespace {

// The URL of an event: the AbsoluteUri of its URI, or empty without one.
std::string eventUrl(const std::shared_ptr<Windows::Foundation::Uri>& uri) {
    return uri ? hstringToUtf8(uri->AbsoluteUri()) : std::string();
}

// Looked up on first use and kept for the process.
platform::com_ptr<IActivationFactory> bridgeFactory() {
    static std::mutex mutex;
    static platform::com_ptr<IActivationFactory>* factory = nullptr;
    std::lock_guard lock(mutex);
    if (!factory) {
        auto found = platform::activation::getActivationFactory(TavlinWebViewRuntimeComponent::JavaScriptBridgeClassName);
        factory = new platform::com_ptr<IActivationFactory>(std::move(found));
    }
    return *factory;
}

bool startsWithNoCase(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// True for the file: and ms-local-stream: schemes, in any letter case; anything else, including an
// empty string, is not local.
bool isLocalUrl(const std::string& url) {
    return startsWithNoCase(url, "file:") || startsWithNoCase(url, "ms-local-stream:");
}

// A page that may open local content itself. The PDF viewer is not one: the documents it
// shows come from anywhere, and their links are theirs, not the viewer's.
bool isLocalPage(const std::string& url) {
    // A file: page is always local. A local-stream page is local unless its parsed path begins
    // with "/pdf", the path of the viewer's address. An address that does not parse counts as not
    // local.
    if (!isLocalUrl(url)) return false;
    if (!startsWithNoCase(url, "ms-local-stream:")) return true;
    try {
        Windows::Foundation::Uri parsed(utf8ToHstring(url));
        return hstringToUtf8(parsed.Path()).rfind("/pdf", 0) != 0;
    } catch (const platform::hresult_error&) {
        return false;
    }
}

// Own navigations waiting for their start: more than a burst of calls ever leaves.
constexpr std::size_t kOwnNavigationsKept = 16;

// The same target, as far as a navigation's start tells it: the escaping of the path may
// differ between the address the instance asked for and the one the control reports.
bool sameTarget(const std::string& a, const std::string& b) {
    if (a == b) return true;
    try {
        using Windows::Foundation::Uri;
        Uri x(utf8ToHstring(a)), y(utf8ToHstring(b));
        auto lower = [](const platform::hstring& text) {
            std::string t = hstringToUtf8(text);
            for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return t;
        };
        auto unescaped = [](const platform::hstring& text) { return hstringToUtf8(Uri::UnescapeComponent(text)); };
        return lower(x.SchemeName()) == lower(y.SchemeName()) && lower(x.Host()) == lower(y.Host()) &&
               unescaped(x.Path()) == unescaped(y.Path()) && unescaped(x.Query()) == unescaped(y.Query());
    } catch (const platform::hresult_error&) {
        return false;
    }
}

// Defines window._evalToString. It evaluates a script text and returns its result as a string, or
// the error's text when evaluation throws. handleContentLoading injects it into each loading page.
constexpr const char* kEvalToStringScript =
    "window._evalToString = function(js) { try { return new String(eval(js)).toString(); } "
    "catch (error) { return error.toString(); } };";

}  // namespace

// Turns a status into its enumerator's name, the form used in log lines and in load-failed
// reports.
std::string UwpWebView::webErrorStatusName(WebErrorStatus status) {
    switch (status) {
    case WebErrorStatus::Unknown: return "Unknown";
    case WebErrorStatus::CertificateCommonNameIsIncorrect: return "CertificateCommonNameIsIncorrect";
    case WebErrorStatus::CertificateExpired: return "CertificateExpired";
    case WebErrorStatus::CertificateContainsErrors: return "CertificateContainsErrors";
    case WebErrorStatus::CertificateRevoked: return "CertificateRevoked";
    case WebErrorStatus::CertificateIsInvalid: return "CertificateIsInvalid";
    case WebErrorStatus::ServerUnreachable: return "ServerUnreachable";
    case WebErrorStatus::Timeout: return "Timeout";
    case WebErrorStatus::ErrorHttpInvalidServerResponse: return "ErrorHttpInvalidServerResponse";
    case WebErrorStatus::ConnectionAborted: return "ConnectionAborted";
    case WebErrorStatus::ConnectionReset: return "ConnectionReset";
    case WebErrorStatus::Disconnected: return "Disconnected";
    case WebErrorStatus::HttpToHttpsOnRedirection: return "HttpToHttpsOnRedirection";
    case WebErrorStatus::HttpsToHttpOnRedirection: return "HttpsToHttpOnRedirection";
    case WebErrorStatus::CannotConnect: return "CannotConnect";
    case WebErrorStatus::HostNameNotResolved: return "HostNameNotResolved";
    case WebErrorStatus::OperationCanceled: return "OperationCanceled";
    case WebErrorStatus::RedirectFailed: return "RedirectFailed";
    case WebErrorStatus::UnexpectedStatusCode: return "UnexpectedStatusCode";
    case WebErrorStatus::UnexpectedRedirection: return "UnexpectedRedirection";
    case WebErrorStatus::UnexpectedClientError: return "UnexpectedClientError";
    case WebErrorStatus::UnexpectedServerError: return "UnexpectedServerError";
    case WebErrorStatus::InsufficientRangeSupport: return "InsufficientRangeSupport";
    case WebErrorStatus::MissingContentLengthSupport: return "MissingContentLengthSupport";
    case WebErrorStatus::MultipleChoices: return "MultipleChoices";
    case WebErrorStatus::MovedPermanently: return "MovedPermanently";
    case WebErrorStatus::Found: return "Found";
    case WebErrorStatus::SeeOther: return "SeeOther";
    case WebErrorStatus::NotModified: return "NotModified";
    case WebErrorStatus::UseProxy: return "UseProxy";
    case WebErrorStatus::TemporaryRedirect: return "TemporaryRedirect";
    case WebErrorStatus::BadRequest: return "BadRequest";
    case WebErrorStatus::Unauthorized: return "Unauthorized";
    case WebErrorStatus::PaymentRequired: return "PaymentRequired";
    case WebErrorStatus::Forbidden: return "Forbidden";
    case WebErrorStatus::NotFound: return "NotFound";
    case WebErrorStatus::MethodNotAllowed: return "MethodNotAllowed";
    case WebErrorStatus::NotAcceptable: return "NotAcceptable";
    case WebErrorStatus::ProxyAuthenticationRequired: return "ProxyAuthenticationRequired";
    case WebErrorStatus::RequestTimeout: return "RequestTimeout";
    case WebErrorStatus::Conflict: return "Conflict";
    case WebErrorStatus::Gone: return "Gone";
    case WebErrorStatus::LengthRequired: return "LengthRequired";
    case WebErrorStatus::PreconditionFailed: return "PreconditionFailed";
    case WebErrorStatus::RequestEntityTooLarge: return "RequestEntityTooLarge";
    case WebErrorStatus::RequestUriTooLong: return "RequestUriTooLong";
    case WebErrorStatus::UnsupportedMediaType: return "UnsupportedMediaType";
    case WebErrorStatus::RequestedRangeNotSatisfiable: return "RequestedRangeNotSatisfiable";
    case WebErrorStatus::ExpectationFailed: return "ExpectationFailed";
    case WebErrorStatus::InternalServerError: return "InternalServerError";
    case WebErrorStatus::NotImplemented: return "NotImplemented";
    case WebErrorStatus::BadGateway: return "BadGateway";
    case WebErrorStatus::ServiceUnavailable: return "ServiceUnavailable";
    case WebErrorStatus::GatewayTimeout: return "GatewayTimeout";
    case WebErrorStatus::HttpVersionNotSupported: return "HttpVersionNotSupported";
    }
    // A value not listed above is logged with its number and reported as "Unknown".
    logError("Unrecognized WebErrorStatus: " + std::to_string(static_cast<std::int32_t>(status)));
    return "Unknown";
}

// Records a navigation the instance starts itself, so that handleNavigationStarting skips the page
// check for it. A null target records an empty string, which then acts like a history-step mark.
void UwpWebView::markOwnNavigation(const std::shared_ptr<Windows::Foundation::Uri>& target) {
    ownNavigations.push_back(eventUrl(target));
    if (ownNavigations.size() > kOwnNavigationsKept) ownNavigations.pop_front();
}

// A back or forward step has no known target, so its mark is empty. It matches any start that no
// address mark claims.
void UwpWebView::markOwnHistoryStep() {
    ownNavigations.emplace_back();
    if (ownNavigations.size() > kOwnNavigationsKept) ownNavigations.pop_front();
}

bool UwpWebView::takeOwnNavigation(const std::string& url) {
    // Its own mark first; marks before it were for navigations that never started.
    auto it = std::find_if(ownNavigations.begin(), ownNavigations.end(),
                           [&](const std::string& mark) { return !mark.empty() && sameTarget(mark, url); });
    // With no matching address mark, the oldest empty mark stands in.
    if (it == ownNavigations.end())
        it = std::find(ownNavigations.begin(), ownNavigations.end(), std::string());
    if (it == ownNavigations.end()) return false;
    // Erases every mark up to and including the one taken. With marks [A, "", B], a start for B
    // clears all three; a start for C takes the empty mark and leaves [B].
    ownNavigations.erase(ownNavigations.begin(), it + 1);
    return true;
}

// Targets that are not local are always allowed. A page that is present but empty is not local, so
// it is refused and logged as "(no address)".
bool UwpWebView::pageMayOpen(const std::string& target, const std::optional<std::string>& page) {
    if (!isLocalUrl(target)) return true;
    // Before the first document no page exists that could have asked.
    if (!page || isLocalPage(*page)) return true;
    logWarning("A page that is not local asked for local content; refused: " + target +
               ", page: " + (page->empty() ? std::string("(no address)") : *page));
    return false;
}

void UwpWebView::handleNavigationStarting(const std::shared_ptr<WebView>&,
                                          const std::shared_ptr<WebViewNavigationStartingEventArgs>& args) {
    if (destroyed.load()) return;
    auto uri = args->Uri();
    std::string url = eventUrl(uri);
    // Every start takes its mark, so that no mark outlives the navigation it was for.
    const bool own = takeOwnNavigation(url);
    // Only starts the page itself caused are checked against the shown page.
    if (!own && !pageMayOpen(url, shownPage)) {
        args->Cancel(true);
        return;
    }
    // A PDF address is cancelled here and fetched by loadPdf. That ends in navigateToPdfViewer,
    // whose local-stream start is marked as the instance's own and does not enter this branch.
    if (isPdfUrl(url) && url.rfind("ms-local-stream:", 0) != 0) {
        args->Cancel(true);
        loadPdf(url);
        return;
    }
    // Counts starts not yet completed. handleNavigationCompleted lowers it, and reportPageFailure
    // reads it.
    ++openLoads;
    // Lets each navigation report a long-running script once.
    stuckReported = false;
    navigating.store(true);
    // A fresh bridge object is attached for each navigation.
    attachPageBridge();
    // Without a URI, pageUrl is cleared and no URL change is sent, but the load start still is.
    pageUrl = uri ? displayUrlFor(url) : std::string();
    if (uri) sendUrlChanged(pageUrl);
    sendLoadStarted();
}

void UwpWebView::attachPageBridge() {
    using namespace TavlinWebViewRuntimeComponent;
    platform::com_ptr<IInspectable> instance;
    // A new bridge instance is made from the factory shared by the process.
    platform::check_hresult(bridgeFactory()->ActivateInstance(instance.put()));
    auto bridge = instance.as<IJavaScriptBridge>();
    // The delegate reaches the instance only through its link, which the end of the
    // instance clears: a late message then finds nothing.
    std::shared_ptr<BridgeLink> link = bridgeLink;
    // The delegate captures the shared link, not this. Holding the link's shared lock while
    // calling keeps the instance from being cleared out from under the call.
    auto delegate = makeMessageEmittedDelegate([link](const platform::hstring& message) {
        std::shared_lock lock(link->mutex);
        if (link->view) link->view->handleBridgeMessage(platform::hstring(message));
    });
    platform::check_hresult(bridge->SetMessageEmittedDelegate(delegate.get()));
    // Pages reach the bridge under the name _tavlinBridge.
    webView->AddWebAllowedObject(platform::hstring(u"_tavlinBridge"), bridge.get());
}

void UwpWebView::handleContentLoading(const std::shared_ptr<WebView>&,
                                      const std::shared_ptr<WebViewContentLoadingEventArgs>& args) {
    if (destroyed.load()) return;
    // The document now in the control. pageMayOpen and handleNewWindowRequested judge later
    // requests against it.
    shownPage = eventUrl(args->Uri());
    // A fixed progress point sent when content starts to arrive.
    sendMessage("HandleLoadProgressUpdate", "0.33");
    // Injected in this order: the eval helper, then the browser agent with its start options, then
    // the iframe watcher.
    executeScript(kEvalToStringScript);
    executeScript(buildBrowserAgentScript());
    executeScript(iframeWatcherScript);
}

void UwpWebView::handleNavigationCompleted(const std::shared_ptr<WebView>&,
                                           const std::shared_ptr<WebViewNavigationCompletedEventArgs>& args) {
    if (destroyed.load()) return;
    // Guards against a completion with no counted start, such as one for a start that was
    // cancelled before it was counted.
    if (openLoads > 0) --openLoads;
    // After reportPageFailure, the completions of the loads open at that moment send nothing, so
    // each load reports only once.
    if (loadsReportedEarly > 0) {
        --loadsReportedEarly;  // its page's failure was its report
        return;
    }
    if (args->IsSuccess()) {
        sendLoadFinished();
        return;
    }
    std::string url = eventUrl(args->Uri());
    WebErrorStatus status = args->WebErrorStatus();
    std::string name = webErrorStatusName(status);
    logWarning("Page load failed with error code: " + name + ", url: " + url);
    // Status values of 300 and up are HTTP status codes (NotFound is 404). The control still shows
    // the server's response for these, so the load counts as finished. Lower values, such as
    // connection and certificate errors, report a failure.
    if (static_cast<std::int32_t>(status) >= 300) {
        sendLoadFinished();
    } else {
        sendLoadFailed(name, url);
    }
}

void UwpWebView::handleNewWindowRequested(const std::shared_ptr<WebView>&,
                                          const std::shared_ptr<WebViewNewWindowRequestedEventArgs>& args) {
    if (destroyed.load()) return;
    // Who asked: the document the request came from, as the control tells it.
    auto referrer = args->Referrer();
    // The requester is the referrer when the control gives one; otherwise it is the shown page.
    if (!pageMayOpen(eventUrl(args->Uri()), referrer ? std::optional(eventUrl(referrer)) : shownPage)) {
        args->Handled(true);  // no other window opens either
        return;
    }
    // The new window's address opens in this same control. It is marked as the instance's own so
    // that its start is not checked a second time against the shown page rather than the referrer.
    markOwnNavigation(args->Uri());
    webView->Navigate(args->Uri());
    args->Handled(true);
}

void UwpWebView::handlePermissionRequested(const std::shared_ptr<WebView>&,
                                           const std::shared_ptr<WebViewPermissionRequestedEventArgs>& args) {
    auto request = args->PermissionRequest();
    bool allow = false;
    // Only geolocation and camera or microphone can be allowed, each by its own flag; every other
    // type is denied.
    switch (request->PermissionType()) {
    case WebViewPermissionType::Geolocation: allow = geolocationEnabled.load(); break;
    case WebViewPermissionType::Media: allow = cameraAndMicrophoneEnabled.load(); break;
    default: allow = false; break;
    }
    if (allow) {
        request->Allow();
    } else {
        request->Deny();
    }
}

void UwpWebView::handleUnsupportedUriSchemeIdentified(
    const std::shared_ptr<WebView>&, const std::shared_ptr<WebViewUnsupportedUriSchemeIdentifiedEventArgs>& args) {
    // With deep linking on, the event is left unhandled for the control's own handling.
    if (deepLinkingEnabled.load()) return;
    args->Handled(true);
    std::string url = eventUrl(args->Uri());
    // Reported as a load that started and failed at once, under the unsupported address.
    sendUrlChanged(url);
    sendLoadStarted();
    sendLoadFailed("UnsupportedUriScheme", url);
}

void UwpWebView::handleSeparateProcessLost(const std::shared_ptr<WebView>&,
                                           const std::shared_ptr<WebViewSeparateProcessLostEventArgs>&) {
    if (destroyed.load()) return;
    // Reported against the current page; its open loads then send no completion report of their
    // own.
    reportPageFailure(WebErrorStatus::Unknown,
                      "The page's web process ended (it crashed or was killed); the next load starts a new one");
}

void UwpWebView::handleLongRunningScriptDetected(const std::shared_ptr<WebView>&,
                                                 const std::shared_ptr<WebViewLongRunningScriptDetectedEventArgs>& args) {
    if (destroyed.load() || stuckReported) return;
    stuckReported = true;
    // duration_cast truncates: a script that has run for 2.9 s is reported as 2 s.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(args->ExecutionTime()).count();
    reportPageFailure(WebErrorStatus::Timeout, "The page stopped answering: its script has run for " +
                                                   std::to_string(seconds) +
                                                   " s without a pause; the next load replaces it");
}

// Reports against pageUrl, the display address of the last start, not the address of the event.
void UwpWebView::reportPageFailure(WebErrorStatus status, const std::string& cause) {
    logWarning(cause + ", url: " + pageUrl);
    sendLoadFailed(webErrorStatusName(status), pageUrl);
    // Every load still open gets its completion swallowed. For example, with openLoads at 1, the
    // next completion lowers both counters to 0 and sends nothing.
    loadsReportedEarly = openLoads;
}

}  // namespace websurface
