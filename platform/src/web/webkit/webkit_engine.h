// Inside the WebKit engine: the process-wide web context and the page behind
// one WebView control. Everything here lives on the UI thread (the GTK main
// thread) unless a member says otherwise.
#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frames.h"
#include "local_stream.h"
#include "navigation_tracker.h"
#include "owned.h"
#include "permissions.h"
#include "user_scripts.h"
#include "view_placement.h"
#include "page_liveness.h"
#include "platform/web/backend.h"
#include "platform/web/http_filters.h"

namespace platform::web::webkit::detail {

// The one web context of the process, with its website data (cookies, caches, storage)
// in the application's folders and the "ms-local-stream" scheme; made on first use.
WebKitWebContext* sharedContext();
WebKitWebsiteDataManager* sharedDataManager();
// Why website data lives in memory only for this run; empty when it is kept.
const std::string& websiteDataInMemoryOnly();

// Runs `work` on the UI thread: at once when called there, else posted to the
// dispatcher. Raises the platform error when no UI loop runs.
void runOnUi(std::function<void()> work);
// A new reference to a WebKit object for callbacks on any thread: let go of on the UI
// thread (kept when no UI loop runs any more).
template <typename T>
std::shared_ptr<T> uiRef(T* object) {
    return std::shared_ptr<T>(static_cast<T*>(g_object_ref(object)), [](T* held) {
        try {
            runOnUi([held] { g_object_unref(held); });
        } catch (...) {
        }
    });
}

// The status a failed load reports for a WebKit, GIO, resolver, TLS or HTTP error.
Windows::Web::WebErrorStatus statusForError(const GError* error);
Windows::Web::WebErrorStatus statusForTlsErrors(GTlsCertificateFlags errors);
// The store behind the platform's cookie manager while this engine is chosen.
std::shared_ptr<CookieStore> makeCookieStore();
// A snapshot's pixels, packed rows of premultiplied BGRA.
std::shared_ptr<PageImage> imageFromSurface(cairo_surface_t* surface);

class Page;

// The page behind a control, or null.
Page* pageForView(WebKitWebView* view);
// The open pages, which follow the process-wide user agent.
void registerOpenPage(Page* page);
void unregisterOpenPage(Page* page);

// One control's WebKitWebView, and the glue that turns WebKit's signals into the control's
// events. Owned by its backend through a shared pointer; signal handlers and pending WebKit
// callbacks reach it only while it is open.
class Page : public std::enable_shared_from_this<Page>, private NavigationEvents {
public:
    explicit Page(const BackendContext& context);
    ~Page() override;

    void open();   // makes the widgets; UI thread
    void close();  // disconnects, cancels what is pending and frees the widgets; UI thread

    void navigate(const std::shared_ptr<Windows::Foundation::Uri>& uri);
    void navigateToString(const hstring& html);
    void navigateWithRequest(const std::shared_ptr<Windows::Web::Http::HttpRequestMessage>& request);
    void navigateToLocalStream(const std::shared_ptr<Windows::Foundation::Uri>& uri,
                               const std::shared_ptr<Windows::Web::IUriToStreamResolver>& resolver);
    void goBack();
    void goForward();
    void refresh();
    void stop();
    bool canGoBack() const;
    bool canGoForward() const;
    std::shared_ptr<Windows::Foundation::Uri> source() const;
    hstring documentTitle() const;
    Windows::Foundation::IAsyncOperation<hstring> invokeScript(const hstring& name, const std::vector<hstring>& args);
    void addWebAllowedObject(const hstring& name, com_ptr<IInspectable> object, const GUID& iid);
    bool focus();
    void settingChanged(std::string_view name, bool value);
    void backgroundChanged(Windows::UI::Color color);
    void sizeChanged(double width, double height);
    Windows::Foundation::IAsyncOperation<std::shared_ptr<const PageImage>> capture();
    // Shows the view live in a container of the application's window, or (null) puts it
    // back into its off-screen window.
    void placeInWindow(const WebViewBackend::WindowPlacement* placement);

