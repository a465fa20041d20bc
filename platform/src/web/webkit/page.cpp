// One control's page in WebKit: the glue between the control's calls, WebKit's signals and
// the page's concerns (navigation, user scripts, permissions, local-stream content, where
// the view is), and the page's process (scripts it owes an answer, captures, liveness).
#include <gtk/gtk.h>

#include <cstring>

#include "platform/metadata.h"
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

constexpr gint64 kCaptureWait = 2 * G_USEC_PER_SEC;

std::string utf8(const hstring& s) { return toUtf8(s.view()); }

// Schemes WebKit opens itself; a navigation to any other is the application's to handle.
bool webKitOpens(const char* uri) {
    g_autofree char* scheme = g_uri_parse_scheme(uri);
    if (!scheme) return true;  // not absolute: WebKit reports what it makes of it
    static constexpr const char* known[] = {"http", "https", "file", "about", "data", "blob", "ms-local-stream"};
    bool opens = false;
    for (const char* k : known) opens = opens || g_ascii_strcasecmp(scheme, k) == 0;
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

// Runs `work` from the loop after `milliseconds` (0: once what runs now has ended).
void later(guint milliseconds, std::function<void()> work, gint priority = G_PRIORITY_DEFAULT) {
    using Work = std::function<void()>;
    auto run = [](gpointer w) -> gboolean {
        (*static_cast<Work*>(w))();
        return G_SOURCE_REMOVE;
    };
    auto free = [](gpointer w) { delete static_cast<Work*>(w); };
    if (milliseconds == 0)
        g_idle_add_full(priority, run, new Work(std::move(work)), free);
    else
        g_timeout_add_full(priority, milliseconds, run, new Work(std::move(work)), free);
}

// The answer of invoke_script.js: v and the value, e and what the script threw, or u.
void answerScript(AsyncCompletion<hstring> done, const std::u16string& tagged) {
    const char16_t tag = tagged.empty() ? u'u' : tagged[0];
    const std::u16string rest = tagged.empty() ? u"" : tagged.substr(1);
    if (tag == u'v')
        done.complete(hstring(rest));
    else if (tag == u'e')
        done.fail(SCRIPT_E_REPORTED, rest.empty() ? std::string("the script threw") : toUtf8(rest));
    else
        done.fail(metadata::DISP_E_UNKNOWNNAME, "the page has no such function");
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

// A script sent to the page, until WebKit answers.
struct Page::ScriptCall {
    AsyncCompletion<hstring> op;
    std::weak_ptr<Page> page;
    std::uint64_t id;
};

Page::Page(const BackendContext& context) : sink_(context.sink), navigation_(*this), permissions_(context.sink) {}

Page::~Page() {
    if (!open_) return;
    // Never closed: no UI loop runs any more, and the widgets go with the process.
    (void)placement_.release();
    (void)userScripts_.release();
    (void)view_.release();
    (void)settings_.release();
    (void)cancellable_.release();
}

void Page::open() {
    userScripts_ = std::make_unique<UserScripts>([this] { liveness_.answered(g_get_monotonic_time()); },
                                                 [this] { sendHeldScripts(); },
                                                 [this] { deliver([this] { navigation_.domContentLoaded(); }); },
                                                 [this] { pageFlooded(); },
                                                 [this](std::function<void()> answered) { probe(std::move(answered)); });
    settings_.reset(webkit_settings_new());
    webkit_settings_set_javascript_can_open_windows_automatically(settings_.get(), TRUE);
    webkit_settings_set_enable_developer_extras(settings_.get(), FALSE);
    // A page restored from the back/forward cache shows before its load could be refused
    // at NavigationStarting: history steps load their page anew.
    webkit_settings_set_enable_page_cache(settings_.get(), FALSE);
    webkit_settings_set_user_agent(settings_.get(), userAgent().c_str());
    view_.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", sharedContext(),
                                                               "user-content-manager", userScripts_->content(),
                                                               "settings", settings_.get(), nullptr))));
    g_object_set_data(G_OBJECT(view_.get()), "platform-page", this);
    cancellable_.reset(g_cancellable_new());
    placement_ = std::make_unique<ViewPlacement>(GTK_WIDGET(view_.get()));
    frames_ = std::make_unique<ComposedFrames>(view_.get());
    connectNavigationSignals();
    connectPageSignals();
    open_ = true;
}

