#include "platform/testing/scripted_web_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "platform/metadata.h"
#include "platform/web/backend.h"

namespace platform::testing {

using namespace Windows::UI::Xaml::Controls;
using Windows::Foundation::AsyncCompletion;
using Windows::Foundation::IAsyncAction;
using Windows::Foundation::IAsyncOperation;
using Windows::Foundation::Uri;
using platform::web::PageImage;
using ImageOp = IAsyncOperation<std::shared_ptr<const PageImage>>;
using ImageCompletion = AsyncCompletion<std::shared_ptr<const PageImage>>;

namespace {

constexpr const char* kPageGone = "the page is gone: its web process ended (it crashed or was killed)";

std::string utf8(const hstring& s) { return toUtf8(s.view()); }
std::string utf8(const std::shared_ptr<Uri>& uri) { return uri ? utf8(uri->AbsoluteUri()) : std::string(); }

std::shared_ptr<Uri> parseUri(std::string_view text) {
    if (text.empty()) return nullptr;
    return std::make_shared<Uri>(hstring(toUtf16(text)));
}

std::string json(const std::vector<std::string>& items) {
    return nlohmann::json(items).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const char* focusName(Windows::UI::Xaml::FocusState s) {
    switch (s) {
    case Windows::UI::Xaml::FocusState::Pointer: return "Pointer";
    case Windows::UI::Xaml::FocusState::Keyboard: return "Keyboard";
    case Windows::UI::Xaml::FocusState::Programmatic: return "Programmatic";
    default: return "Unfocused";
    }
}

// Finishes a completion from an answer.
void settle(const AsyncCompletion<hstring>& op, const ScriptAnswer& a) {
    if (a.code == ERROR_CANCELLED_HR)
        op.cancel();
    else if (FAILED(a.code))
        op.fail(a.code, a.message);
    else
        op.complete(hstring(toUtf16(a.result)));
}

struct Registry {
    std::mutex m;
    std::vector<std::shared_ptr<ScriptedWebView>> views;
    int clearCount = 0;
    HRESULT clearFailure = S_OK;
    bool holdClears = false;
    // Held clearings with the outcome each was given when it started.
    std::vector<std::pair<AsyncCompletion<void>, HRESULT>> heldClears;
};
Registry& registry() {
    static auto* r = new Registry();
    return *r;
}

}  // namespace

std::string ScriptedCall::text() const {
    std::string t = method;
    if (method == "InvokeScriptAsync" && !args.empty()) {
        t += " " + args[0] + " " + json({args.begin() + 1, args.end()});
        return t;
    }
    for (const auto& a : args) t += " " + a;
    if (!headers.empty()) {
        std::vector<std::string> lines;
        for (const auto& [n, v] : headers) lines.push_back(n + ": " + v);
        t += " " + json(lines);
    }
    return t;
}

// ---------------------------------------------------------------------------
// State shared by the test's handle and the control's backend

struct ScriptedWebView::State {
    WebViewExecutionMode mode;
    std::shared_ptr<platform::web::WebViewEventSink> sink;

    struct Pending {
        PendingScript script;
        AsyncCompletion<hstring> op;
    };
    struct AllowedObject {
        std::string name;
        com_ptr<IInspectable> object;
        GUID iid;
    };
    struct HeldCapture {
        ImageCompletion op;
        std::int32_t width, height;  // the default page's size when it was asked for
    };

    mutable std::mutex m;
    bool released = false;
    std::vector<ScriptedCall> calls;
    bool canGoBack = false, canGoForward = false, focusResult = true;
    std::shared_ptr<Uri> source;
    std::string title;
    std::vector<HandlerFailure> failures;
    std::vector<Pending> pending;
    ScriptedWebView::ScriptResponder responder;
    std::vector<AllowedObject> objects;
    std::shared_ptr<Windows::Web::IUriToStreamResolver> resolver;
    std::shared_ptr<const PageImage> image;
    HRESULT captureFailure = S_OK;
    std::string captureFailureMessage;
    int captureFailuresLeft = 0;
    bool hold = false;
    std::vector<HeldCapture> held;
    std::size_t captureCount = 0;
    std::uint32_t nextPermissionId = 1;
    // The navigation NavigationStarting let through that has not completed yet, and a
    // count that tells a later navigation from it.
    std::optional<std::string> openNavigation;
    std::uint64_t navigationCount = 0;
    bool pageGone = false;  // its process ended and no navigation has started since

