// One control's page in WebKit: navigation, events, scripts, web-allowed objects,
// local-stream content and snapshots.

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "local_stream.h"
#include "navigation_tracker.h"
#include "platform/metadata.h"
#include "platform/storage/streams.h"
#include "owned.h"
#include "platform/web/user_agent.h"
#include "webkit_engine.h"

namespace platform::web::webkit::detail {

using namespace Windows::UI::Xaml::Controls;
using Windows::Foundation::AsyncCompletion;
using Windows::Foundation::IAsyncOperation;
using Windows::Foundation::Uri;
using Windows::Web::WebErrorStatus;
using platform::detail::sharedRef;

namespace {

constexpr const char* kDomHandler = "platformDomContentLoaded";
constexpr gint64 kCaptureWait = 2 * G_USEC_PER_SEC;
constexpr const char* kObjectHandler = "platformWebAllowedObject";

// Tells the control when the main frame's document has parsed.
constexpr const char* kDomScript =
    "(function(){var h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers."
    "platformDomContentLoaded;if(!h)return;document.addEventListener('DOMContentLoaded',function(){"
    "h.postMessage(String(location.href));},{once:true});})();";

std::string utf8(const hstring& s) { return toUtf8(s.view()); }

// Page text reaches the control as UTF-16, as it is. A string that is not well-formed (a
// lone surrogate) or holds a NUL would be cut short on its way through UTF-8 and C
// strings, so the page sends it as a list of its clean pieces with those units between
// them as numbers; fromPage reads either form.
constexpr const char* kToNative =
    "function(s){s=String(s);if(s.isWellFormed()&&s.indexOf('\\0')<0)return s;"
    "var p=[],r=/\\0|[\\uD800-\\uDBFF](?![\\uDC00-\\uDFFF])|(?<![\\uD800-\\uDBFF])[\\uDC00-\\uDFFF]/g,l=0,m;"
    "while((m=r.exec(s))){p.push(s.slice(l,m.index),s.charCodeAt(m.index));l=m.index+1}"
    "p.push(s.slice(l));return p}";

std::u16string fromPage(JSCValue* value) {
    auto text = [](JSCValue* v) {
        char* utf8 = jsc_value_to_string(v);
        std::u16string result = toUtf16(utf8 ? utf8 : "");
        g_free(utf8);
        return result;
    };
    if (!jsc_value_is_array(value)) return text(value);
    std::u16string result;
    JSCValue* lengthValue = jsc_value_object_get_property(value, "length");
    const std::int32_t length = jsc_value_to_int32(lengthValue);
    g_object_unref(lengthValue);
    for (std::int32_t i = 0; i < length; ++i) {
        JSCValue* piece = jsc_value_object_get_property_at_index(value, static_cast<guint>(i));
        if (jsc_value_is_number(piece))
            result.push_back(static_cast<char16_t>(jsc_value_to_int32(piece)));
        else
            result += text(piece);
        g_object_unref(piece);
    }
    return result;
}

std::string json(const std::string& s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Schemes WebKit opens itself; a navigation to any other is the application's to handle.
bool webKitOpens(const char* uri) {
    char* scheme = g_uri_parse_scheme(uri);
    if (!scheme) return true;  // not absolute: WebKit reports what it makes of it
    static constexpr const char* known[] = {"http", "https", "file", "about", "data", "blob", "ms-local-stream"};
    bool opens = false;
    for (const char* k : known) opens = opens || g_ascii_strcasecmp(scheme, k) == 0;
    g_free(scheme);
    return opens;
}

std::string viewUri(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri ? uri : "";
}

WebKitFeature* findFeature(const char* identifier) {
    static WebKitFeatureList* all = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
        WebKitFeature* f = webkit_feature_list_get(all, i);
        if (std::strcmp(webkit_feature_get_identifier(f), identifier) == 0) return f;
    }
    return nullptr;
}

}  // namespace

// Counts the control calls in progress, so that signals WebKit emits inside one wait.
class Page::CallScope {
public:
    explicit CallScope(Page& page) : page_(page) { ++page_.callDepth_; }
    ~CallScope() { --page_.callDepth_; }

private:
    Page& page_;
};

Page::Page(const BackendContext& context) : sink_(context.sink), navigation_(*this) {}

Page::~Page() = default;

void Page::open() {
    WebKitWebContext* context = sharedContext();
    content_ = webkit_user_content_manager_new();
    settings_ = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings_, TRUE);
    webkit_settings_set_enable_developer_extras(settings_, FALSE);
    // A page restored from the back/forward cache shows before its load could be refused
    // at NavigationStarting: history steps load their page anew.
    webkit_settings_set_enable_page_cache(settings_, FALSE);
    webkit_settings_set_user_agent(settings_, userAgent().c_str());
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content_, "settings", settings_, nullptr));
    g_object_ref_sink(view_);
    g_object_set_data(G_OBJECT(view_), "platform-page", this);
    cancellable_ = g_cancellable_new();

    window_ = gtk_offscreen_window_new();
    gtk_widget_set_size_request(GTK_WIDGET(view_), width_, height_);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    frames_ = std::make_unique<ComposedFrames>(view_);

    g_signal_connect(view_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, Page* p) -> gboolean { return p->onDraw(cr); }),
                     this);
    // A view no window shows opens no popup of its own (the page draws its lists): the
    // menu is taken as shown and closed again from the loop, unchanged.
    g_signal_connect(view_, "show-option-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitOptionMenu* menu, GdkEvent*, GdkRectangle*, Page* p) -> gboolean {
                         if (p->shownIn_) return FALSE;
                         g_idle_add_full(
                             G_PRIORITY_DEFAULT,
                             +[](gpointer m) -> gboolean {
                                 webkit_option_menu_close(WEBKIT_OPTION_MENU(m));
                                 return G_SOURCE_REMOVE;
                             },
                             g_object_ref(menu), g_object_unref);
                         return TRUE;
                     }),
                     this);
    g_signal_connect(view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, Page* p) -> gboolean {
                         return p->onDecidePolicy(d, t);
                     }),
                     this);
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, Page* p) { p->onLoadChanged(e); }), this);
    g_signal_connect(view_, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, const char* uri, GError* e, Page* p) -> gboolean {
                         return p->onLoadFailed(uri, e);
                     }),
                     this);
    g_signal_connect(view_, "load-failed-with-tls-errors",
                     G_CALLBACK(+[](WebKitWebView*, const char* uri, GTlsCertificate*, GTlsCertificateFlags errors,
                                    Page* p) -> gboolean { return p->onLoadFailedWithTls(uri, errors); }),
                     this);
    g_signal_connect(view_, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* a, Page* p) -> GtkWidget* {
                         return p->onCreate(a);
                     }),
                     this);
    g_signal_connect(view_, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* r, Page* p) -> gboolean {
                         return p->onPermissionRequest(r);
                     }),
                     this);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason r, Page* p) {
                         p->onWebProcessTerminated(r);
                     }),
                     this);
    g_signal_connect(view_, "notify::is-web-process-responsive",
                     G_CALLBACK(+[](GObject*, GParamSpec*, Page* p) {
                         p->liveness_.responsive(webkit_web_view_get_is_web_process_responsive(p->view_),
                                                 g_get_monotonic_time());
                         p->watchLiveness();
                     }),
                     this);
    g_signal_connect(content_, "script-message-received::platformDomContentLoaded",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, Page* p) { p->onDomContentLoaded(); }),
                     this);
    g_signal_connect(content_, "script-message-received::platformWebAllowedObject",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, Page* p) {
                         p->onWebAllowedMessage(webkit_javascript_result_get_js_value(r));
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler(content_, kDomHandler);
    webkit_user_content_manager_register_script_message_handler(content_, kObjectHandler);
    rebuildUserScripts();
    open_ = true;
}