void Page::connectNavigationSignals() {
    g_signal_connect(view_.get(), "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, Page* p) -> gboolean {
                         return p->onDecidePolicy(d, t);
                     }),
                     this);
    g_signal_connect(view_.get(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, Page* p) { p->onLoadChanged(e); }), this);
    g_signal_connect(view_.get(), "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, const char* uri, GError* e, Page* p) -> gboolean {
                         return p->onLoadFailed(uri, e);
                     }),
                     this);
    g_signal_connect(view_.get(), "load-failed-with-tls-errors",
                     G_CALLBACK(+[](WebKitWebView*, const char* uri, GTlsCertificate*, GTlsCertificateFlags errors,
                                    Page* p) -> gboolean { return p->onLoadFailedWithTls(uri, errors); }),
                     this);
    g_signal_connect(view_.get(), "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* a, Page* p) -> GtkWidget* {
                         return p->onCreate(a);
                     }),
                     this);
}

void Page::connectPageSignals() {
    g_signal_connect(view_.get(), "draw",
                     G_CALLBACK(+[](GtkWidget*, cairo_t* cr, Page* p) -> gboolean { return p->onDraw(cr); }), this);
    g_signal_connect(view_.get(), "show-option-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitOptionMenu* menu, GdkEvent*, GdkRectangle*, Page* p) -> gboolean {
                         return p->onShowOptionMenu(menu);
                     }),
                     this);
    // Pages open no dialogs, as the system's web view shows none: one would hold the page,
    // and the engine's next load, until somebody answered it. Alert returns at once, confirm
    // and prompt are declined, a page asking to stay is left all the same, print does nothing.
    g_signal_connect(view_.get(), "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* d, Page*) -> gboolean {
                         if (webkit_script_dialog_get_dialog_type(d) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
                             webkit_script_dialog_confirm_set_confirmed(d, TRUE);
                         return TRUE;
                     }),
                     this);
    g_signal_connect(view_.get(), "print",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, Page*) -> gboolean { return TRUE; }), this);
    g_signal_connect(view_.get(), "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* r, Page* p) -> gboolean {
                         if (auto ask = p->permissions_.ask(r, viewUri(p->view_.get()))) p->deliver(std::move(ask));
                         return TRUE;
                     }),
                     this);
    g_signal_connect(view_.get(), "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason r, Page* p) {
                         p->onWebProcessTerminated(r);
                     }),
                     this);
    g_signal_connect(view_.get(), "notify::is-web-process-responsive",
                     G_CALLBACK(+[](GObject*, GParamSpec*, Page* p) {
                         p->liveness_.responsive(webkit_web_view_get_is_web_process_responsive(p->view_.get()),
                                                 g_get_monotonic_time());
                         p->watchLiveness();
                     }),
                     this);
}

void Page::close() {
    if (!open_) return;
    open_ = false;
    g_cancellable_cancel(cancellable_.get());
    sendHeldScripts();  // they end as canceled (the cancellable)
    frames_->close();
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    userScripts_->disconnect();
    g_object_set_data(G_OBJECT(view_.get()), "platform-page", nullptr);
    for (guint* timer : {&livenessTimer_, &beginTimer_})
        if (*timer) g_source_remove(std::exchange(*timer, 0));
    gate_ = LoadGate();  // a waiting load never goes
    navigation_.close();
    scripts_.clear();  // their operations end as canceled (the cancellable)
    captures_.clear();  // likewise (the frames)
    auto objects = std::move(userScripts_);  // the web-allowed objects are let go of last
    localStream_.close();
    webkit_web_view_stop_loading(view_.get());
    // The page's process ends with it, also one that no longer answers (it would not hear
    // that its view closed, and would spin until the application ends).
    webkit_web_view_terminate_web_process(view_.get());
    // Undelivered steps go with it; a policy decision one held goes to no process now.
    deferred_.clear();
    placement_.reset();
    view_.reset();
    settings_.reset();
    cancellable_.reset();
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
    later(0, [weak = weak_from_this()] {
        if (auto page = weak.lock()) page->flushDeferred();
    });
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
        sendHeldScripts();
        auto start = navigation_.loadStarting(viewUri(view_.get()));
        deliver([this, start] {
            if (navigation_.loadStarted(start.uri, start.pageAsked)) webkit_web_view_stop_loading(view_.get());
        });
        loadBegun();
        break;
    }
    case WEBKIT_LOAD_COMMITTED: {
        // Until the new document begins, a script would run in the one it replaces.
        documentAwaited_ = true;
        std::string uri = viewUri(view_.get());
        navigation_.committing(uri);
        deliver([this, uri] { navigation_.contentCommitted(uri); });
        break;
    }
    case WEBKIT_LOAD_FINISHED: loadFinished(); break;
    case WEBKIT_LOAD_REDIRECTED: break;
    }
}

