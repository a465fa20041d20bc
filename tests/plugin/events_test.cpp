/*
 * Drives a native view's scripted control through page events on the UI thread and checks what
 * reaches the engine: the logged messages, warnings and errors, the scripts queued on the page and
 * the calls made on the control. EventsTest loads the class registrations from
 * WEBSURFACE_CLASS_TABLE before the base fixture sets up, so the bridge can be activated when a
 * navigation starts. Each case raises events through runOnUi, then reads the log, often after
 * drain() or waitUntil() for work that runs later on the thread pool. The cases cover load
 * progress, failures by status, bridge messages, permissions, new windows, pages that fail as a
 * whole, races with destroy, and the rules that keep pages that are not local away from local
 * content.
 */
#include <glib.h>

#include <fstream>
#include <set>
#include <thread>

#include "TavlinWebViewRuntimeComponent/JavaScriptBridge.h"
#include "core/AgentScripts.h"
#include "core/UwpWebView.h"
#include "platform/activation.h"
#include "plugin/plugin_fixture.h"

using namespace websurface;
using namespace websurface::testing;
using namespace Windows::UI::Xaml::Controls;
using platform::testing::runOnUi;
using platform::testing::ScriptedWebView;
using Windows::Web::WebErrorStatus;

namespace {

class EventsTest : public NativeViewTest {
protected:
    // "ev" is the instance id that every logged Message carries, as the bridge test's expected
    // Message shows.
    EventsTest() : NativeViewTest("ev") {}
    void SetUp() override {
        // Being an ASSERT, a failed registration load ends SetUp before the base fixture creates a
        // view, so no test runs without activatable classes.
        ASSERT_TRUE(platform::activation::loadRegistrations(WEBSURFACE_CLASS_TABLE));
        NativeViewTest::SetUp();
    }
    // Runs f on the UI thread through runOnUi and hands its result back to the test thread. Events
    // must be raised there, as the control would raise them.
    template <class F>
    auto onUi(F f) {
        return runOnUi(f);
    }
    // Flattens each logged message to its method, adding a space and the payload only when the
    // payload is non-empty. For example, a progress message reads "HandleLoadProgressUpdate 0.33",
    // while a load start stays "HandleLoadStarted".
    std::vector<std::string> methods() {
        std::vector<std::string> r;
        for (auto& m : log.messages()) r.push_back(m.method + (m.payload.empty() ? "" : " " + m.payload));
        return r;
    }
};

}  // namespace

TEST_F(EventsTest, SuccessfulLoadSendsTheFiveMessagesAndPreparesThePage) {
    onUi([&] { control->raisePageLoad("https://example.test/a"); });
    // Waits for work the load queued elsewhere, so the calls and scripts checked below are
    // complete.
    drain();
    EXPECT_EQ(methods(), (std::vector<std::string>{
                             "HandleUrlChanged https://example.test/a",
                             "HandleLoadStarted",
                             "HandleLoadProgressUpdate 0.33",
                             "HandleLoadProgressUpdate 0.66",
                             "HandleLoadFinished",
                         }));
    // The first call made on the control registers the bridge object. The scripts are checked
    // separately below.
    auto calls = control->callTexts();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], "AddWebAllowedObject _tavlinBridge");
    // The injections, in order, each through eval.
    auto scripts = control->pendingScripts();
    // Exactly three scripts are queued: the helper defining _evalToString, the init call carrying
    // the view's settings, and the iframe watcher.
    ASSERT_EQ(scripts.size(), 3u);
    for (auto& s : scripts) EXPECT_EQ(s.functionName, "eval");
    EXPECT_EQ(scripts[0].arguments[0].rfind("window._evalToString = function(js)", 0), 0u);
    // The init settings show the defaults: the default background on, console and focused-input
    // events off, and the pixel ratio printed with six decimals.
    EXPECT_NE(scripts[1].arguments[0].find(
                  ";window.__initTavlin({ defaultBackgroundEnabled: true, enableConsoleMessageEvents: false, "
                  "enableFocusedInputFieldEvents: false, expectedDevicePixelRatio: 1.000000 });"),
              std::string::npos);
    EXPECT_EQ(scripts[2].arguments[0], iframeWatcherScript);
    // Nothing at all is written to the warning or error log on a successful load.
    EXPECT_TRUE(log.lines().empty());
}