void Page::close() {
    if (!open_) return;
    open_ = false;
    g_cancellable_cancel(cancellable_);
    frames_->close();
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_set_data(G_OBJECT(view_), "platform-page", nullptr);
    for (guint* timer : {&livenessTimer_, &beginTimer_})
        if (*timer) g_source_remove(std::exchange(*timer, 0));
    gate_ = LoadGate();  // a waiting load never goes
    navigation_.close();
    scripts_.clear();  // their operations end as canceled (the cancellable)
    captures_.clear();  // likewise (the frames)
    std::vector<AllowedObject> objects;
    objects.swap(objects_);
    resolver_ = nullptr;
    webkit_web_view_stop_loading(view_);
    // The page's process ends with it, also one that no longer answers (it would not hear
    // that its view closed, and would spin until the application ends).
    webkit_web_view_terminate_web_process(view_);
    // Undelivered steps go with it; a policy decision one held goes to no process now.
    deferred_.clear();
    placeInWindow(nullptr);
    gtk_widget_destroy(window_);
    window_ = nullptr;
    g_object_unref(view_);
    view_ = nullptr;
    g_object_unref(content_);
    content_ = nullptr;
    g_object_unref(settings_);
    settings_ = nullptr;
    g_object_unref(cancellable_);
    cancellable_ = nullptr;
}