    void record(ScriptedCall call) {
        std::lock_guard l(m);
        calls.push_back(std::move(call));
    }

    // The outcome of one capture; called with m held.
    void finishCapture(const ImageCompletion& op, std::int32_t width, std::int32_t height, std::vector<std::function<void()>>& later) {
        if (captureFailuresLeft > 0) {
            --captureFailuresLeft;
            auto code = captureFailure;
            auto message = captureFailureMessage;
            later.push_back([op, code, message] { op.fail(code, message); });
            return;
        }
        std::shared_ptr<const PageImage> picture = image;
        if (!picture) {
            auto blank = std::make_shared<PageImage>();
            blank->width = width;
            blank->height = height;
            blank->pixels.assign(std::size_t(width) * std::size_t(height) * 4, 255);
            picture = blank;
        }
        later.push_back([op, picture] { op.complete(picture); });
    }
};

// ---------------------------------------------------------------------------
// The backend: records, answers, keeps the page's objects

class ScriptedBackend final : public platform::web::WebViewBackend {
public:
    explicit ScriptedBackend(std::shared_ptr<ScriptedWebView> view) : view_(std::move(view)), s_(*view_->s_) {}

    ~ScriptedBackend() override {
        // The page goes with the control: release its objects and resolver outside the lock.
        std::vector<ScriptedWebView::State::AllowedObject> objects;
        std::shared_ptr<Windows::Web::IUriToStreamResolver> resolver;
        {
            std::lock_guard l(s_.m);
            s_.released = true;
            objects.swap(s_.objects);
            resolver.swap(s_.resolver);
        }
    }

    void navigate(const std::shared_ptr<Uri>& uri) override {
        setSource(uri);
        s_.record({"Navigate", {utf8(uri)}, {}});
    }
    void navigateToString(const hstring& html) override {
        setSource(nullptr);
        s_.record({"NavigateToString", {utf8(html)}, {}});
    }
    void navigateWithHttpRequestMessage(const std::shared_ptr<Windows::Web::Http::HttpRequestMessage>& request) override {
        auto uri = request->RequestUri();
        ScriptedCall call{"NavigateWithHttpRequestMessage", {utf8(request->Method()->Method()), utf8(uri)}, {}};
        for (const auto& [n, v] : request->Headers()->entries()) call.headers.emplace_back(utf8(n), utf8(v));
        setSource(uri);
        s_.record(std::move(call));
    }
    void navigateToLocalStreamUri(const std::shared_ptr<Uri>& uri,
                                  const std::shared_ptr<Windows::Web::IUriToStreamResolver>& resolver) override {
        std::shared_ptr<Windows::Web::IUriToStreamResolver> previous;
        {
            std::lock_guard l(s_.m);
            previous = std::exchange(s_.resolver, resolver);
            s_.source = uri;
            s_.calls.push_back({"NavigateToLocalStreamUri", {utf8(uri)}, {}});
        }
    }
    void goBack() override { s_.record({"GoBack", {}, {}}); }
    void goForward() override { s_.record({"GoForward", {}, {}}); }
    void refresh() override { s_.record({"Refresh", {}, {}}); }
    void stop() override {
        std::optional<std::uint64_t> open;
        {
            std::lock_guard l(s_.m);
            s_.calls.push_back({"Stop", {}, {}});
            if (s_.openNavigation) open = s_.navigationCount;
        }
        // A load under way ends as canceled, like a real engine's, after this call.
        if (open) scheduling::post(Context::UiThread, [view = view_, n = *open] { view->endStoppedNavigation(n); });
    }
    bool canGoBack() override {
        std::lock_guard l(s_.m);
        s_.calls.push_back({"CanGoBack", {}, {}});
        return s_.canGoBack;
    }
    bool canGoForward() override {
        std::lock_guard l(s_.m);
        s_.calls.push_back({"CanGoForward", {}, {}});
        return s_.canGoForward;
    }
    std::shared_ptr<Uri> source() override {
        std::lock_guard l(s_.m);
        return s_.source;
    }
    hstring documentTitle() override {
        std::lock_guard l(s_.m);
        return hstring(toUtf16(s_.title));
    }