// The status decides the outcome. 404, 306 and 505 still end as HandleLoadFinished with a warning.
// The others end as HandleLoadFailed with "Name,uri". A value with no known name reads "Unknown"
// and adds an error naming the number.
TEST_F(EventsTest, FailedCompletionsAreReportedByStatus) {
    struct Case {
        int status;
        std::string uri;
        std::vector<std::string> messages;
        std::vector<std::string> warnings;
        std::vector<std::string> errors;
    } cases[] = {
        {404, "https://x.test/missing", {"HandleLoadFinished"},
         {"Page load failed with error code: NotFound, url: https://x.test/missing"}, {}},
        {16, "https://x.test/a,b", {"HandleLoadFailed OperationCanceled,https://x.test/a,b"},
         {"Page load failed with error code: OperationCanceled, url: https://x.test/a,b"}, {}},
        {306, "https://x.test/", {"HandleLoadFinished"},
         {"Page load failed with error code: Unknown, url: https://x.test/"}, {"Unrecognized WebErrorStatus: 306"}},
        {24, "https://x.test/", {"HandleLoadFailed Unknown,https://x.test/"},
         {"Page load failed with error code: Unknown, url: https://x.test/"}, {"Unrecognized WebErrorStatus: 24"}},
        {-1, "https://x.test/", {"HandleLoadFailed Unknown,https://x.test/"},
         {"Page load failed with error code: Unknown, url: https://x.test/"}, {"Unrecognized WebErrorStatus: -1"}},
        {14, "", {"HandleLoadFailed CannotConnect,"}, {"Page load failed with error code: CannotConnect, url: "}, {}},
        {505, "https://x.test/", {"HandleLoadFinished"},
         {"Page load failed with error code: HttpVersionNotSupported, url: https://x.test/"}, {}},
    };
    for (auto& c : cases) {
        // Cleared per case, so each row checks only what its own completion produced.
        log.clear();
        // Casting the int lets the table reach values such as 24 and -1, which have no named
        // WebErrorStatus. The uri goes into the failure text without escaping, so "a,b" keeps its
        // comma, and an empty uri leaves the text ending in a comma.
        onUi([&] { control->raiseNavigationCompleted(c.uri, false, static_cast<WebErrorStatus>(c.status)); });
        EXPECT_EQ(methods(), c.messages) << c.status;
        EXPECT_EQ(log.texts('w'), c.warnings) << c.status;
        EXPECT_EQ(log.texts('e'), c.errors) << c.status;
    }
}

// With no address there is nothing to report as a URL change, so only the load start reaches the
// engine.
TEST_F(EventsTest, NavigationWithoutUriSendsOnlyLoadStarted) {
    onUi([&] { control->raiseNavigationStarting(""); });
    EXPECT_EQ(methods(), std::vector<std::string>{"HandleLoadStarted"});
}

// The bridge is registered anew on each navigation, so two navigations give two
// AddWebAllowedObject calls.
TEST_F(EventsTest, EveryNavigationGetsAFreshBridge) {
    onUi([&] {
        control->raiseNavigationStarting("https://x.test/1");
        control->raiseNavigationStarting("https://x.test/2");
    });
    auto calls = control->callTexts();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "AddWebAllowedObject _tavlinBridge"), 2);
    // The page's bridge carries its texts to the engine.
    EXPECT_EQ(control->postWebMessage("_tavlinBridge", "postMessage", "{\"a\":1,\"b\":\"\xC3\xA9\"}"), S_OK);
    EXPECT_EQ(log.messages().back(), (Message{"ev", "HandleMessageEmitted", "{\"a\":1,\"b\":\"\xC3\xA9\"}"}));
}