// ---------------------------------------------------------------------------
// Event delivery

void Page::deliver(std::function<void()> event) {
    if (callDepth_ == 0 && deferred_.empty()) {
        event();
        return;
    }
    deferred_.push_back(std::move(event));
    if (flushScheduled_) return;
    flushScheduled_ = true;
    auto* weak = new std::weak_ptr<Page>(weak_from_this());
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            if (auto page = static_cast<std::weak_ptr<Page>*>(data)->lock()) page->flushDeferred();
            return G_SOURCE_REMOVE;
        },
        weak, [](gpointer data) { delete static_cast<std::weak_ptr<Page>*>(data); });
}

void Page::flushDeferred() {
    flushScheduled_ = false;
    while (open_ && !deferred_.empty()) {
        auto event = std::move(deferred_.front());
        deferred_.pop_front();
        event();
    }
}

bool Page::starting(const EventUri& uri) {
    auto args = std::make_shared<WebViewNavigationStartingEventArgs>(uri);
    sink_->raise(args);
    return args->Cancel();
}

void Page::contentLoading(const EventUri& uri) { sink_->raise(std::make_shared<WebViewContentLoadingEventArgs>(uri)); }

void Page::domContentLoaded(const EventUri& uri) { sink_->raise(std::make_shared<WebViewDOMContentLoadedEventArgs>(uri)); }

void Page::completed(const EventUri& uri, bool success, WebErrorStatus status) {
    sink_->raise(std::make_shared<WebViewNavigationCompletedEventArgs>(uri, success, status));
}

// ---------------------------------------------------------------------------
// Signals

bool Page::onDecidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Content WebKit cannot show would become a download: refuse it instead.
        if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
            return false;
        webkit_policy_decision_ignore(decision);
        return true;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!webKitOpens(uri.c_str())) {
        webkit_policy_decision_ignore(decision);
        navigation_.refused(uri);
        deliver([this, uri] {
            sink_->raise(std::make_shared<WebViewUnsupportedUriSchemeIdentifiedEventArgs>(parseUri(uri)));
            // Not handled: there is no other application to hand the URI to.
        });
        return true;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return false;  // goes on to "create"
    if (webkit_navigation_action_is_redirect(action)) return false;
    gate_.started();  // the page answers: a load asked for before now needs no second try
    const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
    auto nav = navigation_.decide(uri, kind == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD || kind == WEBKIT_NAVIGATION_TYPE_RELOAD ||
                                           kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED);
    if (!nav) return false;
    deliver([this, held = sharedRef(decision), nav = *nav] {
        if (navigation_.start(nav)) {
            webkit_policy_decision_use(held.get());
            letThrough();
        } else {
            webkit_policy_decision_ignore(held.get());
        }
    });
    return true;
}

void Page::onLoadChanged(WebKitLoadEvent event) {
    pageGone_.clear();  // a process runs the view's loads again
    if (event == WEBKIT_LOAD_COMMITTED)
        liveness_.documentShown(g_get_monotonic_time());
    else
        liveness_.answered(g_get_monotonic_time());
    switch (event) {
    case WEBKIT_LOAD_STARTED: {
        auto start = navigation_.loadStarting(viewUri(view_));
        deliver([this, start] {
            if (navigation_.loadStarted(start.uri, start.pageAsked)) webkit_web_view_stop_loading(view_);
        });
        loadBegun();
        break;
    }
    case WEBKIT_LOAD_COMMITTED: {
        std::string uri = viewUri(view_);
        navigation_.committing(uri);
        deliver([this, uri] { navigation_.contentCommitted(uri); });
        break;
    }
    case WEBKIT_LOAD_FINISHED: loadFinished(); break;
    case WEBKIT_LOAD_REDIRECTED: break;
    }
}

void Page::loadFinished() {
    frames_->navigationEnded();
    std::string uri = viewUri(view_);
    unsigned status = 0;
    if (WebKitWebResource* main = webkit_web_view_get_main_resource(view_))
        if (WebKitURIResponse* response = webkit_web_resource_get_response(main))
            status = webkit_uri_response_get_status_code(response);
    deliver([this, uri, status] { navigation_.loadFinished(uri, status); });
}