    void applyUserAgent(const std::string& agent);
    // A request of the page for an "ms-local-stream" resource.
    void serveLocalStream(WebKitURISchemeRequest* request);

    WebKitWebView* view() const noexcept { return view_.get(); }

private:
    class CallScope;
    struct ScriptCall;

    void connectNavigationSignals();
    void connectPageSignals();

    // Events go to the control in the order WebKit reported them; a signal that arrives
    // while a control call is running (or behind one that did) waits for the loop.
    void deliver(std::function<void()> event);
    void flushDeferred();

    // The navigation events, raised on the control.
    bool starting(const EventUri& uri) override;
    void contentLoading(const EventUri& uri) override;
    void domContentLoaded(const EventUri& uri) override;
    void completed(const EventUri& uri, bool success, Windows::Web::WebErrorStatus status) override;

    // Signal handlers.
    bool onDecidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    void onLoadChanged(WebKitLoadEvent event);
    void loadFinished();
    bool onLoadFailed(const char* uri, const GError* error);
    bool onLoadFailedWithTls(const char* uri, GTlsCertificateFlags errors);
    GtkWidget* onCreate(WebKitNavigationAction* action);
    gboolean onShowOptionMenu(WebKitOptionMenu* menu);
    gboolean onDraw(cairo_t* cr);
    void onWebProcessTerminated(WebKitWebProcessTerminationReason reason);

    // The page's process. `every` runs `tick` while it returns true and the page is open.
    guint every(guint milliseconds, bool (*tick)(Page&));
    void letThrough();  // WebKit was told to go ahead with a load
    void loadBegun();   // that load began or ended (or the wait for it did)
    void watchLiveness();
    void pageFlooded();
    void probe(std::function<void()> answered);
    void failLateCaptures(gint64 now);
    void pageStuck(gint64 silentMicroseconds);
    static void scriptDone(GObject* source, GAsyncResult* result, gpointer data);
    void scriptEnded(std::uint64_t id, bool answered);
    void sendScript(std::uint64_t id, const std::string& script);
    void sendHeldScripts();  // to the document that shows now
    void beginLoad();  // the start of every load call
    void historyStep(void (*step)(WebKitWebView*));

    std::shared_ptr<WebViewEventSink> sink_;
    platform::detail::GObjectPtr<WebKitWebView> view_;
    platform::detail::GObjectPtr<WebKitSettings> settings_;
    platform::detail::GObjectPtr<GCancellable> cancellable_;
    std::unique_ptr<UserScripts> userScripts_;
    std::unique_ptr<ViewPlacement> placement_;
    bool open_ = false;

    int callDepth_ = 0;
    std::deque<std::function<void()>> deferred_;
    bool flushScheduled_ = false;

    std::unique_ptr<ComposedFrames> frames_;  // what captures hand over
    NavigationTracker navigation_;
    LoadGate gate_;
    Liveness liveness_;
    std::map<std::uint64_t, Windows::Foundation::AsyncCompletion<hstring>> scripts_;  // not answered yet
    bool documentAwaited_ = false;  // committed; the new document has not begun
    std::vector<std::pair<std::uint64_t, std::string>> heldScripts_;  // sent once it has
    struct Capture {
        Windows::Foundation::AsyncCompletion<std::shared_ptr<const PageImage>> op;
        gint64 started;
    };
    std::map<std::uint64_t, Capture> captures_;  // waiting for the frames
    std::uint64_t nextScript_ = 1;  // of scripts and captures
    bool flooded_ = false;           // the page sent too much: its process is being ended
    std::string pageGone_;           // why scripts fail: the page's process ended and no load followed
    guint livenessTimer_ = 0, beginTimer_ = 0;

    Permissions permissions_;
    LocalStreamServer localStream_;
    Windows::UI::Color background_ = Windows::UI::Colors::White();
};

}  // namespace platform::web::webkit::detail