// The plug-in consumes only the exact iframe text. With a space on either side, that text reaches
// the engine. Both the JSON declaration and a plain text holding the transparency type name are
// held back. An empty text passes through.
TEST_F(EventsTest, ControlMessagesStayInsideThePlugin) {
    onUi([&] { control->raiseNavigationStarting("https://x.test/"); });
    // The navigation's own messages and calls are cleared, so each row counts only the effect of
    // its post.
    log.clear();
    control->clearCalls();
    struct Case {
        std::string text;
        bool reachesEngine;
    } cases[] = {
        {"tavlin.webview.uwp.iframesNeedBrowserAgent ", true},
        {" tavlin.webview.uwp.iframesNeedBrowserAgent", true},
        {"tavlin.webview.uwp.iframesNeedBrowserAgent", false},
        {"{\"type\":\"tavlin.webview.pageTransparencyDetermined\",\"value\":true}", false},
        {"mine: tavlin.webview.pageTransparencyDetermined", false},
        {"", true},
    };
    for (auto& c : cases) {
        log.clear();
        control->postWebMessage("_tavlinBridge", "postMessage", c.text);
        EXPECT_EQ(log.messages().size(), c.reachesEngine ? 1u : 0u) << c.text;
    }
    // The injection and the default background run later, through the page.
    ASSERT_TRUE(waitUntil([&] { return control->pendingScriptCount() == 2; }));
    // Both run from the thread pool, in either order.
    std::multiset<std::string> ran;
    // The multiset keeps duplicates, so a second background insertion or a missing injection fails
    // the comparison whatever the order.
    for (auto& script : control->pendingScripts()) ran.insert(script.arguments[0]);
    EXPECT_TRUE(ran == (std::multiset<std::string>{iframeBrowserAgentInjectionScript,
                                                   "_tavlinInternal.insertDefaultBackground()"}));
}