void Page::onDomContentLoaded() {
    liveness_.answered(g_get_monotonic_time());
    deliver([this] { navigation_.domContentLoaded(); });
}

bool Page::onLoadFailed(const char* uri, const GError* error) {
    liveness_.answered(g_get_monotonic_time());
    std::string failing = uri ? uri : "";
    WebErrorStatus status = statusForError(error);
    bool canceled = error && ((error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
                              (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED));
    deliver([this, failing, status, canceled] { navigation_.loadFailed(failing, status, canceled); });
    loadBegun();
    return true;  // no error page: the view keeps what it showed
}

bool Page::onLoadFailedWithTls(const char* uri, GTlsCertificateFlags errors) {
    std::string failing = uri ? uri : "";
    WebErrorStatus status = statusForTlsErrors(errors);
    deliver([this, failing, status] { navigation_.loadFailed(failing, status, false); });
    loadBegun();
    return true;
}

GtkWidget* Page::onCreate(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = request ? webkit_uri_request_get_uri(request) : "";
    std::string referrer = navigation_.opener();
    deliver([this, uri, referrer] {
        auto args = std::make_shared<WebViewNewWindowRequestedEventArgs>(parseUri(uri), parseUri(referrer));
        sink_->raise(args);
        // Handled or not, no second window opens in this process.
    });
    return nullptr;
}

bool Page::onPermissionRequest(WebKitPermissionRequest* request) {
    std::optional<WebViewPermissionType> type;
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
        type = WebViewPermissionType::Geolocation;
    } else if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        type = webkit_user_media_permission_is_for_display_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request))
                   ? WebViewPermissionType::Screen
                   : WebViewPermissionType::Media;
    } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
        type = WebViewPermissionType::WebNotifications;
    } else if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) {
        type = WebViewPermissionType::PointerLock;
    }
    if (!type) {
        webkit_permission_request_deny(request);
        return true;
    }
    g_object_ref(request);
    std::string uri = viewUri(view_);
    std::uint32_t id = nextPermissionId_++;
    deliver([this, request, type, uri, id] {
        // The decision may come later from any thread (Defer); WebKit hears it on the UI thread.
        auto decided = [request](WebViewPermissionState state) {
            auto apply = [request, state] {
                if (state == WebViewPermissionState::Allow)
                    webkit_permission_request_allow(request);
                else
                    webkit_permission_request_deny(request);
                g_object_unref(request);
            };
            try {
                runOnUi(apply);
            } catch (...) {
            }
        };
        auto permission = std::make_shared<WebViewPermissionRequest>(id, *type, parseUri(uri), decided);
        sink_->raise(std::make_shared<WebViewPermissionRequestedEventArgs>(permission));
        if (permission->State() == WebViewPermissionState::Unknown) permission->Deny();
    });
    return true;
}

void Page::onWebAllowedMessage(JSCValue* value) {
    liveness_.answered(g_get_monotonic_time());
    if (!value || !jsc_value_is_array(value)) return;
    auto item = [value](unsigned i) {
        JSCValue* v = jsc_value_object_get_property_at_index(value, i);
        std::u16string r = fromPage(v);
        g_object_unref(v);
        return r;
    };
    const std::string name = toUtf8(item(0)), method = toUtf8(item(1));
    const std::u16string text = item(2);
    com_ptr<IInspectable> object;
    GUID iid{};
    for (const auto& o : objects_) {
        if (o.name == name) {
            object = o.object;
            iid = o.iid;
        }
    }
    if (!object) return;
    hstring message(text);
    // No lock is held: the object may call back into anything.
    metadata::invokeWebMethod(object.get(), iid, method, message.get());
}

// ---------------------------------------------------------------------------
// The page's process: lost, stuck, ended