void Page::loadFinished() {
    sendHeldScripts();  // a document that runs no user script: they go to what shows
    frames_->navigationEnded();
    std::string uri = viewUri(view_.get());
    unsigned status = 0;
    if (WebKitWebResource* main = webkit_web_view_get_main_resource(view_.get()))
        if (WebKitURIResponse* response = webkit_web_resource_get_response(main))
            status = webkit_uri_response_get_status_code(response);
    deliver([this, uri, status] { navigation_.loadFinished(uri, status); });
}

bool Page::onLoadFailed(const char* uri, const GError* error) {
    liveness_.answered(g_get_monotonic_time());
    sendHeldScripts();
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
        sink_->raise(std::make_shared<WebViewNewWindowRequestedEventArgs>(parseUri(uri), parseUri(referrer)));
        // Handled or not, no second window opens in this process.
    });
    return nullptr;
}

gboolean Page::onShowOptionMenu(WebKitOptionMenu* menu) {
    if (placement_->shown()) return FALSE;
    // A view no window shows opens no popup of its own (the page draws its lists): the
    // menu is taken as shown and closed again from the loop, unchanged.
    later(0, [held = sharedRef(menu)] { webkit_option_menu_close(held.get()); });
    return TRUE;
}

gboolean Page::onDraw(cairo_t* cr) {
    if (placement_->shown()) return FALSE;  // a person sees this one: draw it whole
    return frames_->draw(cr);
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
        page.failLateCaptures(now);
        if (auto silent = page.liveness_.check(now)) page.pageStuck(*silent);
        return true;
    });
}

// A capture that waits long for a process WebKit calls unresponsive fails (the next one
// may have better luck), so that whoever captures is never held for good by a stuck page.
// One that is only slow (a busy machine) is waited for.
void Page::failLateCaptures(gint64 now) {
    std::vector<AsyncCompletion<std::shared_ptr<const PageImage>>> late;
    std::erase_if(captures_, [&](const auto& entry) {
        if (now - entry.second.started < kCaptureWait || !liveness_.webKitComplains()) return false;
        late.push_back(entry.second.op);
        return true;
    });
    for (auto& op : late) op.fail(E_FAIL, "the page did not answer in time");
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
            webkit_web_view_terminate_web_process(view_.get());
            gate_.repeat();
        }
    });
}

// A script of no effect, in a world of its own: its answer comes back behind all the page has
// sent before it ran.
void Page::probe(std::function<void()> answered) {
    static constexpr char kScript[] = "0";
    webkit_web_view_evaluate_javascript(
        view_.get(), kScript, gssize(sizeof kScript - 1), "platform-probe", nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void()>> answered(static_cast<std::function<void()>*>(data));
            g_autoptr(GError) error = nullptr;
            g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            (*answered)();
        },
        new std::function<void()>(std::move(answered)));
}

// A page that floods the UI thread with messages would grow the process without end: its
// process is ended, and the engine hears of it as of a process lost.
void Page::pageFlooded() {
    if (flooded_) return;
    flooded_ = true;
    // Ahead of the messages still queued: they are what grows the process.
    later(0, [weak = weak_from_this()] {
        auto page = weak.lock();
        if (page && page->open_ && page->flooded_) webkit_web_view_terminate_web_process(page->view_.get());
    }, G_PRIORITY_HIGH);
}