// Text that is not well-formed UTF-16 still arrives whole. Each lone high or low surrogate becomes
// one replacement character, a valid pair becomes one four-byte UTF-8 sequence, and an embedded
// NUL is replaced rather than ending the text.
TEST_F(EventsTest, PageTextThatIsNotWellFormedOrHoldsNulArrivesWholeWithReplacementCharacters) {
    onUi([&] { control->raiseNavigationStarting("https://x.test/"); });
    log.clear();
    const struct {
        std::u16string page;
        std::string engine;
    } cases[] = {
        {u"a\xD800" u"b", "a\xEF\xBF\xBD" "b"},
        {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {u"x\xD83D", "x\xEF\xBF\xBD"},
        {u"\xD83D\xDE00!", "\xF0\x9F\x98\x80!"},
        {std::u16string(u"nul[\0]end", 9), "nul[\xEF\xBF\xBD]end"},
    };
    // The u16string_view overload posts the text as UTF-16, the way a page would. The NUL case is
    // built with an explicit length of 9, so its NUL stays inside the string.
    for (const auto& c : cases) control->postWebMessage("_tavlinBridge", "postMessage", std::u16string_view(c.page));
    std::vector<std::string> arrived;
    for (const auto& m : log.messages()) arrived.push_back(m.payload);
    std::vector<std::string> expected;
    for (const auto& c : cases) expected.push_back(c.engine);
    // One forwarded message per post, in posting order.
    EXPECT_EQ(arrived, expected);
}

// The agent's URL messages of local pages carry the page's own address; those of the
// plug-in's own pages (the PDF viewer) do not reach the engine. Other texts pass unchanged.
TEST_F(EventsTest, UrlMessagesOfLocalPagesCarryTheirOwnAddress) {
    // The page is a local file page, so URL messages that name local stream addresses are
    // rewritten for it.
    onUi([&] { control->raiseNavigationStarting("ms-local-stream://app_54/file/usr/doc/index.html"); });
    // Builds a urlChanged JSON message whose value is the given address.
    auto urlMessage = [](const std::string& url) { return R"({"type":"tavlin.webview.urlChanged","value":")" + url + R"("})"; };
    struct Case {
        std::string text;
        std::vector<std::string> forwarded;
    } cases[] = {
        {urlMessage("ms-local-stream://app_54/file/usr/doc/index.html#section-2"),
         {urlMessage("file:///usr/doc/index.html#section-2")}},
        {urlMessage("ms-local-stream://app_54/file/usr/doc/search.html?q=json"),
         {urlMessage("file:///usr/doc/search.html?q=json")}},
        {urlMessage("ms-local-stream://app_54/pdf?pdf=ms-local-stream%3A%2F%2Fapp_54%2Ffile%2Fa.pdf#page=2"), {}},
        {urlMessage("https://x.test/ms-local-stream:"), {urlMessage("https://x.test/ms-local-stream:")}},
        {R"({"type":"other","value":"ms-local-stream://app_54/file/a.html"})",
         {R"({"type":"other","value":"ms-local-stream://app_54/file/a.html"})"}},
        {"tavlin.webview.urlChanged ms-local-stream: not JSON", {"tavlin.webview.urlChanged ms-local-stream: not JSON"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        log.clear();
        // The post returns S_OK even when the message is dropped.
        EXPECT_EQ(control->postWebMessage("_tavlinBridge", "postMessage", c.text), S_OK);
        std::vector<std::string> forwarded;
        for (auto& m : log.messages()) {
            // Every message that does reach the engine is a HandleMessageEmitted.
            EXPECT_EQ(m.method, "HandleMessageEmitted");
            forwarded.push_back(m.payload);
        }
        EXPECT_EQ(forwarded, c.forwarded);
    }
}

// An opaque declaration queues the default background only while the setting is on. The first
// post, made with the setting off, must queue nothing.
TEST_F(EventsTest, DefaultBackgroundFollowsTheSettingAndTheDeclaration) {
    onUi([&] { control->raiseNavigationStarting("https://x.test/"); });
    std::string opaque = "{\"type\":\"tavlin.webview.pageTransparencyDetermined\",\"value\":false}";
    WebView_setDefaultBackgroundEnabled(view, 0);
    control->postWebMessage("_tavlinBridge", "postMessage", opaque);
    WebView_setDefaultBackgroundEnabled(view, 1);
    control->postWebMessage("_tavlinBridge", "postMessage", opaque);
    // After one script appears, drain() lets any late work finish, and the count is checked again,
    // so a second script queued later would still be caught.
    ASSERT_TRUE(waitUntil([&] { return control->pendingScriptCount() == 1; }));
    drain();
    EXPECT_EQ(control->pendingScriptCount(), 1u) << "only the message with the setting on";
}

// Geolocation follows only the geolocation setting, and media only the camera-and-microphone
// setting. Notifications, pointer lock and an unlimited IndexedDB quota are denied even with both
// settings on.
TEST_F(EventsTest, PermissionsFollowTheProcessWideSettings) {
    struct Case {
        WebViewPermissionType type;
        int geolocation, media;
        WebViewPermissionState expected;
    } cases[] = {
        {WebViewPermissionType::Geolocation, 0, 1, WebViewPermissionState::Deny},
        {WebViewPermissionType::Geolocation, 1, 0, WebViewPermissionState::Allow},
        {WebViewPermissionType::Media, 1, 0, WebViewPermissionState::Deny},
        {WebViewPermissionType::Media, 0, 1, WebViewPermissionState::Allow},
        {WebViewPermissionType::WebNotifications, 1, 1, WebViewPermissionState::Deny},
        {WebViewPermissionType::PointerLock, 1, 1, WebViewPermissionState::Deny},
        {WebViewPermissionType::UnlimitedIndexedDBQuota, 1, 1, WebViewPermissionState::Deny},
    };
    for (auto& c : cases) {
        // These setters take no view: they hold for the whole process, so each row sets both
        // before raising its request.
        WebView_setGeolocationEnabled(c.geolocation);
        WebView_setCameraAndMicrophoneEnabled(c.media);
        auto state = onUi([&] {
            return control->raisePermissionRequested(c.type, "https://x.test/")->PermissionRequest()->State();
        });
        EXPECT_EQ(state, c.expected) << static_cast<int>(c.type);
    }
    // Both process-wide settings are left off when the table ends.
    WebView_setGeolocationEnabled(0);
    WebView_setCameraAndMicrophoneEnabled(0);
}

// Without deep linking, an unsupported scheme is handled by the plug-in and reported as a load
// that starts and fails with UnsupportedUriScheme. With deep linking on, the event is left
// unhandled and nothing is reported.
TEST_F(EventsTest, UnsupportedSchemesAreReportedUnlessDeepLinking) {
    bool handled = onUi([&] { return control->raiseUnsupportedUriSchemeIdentified("mailto:a@x.test")->Handled(); });
    EXPECT_TRUE(handled);
    EXPECT_EQ(methods(), (std::vector<std::string>{"HandleUrlChanged mailto:a@x.test", "HandleLoadStarted",
                                                   "HandleLoadFailed UnsupportedUriScheme,mailto:a@x.test"}));
    log.clear();
    WebView_setDeepLinkingEnabled(view, 1);
    handled = onUi([&] { return control->raiseUnsupportedUriSchemeIdentified("tel:123")->Handled(); });
    EXPECT_FALSE(handled);
    EXPECT_TRUE(log.messages().empty());
}

// A new-window request is marked handled and becomes a Navigate on the same control. Calls are
// cleared first, so that Navigate is the only call recorded.
TEST_F(EventsTest, NewWindowsOpenInTheSameView) {
    control->clearCalls();
    bool handled = onUi([&] { return control->raiseNewWindowRequested("https://x.test/popup")->Handled(); });
    EXPECT_TRUE(handled);
    EXPECT_EQ(control->callTexts(), std::vector<std::string>{"Navigate https://x.test/popup"});
}

// A page that fails as a whole (its process died, or it stopped answering) is one failed load
// to the engine, with the cause in a warning, also when a load of it was still open: that
// load's own end is not reported again.
TEST_F(EventsTest, APageThatFailsAsAWholeIsOneFailedLoad) {
    // Each row starts from a finished load of a, so rows that fail without a navigation of their
    // own report a. The warning names the cause, and the elapsed script time is shown in whole
    // seconds.
    const std::string a = "https://x.test/a", b = "https://x.test/b";
    const std::string lost = "The page's web process ended (it crashed or was killed); the next load starts a new one, url: ";
    const std::string stuck = "The page stopped answering: its script has run for 12 s without a pause; the next load "
                              "replaces it, url: ";
    struct Case {
        std::string name;
        std::function<void(ScriptedWebView&)> page;
        std::vector<std::string> messages, warnings;
    };
    // In the last row, 12500 ms is reported as "12 s". The canceled completion of b adds nothing,
    // because b had already failed. The load of a then runs its full sequence before failing in
    // turn. A second report from a page that already stopped answering adds no failure or warning.
    const std::vector<Case> cases = {
        {"its process dies after the load",
         [&](ScriptedWebView& c) { c.raiseSeparateProcessLost(); },
         {"HandleLoadFailed Unknown," + a},
         {lost + a}},
        {"its process dies during the load",
         [&](ScriptedWebView& c) {
             c.raiseNavigationStarting(b);
             c.raiseContentLoading(b);
             c.raiseSeparateProcessLost();  // and the double ends the load as failed
         },
         {"HandleUrlChanged " + b, "HandleLoadStarted", "HandleLoadProgressUpdate 0.33", "HandleLoadFailed Unknown," + b},
         {lost + b}},
        {"it stops answering, and says so again",
         [&](ScriptedWebView& c) {
             c.raiseLongRunningScriptDetected(std::chrono::seconds(12));
             c.raiseLongRunningScriptDetected(std::chrono::seconds(14));
         },
         {"HandleLoadFailed Timeout," + a},
         {stuck + a}},
        {"it stops answering during its load; the next load replaces it and stops answering too",
         [&](ScriptedWebView& c) {
             c.raiseNavigationStarting(b);
             c.raiseLongRunningScriptDetected(std::chrono::milliseconds(12500));
             c.raiseNavigationStarting(a);
             c.raiseNavigationCompleted(b, false, WebErrorStatus::OperationCanceled);
             c.raisePageLoad(a);
             c.raiseLongRunningScriptDetected(std::chrono::seconds(12));
         },
         {"HandleUrlChanged " + b, "HandleLoadStarted", "HandleLoadFailed Timeout," + b, "HandleUrlChanged " + a,
          "HandleLoadStarted", "HandleUrlChanged " + a, "HandleLoadStarted", "HandleLoadProgressUpdate 0.33",
          "HandleLoadProgressUpdate 0.66", "HandleLoadFinished", "HandleLoadFailed Timeout," + a},
         {stuck + b, stuck + a}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row first gets a complete load of a, and the log is cleared, so only the row's own
        // events are compared.
        onUi([&] { control->raisePageLoad(a); });
        log.clear();
        onUi([&] { c.page(*control); });
        EXPECT_EQ(methods(), c.messages);
        EXPECT_EQ(log.texts('w'), c.warnings);
    }
}

// Destroy and the page's later events run in the same UI step. None of them may reach the engine,
// and no handler may touch the instance.
TEST_F(EventsTest, NothingAfterDestroy) {
    onUi([&] { control->raiseNavigationStarting("https://x.test/"); });
    log.clear();
    onUi([&] {
        WebView_destroy(view);
        // The destroy navigation and everything else the page still does.
        control->raisePageLoad("about:blank");
        control->raiseNewWindowRequested("https://x.test/popup");
        control->postWebMessage("_tavlinBridge", "postMessage", "late");
        control->raiseLongRunningScriptDetected(std::chrono::seconds(30));
        control->raiseSeparateProcessLost();
    });
    // The instance is gone after WebView_destroy, so the handle is cleared.
    view = nullptr;
    // The control is released only once the destroy has finished. After that, the log must still
    // hold no messages.
    ASSERT_TRUE(waitUntil([&] { return control->released(); }));
    EXPECT_TRUE(log.messages().empty());
}

// A thread posts through the bridge without pause while the view is destroyed. The bridge may
// outlive the instance, so posts during and after the destroy must be dropped.
TEST_F(EventsTest, PageMessagesRacingDestroyNeverReachAFreedInstance) {
    onUi([&] { control->raiseNavigationStarting("https://x.test/"); });
    // This reference keeps the bridge object alive after the instance has gone.
    auto bridge = control->webAllowedObject("_tavlinBridge");  // the page keeps its bridge
    ASSERT_TRUE(bridge);
    std::atomic<bool> stop{false};
    std::thread page([&] {
        while (!stop.load()) control->postWebMessage("_tavlinBridge", "postMessage", "tick");
    });
    WebView_destroy(view);
    view = nullptr;
    ASSERT_TRUE(waitUntil([&] { return control->released(); }));
    stop.store(true);
    // The posting thread is joined only after the control is released, so its posts overlap the
    // whole destroy.
    page.join();
    // Ticks delivered before the destroy are cleared; only the late call below is checked.
    log.clear();
    // Through the page's own reference after the end: dropped, and no crash.
    platform::hstring late(u"late");
    // The late call goes straight through the bridge interface: it returns S_OK and forwards
    // nothing.
    EXPECT_EQ(bridge.as<TavlinWebViewRuntimeComponent::IJavaScriptBridge>()->PostMessage(late.get()), S_OK);
    EXPECT_TRUE(log.messages().empty());
}

// A failing activation makes the NavigationStarting handler end with E_FAIL, recorded once. The
// bridge is set up before the URL change or load start is reported, so neither is sent.
TEST_F(EventsTest, BridgeThatCannotBeActivatedEndsTheHandler) {
    // Each test runs in a process of its own, so the factory is not cached yet.
    platform::testing::failCall("RoGetActivationFactory", E_FAIL);
    onUi([&] { control->raiseNavigationStarting("https://x.test/"); });
    auto failures = control->handlerFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].event, "NavigationStarting");
    EXPECT_EQ(failures[0].code, E_FAIL);
    EXPECT_TRUE(log.messages().empty()) << "no URL message or load start for that navigation";
}

// A page that is not local may not open local content, whether through a new window or a
// navigation. file: is matched regardless of case, and a local PDF is refused as well. A page
// without an address, and the viewer page, count as not local. A local page is refused when a
// remote referrer asks. Each refusal logs one warning naming the referrer if one is given,
// otherwise the page, otherwise "(no address)".
TEST_F(EventsTest, PagesThatAreNotLocalCannotOpenLocalContent) {
    const std::string remote = "https://evil.test/page";
    const std::string localPage = "ms-local-stream://app_54/file/home/u/index.html";
    const std::string viewer = "ms-local-stream://app_54/pdf?pdf=ms-local-stream%3A%2F%2Fapp_54%2Ffile%2Fa.pdf";
    const std::string secret = "ms-local-stream://elsewhere/file/etc/passwd";
    enum How { NewWindow, Navigation };
    struct Case {
        std::string page;  // the document shown; "" for one without an address
        How how;
        std::string target;
        bool allowed;
        std::string referrer = {};  // of a new window, when it differs from the page
    } cases[] = {
        {remote, NewWindow, secret, false},
        {remote, NewWindow, "file:///etc/passwd", false},
        {remote, NewWindow, "FILE:///etc/passwd", false},
        {remote, Navigation, secret, false},
        {remote, Navigation, "file:///C:/private/secret.pdf", false},  // not the PDF road either
        {remote, Navigation, "https://other.test/", true},
        {"", Navigation, secret, false},
        {viewer, Navigation, secret, false},
        {localPage, NewWindow, secret, false, remote},  // a remote frame of a local page
        {localPage, NewWindow, secret, true},
        {localPage, Navigation, "file:///etc/hostname", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page + " -> " + c.target);
        // Content loading sets the document the control shows. drain(), then clearing the log and
        // calls, removes what that produced.
        onUi([&] { control->raiseContentLoading(c.page); });
        drain();
        log.clear();
        control->clearCalls();
        if (c.how == NewWindow) {
            auto args = onUi([&] { return control->raiseNewWindowRequested(c.target, c.referrer); });
            // Allowed or not, a new window never opens. An allowed target becomes a Navigate to
            // the args' absolute URI on this control.
            EXPECT_TRUE(args->Handled()) << "no other window opens";
            std::string target = platform::toUtf8(args->Uri()->AbsoluteUri().view());
            EXPECT_EQ(control->callTexts(),
                      c.allowed ? std::vector<std::string>{"Navigate " + target} : std::vector<std::string>{});
        } else {
            auto args = onUi([&] { return control->raiseNavigationStarting(c.target); });
            // A refused navigation is canceled and reports nothing. An allowed one is reported to
            // the engine.
            EXPECT_EQ(args->Cancel(), !c.allowed);
            EXPECT_EQ(log.messages().empty(), !c.allowed) << "nothing reported for a refused navigation";
        }
        if (c.allowed) {
            EXPECT_TRUE(log.texts('w').empty());
        } else {
            auto warnings = log.texts('w');
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].rfind("A page that is not local asked for local content; refused: ", 0), 0u)
                << warnings[0];
            EXPECT_NE(warnings[0].find(", page: " + (c.referrer.empty() ? (c.page.empty() ? "(no address)" : c.page)
                                                                         : c.referrer)),
                      std::string::npos)
                << warnings[0];
        }
    }
}

// Navigations the engine asked for pass even while a remote page is shown, but each passes only
// once. Going back on request passes too. A request with nowhere to go, or one superseded by a
// later engine navigation, leaves no pass behind.
TEST_F(EventsTest, TheEnginesOwnLocalNavigationsPassUnderAnyPageOnceEach) {
    const std::string remote = "https://evil.test/page";
    onUi([&] { control->raisePageLoad(remote); });
    // Clears the calls, runs the export, and waits until the control receives a Navigate. It
    // returns that call's last argument, the URI actually navigated to.
    auto ownNavigation = [&](const std::function<void()>& call) {
        control->clearCalls();
        call();
        std::string uri;
        EXPECT_TRUE(waitUntil([&] {
            for (auto& c : control->calls())
                if (c.method.rfind("Navigate", 0) == 0) uri = c.args.back();
            return !uri.empty();
        }));
        return uri;
    };
    // A temporary folder holding a file that begins with a PDF header, so loading it takes the
    // viewer road.
    char pattern[] = "/tmp/own-navigation-XXXXXX";
    std::string root = g_mkdtemp(pattern);
    std::ofstream(root + "/a.pdf") << "%PDF-1.4";
    std::vector<std::string> targets = {
        ownNavigation([&] { WebView_loadUrl(view, "file:///home/u/a.html"); }),
        ownNavigation([&] { WebView_loadUrlWithHeaders(view, "file:///home/u/b.html", "A: 1"); }),
        ownNavigation([&] { WebView_loadUrl(view, ("file://" + root + "/a.pdf").c_str()); }),  // the viewer
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        // Every target of an engine navigation is either a local stream URI or a file URL.
        ASSERT_EQ(target.find("ms-local-stream:") == 0 || target.find("file:") == 0, true);
        onUi([&] { control->raiseContentLoading(remote); });
        EXPECT_FALSE(onUi([&] { return control->raiseNavigationStarting(target); })->Cancel());
    }
    EXPECT_TRUE(log.texts('w').empty());
    // Once started, a navigation is not the engine's any more: the remote page going back to a
    // local page is refused; the engine going back to it is not.
    const std::string local = targets.front();
    onUi([&] { control->raiseContentLoading(remote); });
    // The first target was already used, so the remote page asking for it again is refused, with
    // one warning.
    EXPECT_TRUE(onUi([&] { return control->raiseNavigationStarting(local); })->Cancel());
    EXPECT_EQ(log.texts('w').size(), 1u);
    control->setCanGoBack(true);
    WebView_goBack(view);
    drain();
    EXPECT_FALSE(onUi([&] { return control->raiseNavigationStarting(local); })->Cancel());
    // A step the engine asked for with nowhere to go leaves nothing a page could use.
    onUi([&] { control->raiseContentLoading(remote); });
    control->setCanGoForward(false);
    WebView_goForward(view);
    drain();
    EXPECT_TRUE(onUi([&] { return control->raiseNavigationStarting(local); })->Cancel());
    // Nor does the engine's own navigation once it started, or one that never started.
    WebView_loadUrl(view, "file:///home/u/never.html");
    WebView_loadUrl(view, "https://other.test/");
    drain();
    EXPECT_FALSE(onUi([&] { return control->raiseNavigationStarting("https://other.test/"); })->Cancel());
    onUi([&] { control->raiseContentLoading("https://other.test/"); });
    for (const auto& target : {targets[0], std::string("ms-local-stream://corvaneatelier_5461766c696e4c6f63616c/file/home/u/never.html")})
        EXPECT_TRUE(onUi([&] { return control->raiseNavigationStarting(target); })->Cancel()) << target;
    // Removes the temporary folder. A failing command fails the test.
    std::string command = "rm -rf '" + root + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
}