guint Page::every(guint milliseconds, bool (*tick)(Page&)) {
    struct Timer {
        std::weak_ptr<Page> page;
        bool (*tick)(Page&);
    };
    return g_timeout_add_full(
        G_PRIORITY_DEFAULT, milliseconds,
        [](gpointer data) -> gboolean {
            auto* timer = static_cast<Timer*>(data);
            auto page = timer->page.lock();
            return page && page->open_ && timer->tick(*page) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        new Timer{weak_from_this(), tick}, [](gpointer data) { delete static_cast<Timer*>(data); });
}

void Page::letThrough() {
    gate_.letThrough();
    if (beginTimer_) g_source_remove(beginTimer_);
    beginTimer_ = every(LoadGate::kBeginWaitMs, [](Page& page) {
        page.beginTimer_ = 0;
        page.loadBegun();
        return false;
    });
}

void Page::loadBegun() {
    if (beginTimer_) g_source_remove(std::exchange(beginTimer_, 0));
    CallScope scope(*this);  // what the waiting load makes WebKit report comes after this
    gate_.begun();
}

void Page::watchLiveness() {
    if (livenessTimer_ || !liveness_.owed()) return;
    livenessTimer_ = every(1000, [](Page& page) {
        if (!page.liveness_.owed()) {
            page.livenessTimer_ = 0;
            return false;
        }
        const gint64 now = g_get_monotonic_time();
        // A capture that waits long for a process WebKit calls unresponsive fails (the next
        // one may have better luck), so that whoever captures is never held for good by a
        // stuck page. One that is only slow (a busy machine) is waited for.
        std::vector<AsyncCompletion<std::shared_ptr<const PageImage>>> late;
        std::erase_if(page.captures_, [&](const auto& entry) {
            if (now - entry.second.started < kCaptureWait || !page.liveness_.webKitComplains()) return false;
            late.push_back(entry.second.op);
            return true;
        });
        for (auto& op : late) op.fail(E_FAIL, "the page did not answer in time");
        if (auto silent = page.liveness_.check(now)) page.pageStuck(*silent);
        return true;
    });
}

void Page::pageStuck(gint64 silentMicroseconds) {
    for (auto& [id, capture] : std::exchange(captures_, {})) capture.op.fail(E_FAIL, "the page does not answer");
    const Windows::Foundation::TimeSpan executionTime(silentMicroseconds * 10);
    deliver([this, executionTime] {
        sink_->raise(std::make_shared<WebViewLongRunningScriptDetectedEventArgs>(executionTime));
        if (!open_ || !liveness_.stuck()) return;
        // A load asked for before it was found stuck has waited behind it: it goes ahead in
        // a new process.
        CallScope scope(*this);
        if (gate_.hasNewest()) {
            webkit_web_view_terminate_web_process(view_);
            gate_.repeat();
        }
    });
}

void Page::onWebProcessTerminated(WebKitWebProcessTerminationReason reason) {
    // Only the control ends a page's process (one that stopped answering, for a new load).
    const bool ended = reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API;
    pageGone_ = ended ? "the page stopped answering and was ended"
                      : "the page is gone: its web process ended (it crashed or was killed)";
    liveness_.processEnded(g_get_monotonic_time());
    navigation_.processGone();
    auto scripts = std::exchange(scripts_, {});
    for (auto& [id, op] : scripts) op.fail(E_FAIL, pageGone_);
    // A capture waiting for the page would wait for good, and with it whoever captures.
    for (auto& [id, capture] : std::exchange(captures_, {})) capture.op.fail(E_FAIL, pageGone_);
    deliver([this, ended] {
        if (!ended) sink_->raise(std::make_shared<WebViewSeparateProcessLostEventArgs>());
        if (open_) navigation_.processEnded(ended);
    });
    loadBegun();  // a load waiting for the lost one goes now, into a new process
}

// ---------------------------------------------------------------------------
// Control calls

void Page::beginLoad() {
    navigation_.loadCalled();
    gate_.drop();
    // A page that stopped answering would never take the load: it ends, and the load runs
    // in a new process.
    if (liveness_.stuck()) webkit_web_view_terminate_web_process(view_);
}

void Page::navigate(const std::shared_ptr<Uri>& uri) {
    CallScope scope(*this);
    beginLoad();
    std::string text = utf8(uri->AbsoluteUri());
    navigation_.expect(text);
    gate_.call([this, text] { webkit_web_view_load_uri(view_, text.c_str()); });
}

void Page::navigateToString(const hstring& html) {
    CallScope scope(*this);
    beginLoad();
    navigation_.expectString();
    gate_.call([this, text = utf8(html)] { webkit_web_view_load_html(view_, text.c_str(), nullptr); },
               [this] { navigation_.stringDropped(); });
}

void Page::navigateWithRequest(const std::shared_ptr<Windows::Web::Http::HttpRequestMessage>& message) {
    CallScope scope(*this);
    if (utf8(message->Method()->Method()) != "GET")
        throw hresult_error(E_NOTIMPL, "the web view navigates with GET requests only");
    beginLoad();
    std::string text = utf8(message->RequestUri()->AbsoluteUri());
    std::shared_ptr<WebKitURIRequest> request(webkit_uri_request_new(text.c_str()), g_object_unref);
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request.get())) {
        for (const auto& [name, value] : message->Headers()->entries())
            soup_message_headers_append(headers, utf8(name).c_str(), utf8(value).c_str());
    }
    navigation_.expect(text);
    gate_.call([this, request] { webkit_web_view_load_request(view_, request.get()); });
}