void Page::onWebProcessTerminated(WebKitWebProcessTerminationReason reason) {
    // Only the control ends a page's process: one that stopped answering, for a new load, or
    // one that flooded (told as a process lost).
    const bool flooded = std::exchange(flooded_, false);
    const bool ended = reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && !flooded;
    const bool tooLarge = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
    pageGone_ = ended      ? "the page stopped answering and was ended"
                : flooded  ? "the page is gone: it sent messages faster than they could be taken, and was ended"
                : tooLarge ? "the page is gone: it took more memory than a page may, and was ended"
                           : "the page is gone: its web process ended (it crashed or was killed)";
    liveness_.processEnded(g_get_monotonic_time());
    userScripts_->processEnded();
    navigation_.processGone();
    auto scripts = std::exchange(scripts_, {});
    for (auto& [id, op] : scripts) op.fail(E_FAIL, pageGone_);
    sendHeldScripts();  // failed above: none is sent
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
    if (liveness_.stuck()) webkit_web_view_terminate_web_process(view_.get());
}

void Page::navigate(const std::shared_ptr<Uri>& uri) {
    CallScope scope(*this);
    beginLoad();
    std::string text = utf8(uri->AbsoluteUri());
    navigation_.expect(text);
    gate_.call([this, text] { webkit_web_view_load_uri(view_.get(), text.c_str()); });
}

void Page::navigateToString(const hstring& html) {
    CallScope scope(*this);
    beginLoad();
    navigation_.expectString();
    gate_.call([this, text = utf8(html)] { webkit_web_view_load_html(view_.get(), text.c_str(), nullptr); },
               [this] { navigation_.stringDropped(); });
}

void Page::navigateWithRequest(const std::shared_ptr<Windows::Web::Http::HttpRequestMessage>& message) {
    CallScope scope(*this);
    if (utf8(message->Method()->Method()) != "GET")
        throw hresult_error(E_NOTIMPL, "the web view navigates with GET requests only");
    beginLoad();
    std::string text = utf8(message->RequestUri()->AbsoluteUri());
    std::shared_ptr<WebKitURIRequest> request(webkit_uri_request_new(text.c_str()), platform::detail::GObjectUnref{});
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request.get())) {
        for (const auto& [name, value] : message->Headers()->entries())
            soup_message_headers_append(headers, utf8(name).c_str(), utf8(value).c_str());
    }
    navigation_.expect(text);
    gate_.call([this, request] { webkit_web_view_load_request(view_.get(), request.get()); });
}

void Page::navigateToLocalStream(const std::shared_ptr<Uri>& uri,
                                 const std::shared_ptr<Windows::Web::IUriToStreamResolver>& resolver) {
    CallScope scope(*this);
    beginLoad();
    localStream_.use(resolver);
    std::string text = utf8(uri->AbsoluteUri());
    navigation_.expect(text);
    gate_.call([this, text] { webkit_web_view_load_uri(view_.get(), text.c_str()); });
}

void Page::goBack() {
    CallScope scope(*this);
    if (!webkit_web_view_can_go_back(view_.get())) return;
    historyStep(webkit_web_view_go_back);
}

void Page::goForward() {
    CallScope scope(*this);
    if (!webkit_web_view_can_go_forward(view_.get())) return;
    historyStep(webkit_web_view_go_forward);
}

void Page::refresh() {
    CallScope scope(*this);
    historyStep(webkit_web_view_reload);
}

void Page::historyStep(void (*step)(WebKitWebView*)) {
    beginLoad();
    navigation_.expectHistoryStep();
    gate_.call([this, step] { step(view_.get()); }, [this] { navigation_.historyStepDropped(); });
}

void Page::stop() {
    CallScope scope(*this);
    gate_.drop();  // a load still waiting for its turn never goes
    gate_.started();
    auto step = navigation_.stop();
    if (step.ended)
        deliver([this, nav = *step.ended] { navigation_.endStopped(nav); });
    else if (step.stopWebKit)
        webkit_web_view_stop_loading(view_.get());
}

bool Page::canGoBack() const { return webkit_web_view_can_go_back(view_.get()); }
bool Page::canGoForward() const { return webkit_web_view_can_go_forward(view_.get()); }

std::shared_ptr<Uri> Page::source() const {
    if (navigation_.showsString()) return nullptr;
    std::string uri = viewUri(view_.get());
    if (uri.empty() || uri == "about:blank") return nullptr;
    return parseUri(uri);
}