    IAsyncOperation<hstring> invokeScript(const hstring& functionName, const std::vector<hstring>& arguments) override {
        PendingScript script{utf8(functionName), {}};
        for (const auto& a : arguments) script.arguments.push_back(utf8(a));
        ScriptedCall call{"InvokeScriptAsync", {script.functionName}, {}};
        call.args.insert(call.args.end(), script.arguments.begin(), script.arguments.end());

        AsyncCompletion<hstring> op;
        ScriptedWebView::ScriptResponder responder;
        bool gone;
        {
            std::lock_guard l(s_.m);
            s_.calls.push_back(std::move(call));
            responder = s_.responder;
            gone = s_.pageGone;
        }
        std::optional<ScriptAnswer> answer;
        if (gone)
            answer = ScriptAnswer::failure(E_FAIL, kPageGone);
        else if (responder)
            answer = responder(script);
        if (answer) {
            settle(op, *answer);
        } else {
            std::lock_guard l(s_.m);
            s_.pending.push_back({std::move(script), op});
        }
        return op.operation();
    }

    void addWebAllowedObject(const hstring& name, com_ptr<IInspectable> object, const GUID& iid) override {
        com_ptr<IInspectable> replaced;
        {
            std::lock_guard l(s_.m);
            auto n = utf8(name);
            s_.calls.push_back({"AddWebAllowedObject", {n}, {}});
            auto it = std::find_if(s_.objects.begin(), s_.objects.end(), [&](const auto& o) { return o.name == n; });
            if (it != s_.objects.end()) {
                replaced = std::exchange(it->object, std::move(object));
                it->iid = iid;
            } else {
                s_.objects.push_back({n, std::move(object), iid});
            }
        }
    }

    bool focus(Windows::UI::Xaml::FocusState state) override {
        std::lock_guard l(s_.m);
        s_.calls.push_back({"Focus", {focusName(state)}, {}});
        return s_.focusResult;
    }

    void settingChanged(std::string_view name, bool value) override {
        s_.record({"Settings." + std::string(name), {value ? "true" : "false"}, {}});
    }
    void defaultBackgroundColorChanged(Windows::UI::Color c) override {
        char text[16];
        std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", c.A, c.R, c.G, c.B);
        s_.record({"DefaultBackgroundColor", {text}, {}});
    }
    void sizeChanged(double, double) override {}

    ImageOp capturePage() override {
        // The default page has the control's size; read it here, on the UI thread.
        std::int32_t w = 0, h = 0;
        if (auto view = s_.sink->control()) {
            auto whole = [](double v) { return std::isfinite(v) && v > 0 ? static_cast<std::int32_t>(std::lround(v)) : 0; };
            w = whole(view->Width());
            h = whole(view->Height());
        }
        ImageCompletion op;
        std::vector<std::function<void()>> later;
        {
            std::lock_guard l(s_.m);
            ++s_.captureCount;
            if (s_.hold)
                s_.held.push_back({op, w, h});
            else
                s_.finishCapture(op, w, h, later);
        }
        for (auto& f : later) f();
        return op.operation();
    }

private:
    void setSource(const std::shared_ptr<Uri>& uri) {
        std::lock_guard l(s_.m);
        s_.source = uri;
    }