void Page::navigateToLocalStream(const std::shared_ptr<Uri>& uri,
                                 const std::shared_ptr<Windows::Web::IUriToStreamResolver>& resolver) {
    CallScope scope(*this);
    beginLoad();
    resolver_ = resolver;
    std::string text = utf8(uri->AbsoluteUri());
    navigation_.expect(text);
    gate_.call([this, text] { webkit_web_view_load_uri(view_, text.c_str()); });
}

void Page::goBack() {
    CallScope scope(*this);
    if (!webkit_web_view_can_go_back(view_)) return;
    beginLoad();
    navigation_.expectHistoryStep();
    gate_.call([this] { webkit_web_view_go_back(view_); }, [this] { navigation_.historyStepDropped(); });
}

void Page::goForward() {
    CallScope scope(*this);
    if (!webkit_web_view_can_go_forward(view_)) return;
    beginLoad();
    navigation_.expectHistoryStep();
    gate_.call([this] { webkit_web_view_go_forward(view_); }, [this] { navigation_.historyStepDropped(); });
}

void Page::refresh() {
    CallScope scope(*this);
    beginLoad();
    navigation_.expectHistoryStep();
    gate_.call([this] { webkit_web_view_reload(view_); }, [this] { navigation_.historyStepDropped(); });
}

void Page::stop() {
    CallScope scope(*this);
    gate_.drop();  // a load still waiting for its turn never goes
    gate_.started();
    auto step = navigation_.stop();
    if (step.ended)
        deliver([this, nav = *step.ended] { navigation_.endStopped(nav); });
    else if (step.stopWebKit)
        webkit_web_view_stop_loading(view_);
}

bool Page::canGoBack() const { return webkit_web_view_can_go_back(view_); }
bool Page::canGoForward() const { return webkit_web_view_can_go_forward(view_); }

std::shared_ptr<Uri> Page::source() const {
    if (navigation_.showsString()) return nullptr;
    std::string uri = viewUri(view_);
    if (uri.empty() || uri == "about:blank") return nullptr;
    return parseUri(uri);
}

hstring Page::documentTitle() const {
    const char* title = webkit_web_view_get_title(view_);
    return hstring(toUtf16(title ? title : ""));
}

IAsyncOperation<hstring> Page::invokeScript(const hstring& name, const std::vector<hstring>& args) {
    CallScope scope(*this);
    // The call runs as the page's own global function call; the outcome comes back
    // tagged: v (value), u (no such function), e (the script threw).
    std::string list = "[";
    for (std::size_t i = 0; i < args.size(); ++i) list += (i ? "," : "") + json(utf8(args[i]));
    list += "]";
    std::string script =
        "(function(toNative){var f;try{f=globalThis[" + json(utf8(name)) +
        "];}catch(e){return 'u';}if(typeof f!=='function')return 'u';try{var r=f.apply(globalThis," + list +
        ");return toNative('v'+(r===undefined||r===null?'':String(r)));}catch(e){var m='';try{m=String(e);}catch(x){}"
        "return toNative('e'+m);}})(" + std::string(kToNative) + ")";

    AsyncCompletion<hstring> op;
    if (!pageGone_.empty()) {
        op.fail(E_FAIL, pageGone_);
        return op.operation();
    }
    // The page owes an answer from now on; one that does not come in time makes it stuck.
    const std::uint64_t id = nextScript_++;
    scripts_.emplace(id, op);
    liveness_.scriptSent(id, g_get_monotonic_time());
    watchLiveness();
    struct Call {
        AsyncCompletion<hstring> op;
        std::weak_ptr<Page> page;
        std::uint64_t id;
    };
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), gssize(script.size()), nullptr, nullptr, cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            const AsyncCompletion<hstring>* done = &call->op;
            auto page = call->page.lock();
            if (page && !page->open_) page = nullptr;
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                if (page) page->scriptEnded(call->id, false);
                if (error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) {
                    done->cancel();
                } else {
                    // WebKit fails a script whose process has gone before it says the process
                    // went; by the next turn the page knows, and the failure says so.
                    std::string message = error ? error->message : "the script could not run";
                    auto later = [op = call->op, weak = call->page, message] {
                        auto page = weak.lock();
                        op.fail(E_FAIL, page && !page->pageGone_.empty() ? page->pageGone_ : message);
                    };
                    g_idle_add_full(
                        G_PRIORITY_DEFAULT,
                        [](gpointer f) -> gboolean {
                            (*static_cast<decltype(later)*>(f))();
                            return G_SOURCE_REMOVE;
                        },
                        new decltype(later)(std::move(later)), [](gpointer f) { delete static_cast<decltype(later)*>(f); });
                }
                if (error) g_error_free(error);
                return;
            }
            if (page) page->scriptEnded(call->id, true);
            std::u16string tagged = fromPage(value);
            g_object_unref(value);
            char16_t tag = tagged.empty() ? u'u' : tagged[0];
            std::u16string rest = tagged.empty() ? u"" : tagged.substr(1);
            if (tag == u'v')
                done->complete(hstring(rest));
            else if (tag == u'e')
                done->fail(SCRIPT_E_REPORTED, rest.empty() ? std::string("the script threw") : toUtf8(rest));
            else
                done->fail(metadata::DISP_E_UNKNOWNNAME, "the page has no such function");
        },
        new Call{op, weak_from_this(), id});
    return op.operation();
}