hstring Page::documentTitle() const {
    const char* title = webkit_web_view_get_title(view_.get());
    return hstring(toUtf16(title ? title : ""));
}

// ---------------------------------------------------------------------------
// Scripts and captures: the page owes an answer

IAsyncOperation<hstring> Page::invokeScript(const hstring& name, const std::vector<hstring>& args) {
    CallScope scope(*this);
    std::vector<std::string> texts;
    for (const auto& arg : args) texts.push_back(utf8(arg));
    const std::string script = invocation(utf8(name), texts);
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
    if (documentAwaited_)
        heldScripts_.emplace_back(id, script);
    else
        sendScript(id, script);
    return op.operation();
}

void Page::sendScript(std::uint64_t id, const std::string& script) {
    auto owed = scripts_.find(id);
    if (owed == scripts_.end()) return;  // ended while held
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), gssize(script.size()), nullptr, nullptr,
                                        cancellable_.get(), scriptDone, new ScriptCall{owed->second, weak_from_this(), id});
}

void Page::sendHeldScripts() {
    documentAwaited_ = false;
    for (auto& [id, script] : std::exchange(heldScripts_, {})) sendScript(id, script);
}

void Page::scriptDone(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ScriptCall> call(static_cast<ScriptCall*>(data));
    auto page = call->page.lock();
    if (page && !page->open_) page = nullptr;
    g_autoptr(GError) error = nullptr;
    g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (page) page->scriptEnded(call->id, value != nullptr);
    if (value) {
        answerScript(call->op, fromPage(value));
    } else if (error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) {
        call->op.cancel();
    } else {
        // WebKit fails a script whose process has gone before it says the process went; by
        // the next turn the page knows, and the failure says so.
        std::string message = error ? error->message : "the script could not run";
        later(0, [op = call->op, weak = call->page, message] {
            auto page = weak.lock();
            op.fail(E_FAIL, page && !page->pageGone_.empty() ? page->pageGone_ : message);
        });
    }
}

void Page::scriptEnded(std::uint64_t id, bool answered) {
    scripts_.erase(id);
    if (answered)
        liveness_.scriptAnswered(id, g_get_monotonic_time());
    else
        liveness_.scriptForgotten(id);
}

IAsyncOperation<std::shared_ptr<const PageImage>> Page::capture() {
    CallScope scope(*this);
    AsyncCompletion<std::shared_ptr<const PageImage>> mine;
    if (liveness_.stuck() || !pageGone_.empty()) {
        // A page that does not answer, or whose process is gone, draws nothing new: a
        // failure, after a frame's time (a capture loop would spin on it, and hold up the
        // loop's other work).
        later(100, [mine, why = pageGone_.empty() ? std::string("the page does not answer") : pageGone_] {
            mine.fail(E_FAIL, why);
        });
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

// ---------------------------------------------------------------------------
// The control's other calls

void Page::addWebAllowedObject(const hstring& name, com_ptr<IInspectable> object, const GUID& iid) {
    CallScope scope(*this);
    userScripts_->addWebAllowedObject(utf8(name), std::move(object), iid);
}

bool Page::focus() {
    CallScope scope(*this);
    placement_->focus();
    return true;
}

void Page::settingChanged(std::string_view name, bool value) {
    if (name == "IsJavaScriptEnabled") {
        webkit_settings_set_enable_javascript(settings_.get(), value);
    } else if (name == "IsIndexedDBEnabled") {
        if (WebKitFeature* f = findFeature("IndexedDBAPI")) webkit_settings_set_feature_enabled(settings_.get(), f, value);
    }
}

void Page::backgroundChanged(Windows::UI::Color color) {
    background_ = color;
    GdkRGBA rgba{color.R / 255.0, color.G / 255.0, color.B / 255.0, color.A / 255.0};
    webkit_web_view_set_background_color(view_.get(), &rgba);
}

void Page::sizeChanged(double width, double height) { placement_->resize(width, height); }

void Page::placeInWindow(const WebViewBackend::WindowPlacement* placement) { placement_->place(placement); }

void Page::applyUserAgent(const std::string& agent) {
    if (open_) webkit_settings_set_user_agent(settings_.get(), agent.c_str());
}

void Page::serveLocalStream(WebKitURISchemeRequest* request) { localStream_.serve(request); }

}  // namespace platform::web::webkit::detail