    std::shared_ptr<ScriptedWebView> view_;  // keeps the state alive with the control
    ScriptedWebView::State& s_;
};

namespace {

platform::web::EngineEntry scriptedEngine() {
    platform::web::EngineEntry e;
    e.create = [](const platform::web::BackendContext& context) -> std::unique_ptr<platform::web::WebViewBackend> {
        auto view = std::make_shared<ScriptedWebView>(context.executionMode, context.sink);
        {
            auto& r = registry();
            std::lock_guard l(r.m);
            r.views.push_back(view);
        }
        return std::make_unique<ScriptedBackend>(std::move(view));
    };
    e.clearTemporaryWebData = []() -> IAsyncAction {
        HRESULT failure;
        AsyncCompletion<void> done;
        {
            auto& r = registry();
            std::lock_guard l(r.m);
            ++r.clearCount;
            failure = std::exchange(r.clearFailure, S_OK);
            if (r.holdClears) {
                r.heldClears.emplace_back(done, failure);
                return done.operation();
            }
        }
        if (FAILED(failure))
            done.fail(failure);
        else
            done.complete();
        return done.operation();
    };
    return e;
}

}  // namespace

void useScriptedEngine() {
    static std::once_flag registered;
    std::call_once(registered, [] { platform::web::registerEngine(platform::web::Engine::Scripted, scriptedEngine()); });
    platform::web::setEngine(platform::web::Engine::Scripted);
}

// ---------------------------------------------------------------------------
// The test's handle

ScriptedWebView::ScriptedWebView(WebViewExecutionMode mode, std::shared_ptr<platform::web::WebViewEventSink> sink)
    : s_(std::make_unique<State>()) {
    s_->mode = mode;
    s_->sink = std::move(sink);
}

ScriptedWebView::~ScriptedWebView() = default;

std::vector<std::shared_ptr<ScriptedWebView>> ScriptedWebView::all() {
    auto& r = registry();
    std::lock_guard l(r.m);
    return r.views;
}

std::shared_ptr<ScriptedWebView> ScriptedWebView::last() {
    auto& r = registry();
    std::lock_guard l(r.m);
    return r.views.empty() ? nullptr : r.views.back();
}

void ScriptedWebView::reset() {
    std::vector<std::shared_ptr<ScriptedWebView>> views;
    std::vector<std::pair<AsyncCompletion<void>, HRESULT>> heldClears;
    {
        auto& r = registry();
        std::lock_guard l(r.m);
        views.swap(r.views);
        r.clearCount = 0;
        r.clearFailure = S_OK;
        r.holdClears = false;
        heldClears.swap(r.heldClears);
    }
    for (auto& [op, failure] : heldClears) op.cancel();
    for (auto& v : views) {
        std::vector<State::Pending> pending;
        std::vector<State::HeldCapture> held;
        {
            std::lock_guard l(v->s_->m);
            pending.swap(v->s_->pending);
            held.swap(v->s_->held);
        }
        for (auto& p : pending) p.op.cancel();
        for (auto& h : held) h.op.cancel();
    }
}

std::shared_ptr<WebView> ScriptedWebView::control() const { return s_->sink->control(); }

bool ScriptedWebView::released() const {
    std::lock_guard l(s_->m);
    return s_->released;
}

WebViewExecutionMode ScriptedWebView::executionMode() const { return s_->mode; }

std::vector<ScriptedCall> ScriptedWebView::calls() const {
    std::lock_guard l(s_->m);
    return s_->calls;
}

std::vector<std::string> ScriptedWebView::callTexts() const {
    std::vector<std::string> r;
    for (const auto& c : calls()) r.push_back(c.text());
    return r;
}

void ScriptedWebView::clearCalls() {
    std::lock_guard l(s_->m);
    s_->calls.clear();
}

void ScriptedWebView::setCanGoBack(bool value) {
    std::lock_guard l(s_->m);
    s_->canGoBack = value;
}

void ScriptedWebView::setCanGoForward(bool value) {
    std::lock_guard l(s_->m);
    s_->canGoForward = value;
}

void ScriptedWebView::setFocusResult(bool value) {
    std::lock_guard l(s_->m);
    s_->focusResult = value;
}

void ScriptedWebView::setSource(std::string_view uri) {
    auto parsed = parseUri(uri);
    std::lock_guard l(s_->m);
    s_->source = std::move(parsed);
}

void ScriptedWebView::setDocumentTitle(std::string_view title) {
    std::lock_guard l(s_->m);
    s_->title = title;
}

// ---- events

namespace {
template <class Args>
std::shared_ptr<Args> raiseEvent(ScriptedWebView::State& s, const char* name, std::shared_ptr<Args> args) {
    auto failures = s.sink->raise(args);
    if (!failures.empty()) {
        std::lock_guard l(s.m);
        for (HRESULT h : failures) s.failures.push_back({name, h});
    }
    return args;
}
}  // namespace

std::shared_ptr<WebViewNavigationStartingEventArgs> ScriptedWebView::raiseNavigationStarting(std::string_view uri) {
    ui::checkThreadAccess();
    auto args = raiseEvent(*s_, "NavigationStarting", std::make_shared<WebViewNavigationStartingEventArgs>(parseUri(uri)));
    if (!args->Cancel()) {
        std::lock_guard l(s_->m);
        s_->openNavigation = std::string(uri);
        ++s_->navigationCount;
        s_->pageGone = false;
    }
    return args;
}

std::shared_ptr<WebViewContentLoadingEventArgs> ScriptedWebView::raiseContentLoading(std::string_view uri) {
    ui::checkThreadAccess();
    return raiseEvent(*s_, "ContentLoading", std::make_shared<WebViewContentLoadingEventArgs>(parseUri(uri)));
}

std::shared_ptr<WebViewDOMContentLoadedEventArgs> ScriptedWebView::raiseDOMContentLoaded(std::string_view uri) {
    ui::checkThreadAccess();
    return raiseEvent(*s_, "DOMContentLoaded", std::make_shared<WebViewDOMContentLoadedEventArgs>(parseUri(uri)));
}

std::shared_ptr<WebViewNavigationCompletedEventArgs> ScriptedWebView::raiseNavigationCompleted(
    std::string_view uri, bool isSuccess, Windows::Web::WebErrorStatus status) {
    ui::checkThreadAccess();
    {
        std::lock_guard l(s_->m);
        s_->openNavigation.reset();
    }
    return raiseEvent(*s_, "NavigationCompleted",
                      std::make_shared<WebViewNavigationCompletedEventArgs>(parseUri(uri), isSuccess, status));
}

std::shared_ptr<WebViewNewWindowRequestedEventArgs> ScriptedWebView::raiseNewWindowRequested(std::string_view uri,
                                                                                           std::string_view referrer) {
    ui::checkThreadAccess();
    return raiseEvent(*s_, "NewWindowRequested",
                      std::make_shared<WebViewNewWindowRequestedEventArgs>(parseUri(uri), parseUri(referrer)));
}

std::shared_ptr<WebViewPermissionRequestedEventArgs> ScriptedWebView::raisePermissionRequested(
    WebViewPermissionType type, std::string_view uri) {
    ui::checkThreadAccess();
    std::uint32_t id;
    {
        std::lock_guard l(s_->m);
        id = s_->nextPermissionId++;
    }
    auto request = std::make_shared<WebViewPermissionRequest>(id, type, parseUri(uri));
    auto args = raiseEvent(*s_, "PermissionRequested", std::make_shared<WebViewPermissionRequestedEventArgs>(request));
    // What no handler decided is refused, as a real engine does.
    if (request->State() == WebViewPermissionState::Unknown) request->Deny();
    return args;
}

void ScriptedWebView::endStoppedNavigation(std::uint64_t navigation) {
    std::string uri;
    {
        std::lock_guard l(s_->m);
        if (!s_->openNavigation || s_->navigationCount != navigation) return;  // it ended meanwhile
        uri = *s_->openNavigation;
    }
    raiseNavigationCompleted(uri, false, Windows::Web::WebErrorStatus::OperationCanceled);
}

std::shared_ptr<WebViewUnsupportedUriSchemeIdentifiedEventArgs> ScriptedWebView::raiseUnsupportedUriSchemeIdentified(
    std::string_view uri) {
    ui::checkThreadAccess();
    return raiseEvent(*s_, "UnsupportedUriSchemeIdentified",
                      std::make_shared<WebViewUnsupportedUriSchemeIdentifiedEventArgs>(parseUri(uri)));
}

std::shared_ptr<WebViewSeparateProcessLostEventArgs> ScriptedWebView::raiseSeparateProcessLost() {
    ui::checkThreadAccess();
    std::vector<State::Pending> pending;
    {
        std::lock_guard l(s_->m);
        s_->pageGone = true;
        pending.swap(s_->pending);
    }
    for (auto& p : pending) p.op.fail(E_FAIL, kPageGone);
    auto args = raiseEvent(*s_, "SeparateProcessLost", std::make_shared<WebViewSeparateProcessLostEventArgs>());
    std::optional<std::string> open;
    {
        std::lock_guard l(s_->m);
        open = s_->openNavigation;
    }
    if (open) raiseNavigationCompleted(*open, false, Windows::Web::WebErrorStatus::Unknown);
    return args;
}

std::shared_ptr<WebViewLongRunningScriptDetectedEventArgs> ScriptedWebView::raiseLongRunningScriptDetected(
    Windows::Foundation::TimeSpan executionTime) {
    ui::checkThreadAccess();
    return raiseEvent(*s_, "LongRunningScriptDetected",
                      std::make_shared<WebViewLongRunningScriptDetectedEventArgs>(executionTime));
}

std::shared_ptr<WebViewNavigationStartingEventArgs> ScriptedWebView::raisePageLoad(std::string_view uri) {
    auto starting = raiseNavigationStarting(uri);
    if (starting->Cancel()) return starting;
    raiseContentLoading(uri);
    raiseDOMContentLoaded(uri);
    raiseNavigationCompleted(uri, true, Windows::Web::WebErrorStatus::Unknown);
    return starting;
}

std::vector<HandlerFailure> ScriptedWebView::handlerFailures() const {
    std::lock_guard l(s_->m);
    return s_->failures;
}

void ScriptedWebView::clearHandlerFailures() {
    std::lock_guard l(s_->m);
    s_->failures.clear();
}

// ---- scripts

std::vector<PendingScript> ScriptedWebView::pendingScripts() const {
    std::lock_guard l(s_->m);
    std::vector<PendingScript> r;
    for (const auto& p : s_->pending) r.push_back(p.script);
    return r;
}

std::size_t ScriptedWebView::pendingScriptCount() const {
    std::lock_guard l(s_->m);
    return s_->pending.size();
}

namespace {
AsyncCompletion<hstring> takePending(ScriptedWebView::State& s, std::size_t index) {
    std::lock_guard l(s.m);
    if (index >= s.pending.size()) throw hresult_error(E_BOUNDS, "no such pending script");
    auto op = s.pending[index].op;
    s.pending.erase(s.pending.begin() + static_cast<std::ptrdiff_t>(index));
    return op;
}
}  // namespace

void ScriptedWebView::answerScript(std::string_view result, std::size_t index) {
    settle(takePending(*s_, index), ScriptAnswer::value(std::string(result)));
}

void ScriptedWebView::failScript(HRESULT code, std::string_view message, std::size_t index) {
    if (SUCCEEDED(code)) throw hresult_invalid_argument("a script fails with a failure code");
    settle(takePending(*s_, index), ScriptAnswer::failure(code, std::string(message)));
}

void ScriptedWebView::cancelScript(std::size_t index) { settle(takePending(*s_, index), ScriptAnswer::canceled()); }

void ScriptedWebView::setScriptResponder(ScriptResponder responder) {
    std::lock_guard l(s_->m);
    s_->responder = std::move(responder);
}

// ---- web-allowed objects

std::vector<std::string> ScriptedWebView::webAllowedObjectNames() const {
    std::lock_guard l(s_->m);
    std::vector<std::string> r;
    for (const auto& o : s_->objects) r.push_back(o.name);
    return r;
}

com_ptr<IInspectable> ScriptedWebView::webAllowedObject(std::string_view name) const {
    std::lock_guard l(s_->m);
    for (const auto& o : s_->objects)
        if (o.name == name) return o.object;
    return nullptr;
}

HRESULT ScriptedWebView::postWebMessage(std::string_view objectName, std::string_view methodName,
                                        std::u16string_view text) {
    com_ptr<IInspectable> object;
    GUID iid{};
    {
        std::lock_guard l(s_->m);
        for (const auto& o : s_->objects) {
            if (o.name == objectName) {
                object = o.object;
                iid = o.iid;
            }
        }
    }
    if (!object) return metadata::DISP_E_UNKNOWNNAME;
    try {
        hstring message(text);
        return metadata::invokeWebMethod(object.get(), iid, methodName, message.get());
    } catch (...) {
        return to_hresult();
    }
}

HRESULT ScriptedWebView::postWebMessage(std::string_view objectName, std::string_view methodName,
                                        std::string_view text) {
    return postWebMessage(objectName, methodName, std::u16string_view(toUtf16(text)));
}

void ScriptedWebView::dropWebAllowedObjects() {
    std::vector<State::AllowedObject> objects;
    std::lock_guard l(s_->m);
    objects.swap(s_->objects);
    // `objects` is destroyed after the lock is released (declared before it).
}

// ---- local streams

IAsyncOperation<std::shared_ptr<Windows::Storage::Streams::IInputStream>> ScriptedWebView::requestLocalStream(
    std::string_view uri) {
    std::shared_ptr<Windows::Web::IUriToStreamResolver> resolver;
    {
        std::lock_guard l(s_->m);
        resolver = s_->resolver;
    }
    if (!resolver) throw hresult_illegal_method_call("the page was not opened with a stream resolver");
    return resolver->UriToStreamAsync(parseUri(uri));
}

// ---- captures

void ScriptedWebView::setPageImage(std::int32_t width, std::int32_t height, std::vector<std::uint8_t> bgraPremultiplied) {
    if (width < 0 || height < 0 || bgraPremultiplied.size() != std::size_t(width) * std::size_t(height) * 4)
        throw hresult_invalid_argument("page image size and pixels disagree");
    auto image = std::make_shared<PageImage>();
    image->width = width;
    image->height = height;
    image->pixels = std::move(bgraPremultiplied);
    std::lock_guard l(s_->m);
    s_->image = std::move(image);
}

void ScriptedWebView::setPageColor(std::int32_t width, std::int32_t height, Windows::UI::Color c) {
    if (width < 0 || height < 0) throw hresult_invalid_argument("negative page size");
    auto premultiply = [&](std::uint8_t v) { return static_cast<std::uint8_t>((unsigned(v) * c.A + 127) / 255); };
    const std::uint8_t px[4] = {premultiply(c.B), premultiply(c.G), premultiply(c.R), c.A};
    std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = px[i % 4];
    setPageImage(width, height, std::move(pixels));
}

void ScriptedWebView::failCaptures(HRESULT code, int times, std::string_view message) {
    if (SUCCEEDED(code)) throw hresult_invalid_argument("a capture fails with a failure code");
    std::lock_guard l(s_->m);
    s_->captureFailure = code;
    s_->captureFailureMessage = message;
    s_->captureFailuresLeft = times;
}

void ScriptedWebView::holdCaptures(bool hold) {
    std::lock_guard l(s_->m);
    s_->hold = hold;
}

std::size_t ScriptedWebView::pendingCaptureCount() const {
    std::lock_guard l(s_->m);
    return s_->held.size();
}

void ScriptedWebView::completeCaptures() {
    std::vector<std::function<void()>> later;
    {
        std::lock_guard l(s_->m);
        auto held = std::move(s_->held);
        s_->held.clear();
        for (auto& h : held) s_->finishCapture(h.op, h.width, h.height, later);
    }
    for (auto& f : later) f();
}

std::size_t ScriptedWebView::captureCount() const {
    std::lock_guard l(s_->m);
    return s_->captureCount;
}

// ---- process-wide

int ScriptedWebView::clearTemporaryWebDataCount() {
    auto& r = registry();
    std::lock_guard l(r.m);
    return r.clearCount;
}

void ScriptedWebView::failClearTemporaryWebData(HRESULT code) {
    auto& r = registry();
    std::lock_guard l(r.m);
    r.clearFailure = code;
}

void ScriptedWebView::holdClearTemporaryWebData(bool hold) {
    auto& r = registry();
    std::lock_guard l(r.m);
    r.holdClears = hold;
}

std::size_t ScriptedWebView::pendingClearTemporaryWebDataCount() {
    auto& r = registry();
    std::lock_guard l(r.m);
    return r.heldClears.size();
}

void ScriptedWebView::completeClearTemporaryWebData() {
    std::vector<std::pair<AsyncCompletion<void>, HRESULT>> held;
    {
        auto& r = registry();
        std::lock_guard l(r.m);
        held.swap(r.heldClears);
    }
    // Outside the lock: continuations run here and may start another clearing.
    for (auto& [op, failure] : held) {
        if (FAILED(failure))
            op.fail(failure);
        else
            op.complete();
    }
}

}  // namespace platform::testing