void Page::scriptEnded(std::uint64_t id, bool answered) {
    scripts_.erase(id);
    if (answered)
        liveness_.scriptAnswered(id, g_get_monotonic_time());
    else
        liveness_.scriptForgotten(id);
}

void Page::addWebAllowedObject(const hstring& name, com_ptr<IInspectable> object, const GUID& iid) {
    CallScope scope(*this);
    std::string n = utf8(name);
    com_ptr<IInspectable> replaced;
    bool found = false;
    for (auto& o : objects_) {
        if (o.name == n) {
            replaced = std::exchange(o.object, std::move(object));
            o.iid = iid;
            found = true;
        }
    }
    if (!found) objects_.push_back({n, std::move(object), iid});
    rebuildUserScripts();
}

void Page::rebuildUserScripts() {
    webkit_user_content_manager_remove_all_scripts(content_);
    auto add = [this](const std::string& source, WebKitUserContentInjectedFrames frames) {
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                          nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, script);
        webkit_user_script_unref(script);
    };
    add(kDomScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
    if (objects_.empty()) return;
    // Each object becomes a page object whose methods post [object, method, text].
    std::string source =
        "(function(){var h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers."
        "platformWebAllowedObject;if(!h)return;function def(name,methods){var o={};methods.forEach(function(m){"
        "o[m]=function(text){h.postMessage([name,m,toNative(text)]);};});Object.defineProperty(window,name,"
        "{value:Object.freeze(o),configurable:true,writable:true,enumerable:false});}var toNative=" +
        std::string(kToNative) + ";";
    for (const auto& o : objects_) {
        std::string methods = "[";
        bool first = true;
        for (const auto& m : metadata::webMethods(o.iid)) {
            methods += (first ? "" : ",") + json(m.projectedName);
            first = false;
        }
        methods += "]";
        source += "def(" + json(o.name) + "," + methods + ");";
    }
    source += "})();";
    add(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
}

bool Page::focus() {
    CallScope scope(*this);
    // The view takes the focus inside its window. An off-screen window never becomes the
    // active toplevel (there is no X window to focus; a made-up focus event sends GDK to
    // X with a window it does not have), so the page itself is not told it has focus.
    gtk_window_set_focus(GTK_WINDOW(window_), GTK_WIDGET(view_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return true;
}

void Page::settingChanged(std::string_view name, bool value) {
    if (name == "IsJavaScriptEnabled") {
        webkit_settings_set_enable_javascript(settings_, value);
    } else if (name == "IsIndexedDBEnabled") {
        if (WebKitFeature* f = findFeature("IndexedDBAPI")) webkit_settings_set_feature_enabled(settings_, f, value);
    }
}

void Page::backgroundChanged(Windows::UI::Color color) {
    background_ = color;
    GdkRGBA rgba{color.R / 255.0, color.G / 255.0, color.B / 255.0, color.A / 255.0};
    webkit_web_view_set_background_color(view_, &rgba);
}

void Page::sizeChanged(double width, double height) {
    auto whole = [](double v, int fallback) {
        return std::isfinite(v) && v >= 1 && v < 16384 ? static_cast<int>(std::lround(v)) : fallback;
    };
    width_ = whole(width, width_);
    height_ = whole(height, height_);
    if (shownIn_) return;  // the window's layout sizes it
    gtk_widget_set_size_request(GTK_WIDGET(view_), width_, height_);
    gtk_window_resize(GTK_WINDOW(window_), width_, height_);
}

void Page::placeInWindow(const WebViewBackend::WindowPlacement* placement) {
    GtkWidget* widget = GTK_WIDGET(view_);
    GtkWidget* target = placement ? static_cast<GtkWidget*>(placement->container) : nullptr;
    if (target != shownIn_) {
        g_object_ref(widget);
        gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(widget)), widget);
        if (target)
            gtk_fixed_put(GTK_FIXED(target), widget, placement->x, placement->y);
        else
            gtk_container_add(GTK_CONTAINER(window_), widget);
        g_object_unref(widget);
        shownIn_ = target;
    }
    if (target) {
        gtk_fixed_move(GTK_FIXED(target), widget, placement->x, placement->y);
        gtk_widget_set_size_request(widget, std::max(1, placement->width), std::max(1, placement->height));
    } else {
        gtk_widget_set_size_request(widget, width_, height_);
    }
    gtk_widget_show(widget);
}

gboolean Page::onDraw(cairo_t* cr) {
    if (shownIn_) return FALSE;  // a person sees this one: draw it whole
    return frames_->draw(cr);
}

IAsyncOperation<std::shared_ptr<const PageImage>> Page::capture() {
    CallScope scope(*this);
    AsyncCompletion<std::shared_ptr<const PageImage>> mine;
    if (liveness_.stuck()) {
        // A page that does not answer draws nothing new: a failure, after a frame's time.
        auto* later = new AsyncCompletion<std::shared_ptr<const PageImage>>(mine);
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, 100,
            [](gpointer data) -> gboolean {
                static_cast<AsyncCompletion<std::shared_ptr<const PageImage>>*>(data)->fail(
                    E_FAIL, "the page does not answer");
                return G_SOURCE_REMOVE;
            },
            later, [](gpointer data) { delete static_cast<AsyncCompletion<std::shared_ptr<const PageImage>>*>(data); });
        return mine.operation();
    }
    // A capture may wait for the page (a snapshot): it is owed until it ends, and fails
    // when the page is found stuck.
    const std::uint64_t id = nextScript_++;
    auto inner = frames_->capture(background_.A < 255);
    mine.setCancelHook([inner] { inner.Cancel(); });
    captures_.emplace(id, Capture{mine, g_get_monotonic_time()});
    liveness_.scriptSent(id, g_get_monotonic_time());
    watchLiveness();
    inner.stateHandle()->onDone([inner, mine, id, weak = weak_from_this()] {
        if (auto page = weak.lock()) {
            page->captures_.erase(id);
            page->liveness_.scriptForgotten(id);
        }
        try {
            if (inner.Status() == Windows::Foundation::AsyncStatus::Canceled)
                mine.cancel();
            else
                mine.complete(inner.GetResults());
        } catch (...) {
            mine.fail(std::current_exception());
        }
    });
    return mine.operation();
}

void Page::applyUserAgent(const std::string& agent) {
    if (open_) webkit_settings_set_user_agent(settings_, agent.c_str());
}

// ---------------------------------------------------------------------------
// Local-stream content: the resolver's stream, handed to WebKit as the page reads it.

void Page::serveLocalStream(WebKitURISchemeRequest* request) {
    auto resolver = resolver_;
    auto uri = parseUri(webkit_uri_scheme_request_get_uri(request));
    if (!resolver || !uri) {
        finishNotFound(request);
        return;
    }
    g_object_ref(request);
    try {
        auto resolving = resolver->UriToStreamAsync(uri);
        resolving.stateHandle()->onDone([resolving, request] {
            std::shared_ptr<Windows::Storage::Streams::IInputStream> stream;
            try {
                stream = resolving.GetResults();
            } catch (...) {
            }
            answerLocalStream(request, std::move(stream));
        });
    } catch (...) {
        answerLocalStream(request, nullptr);
    }
}

}  // namespace platform::web::webkit::detail
