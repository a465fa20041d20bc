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
    EventsTest() : NativeViewTest("ev") {}
    void SetUp() override {
        ASSERT_TRUE(platform::activation::loadRegistrations(WEBSURFACE_CLASS_TABLE));
        NativeViewTest::SetUp();
    }
    template <class F>
    auto onUi(F f) {
        return runOnUi(f);
    }
    std::vector<std::string> methods() {
        std::vector<std::string> r;
        for (auto& m : log.messages()) r.push_back(m.method + (m.payload.empty() ? "" : " " + m.payload));
        return r;
    }
};

}  // namespace

TEST_F(EventsTest, SuccessfulLoadSendsTheFiveMessagesAndPreparesThePage) {
    onUi([&] { control->raisePageLoad("https://example.test/a"); });
    drain();
    EXPECT_EQ(methods(), (std::vector<std::string>{
                             "HandleUrlChanged https://example.test/a",
                             "HandleLoadStarted",
                             "HandleLoadProgressUpdate 0.33",
                             "HandleLoadProgressUpdate 0.66",
                             "HandleLoadFinished",
                         }));
    auto calls = control->callTexts();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0], "AddWebAllowedObject _tavlinBridge");
    // The injections, in order, each through eval.
    auto scripts = control->pendingScripts();
    ASSERT_EQ(scripts.size(), 3u);
    for (auto& s : scripts) EXPECT_EQ(s.functionName, "eval");
    EXPECT_EQ(scripts[0].arguments[0].rfind("window._evalToString = function(js)", 0), 0u);
    EXPECT_NE(scripts[1].arguments[0].find(
                  ";window.__initTavlin({ defaultBackgroundEnabled: true, enableConsoleMessageEvents: false, "
                  "enableFocusedInputFieldEvents: false, expectedDevicePixelRatio: 1.000000 });"),
              std::string::npos);
    EXPECT_EQ(scripts[2].arguments[0], iframeWatcherScript);
    EXPECT_TRUE(log.lines().empty());
}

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
        log.clear();
        onUi([&] { control->raiseNavigationCompleted(c.uri, false, static_cast<WebErrorStatus>(c.status)); });
        EXPECT_EQ(methods(), c.messages) << c.status;
        EXPECT_EQ(log.texts('w'), c.warnings) << c.status;
        EXPECT_EQ(log.texts('e'), c.errors) << c.status;
    }
}

TEST_F(EventsTest, NavigationWithoutUriSendsOnlyLoadStarted) {
    onUi([&] { control->raiseNavigationStarting(""); });
    EXPECT_EQ(methods(), std::vector<std::string>{"HandleLoadStarted"});
}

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

TEST_F(EventsTest, ControlMessagesStayInsideThePlugin) {
    onUi([&] { control->raiseNavigationStarting("https://x.test/"); });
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
    for (auto& script : control->pendingScripts()) ran.insert(script.arguments[0]);
    EXPECT_TRUE(ran == (std::multiset<std::string>{iframeBrowserAgentInjectionScript,
                                                   "_tavlinInternal.insertDefaultBackground()"}));
}

TEST_F(EventsTest, DefaultBackgroundFollowsTheSettingAndTheDeclaration) {
    onUi([&] { control->raiseNavigationStarting("https://x.test/"); });
    std::string opaque = "{\"type\":\"tavlin.webview.pageTransparencyDetermined\",\"value\":false}";
    WebView_setDefaultBackgroundEnabled(view, 0);
    control->postWebMessage("_tavlinBridge", "postMessage", opaque);
    WebView_setDefaultBackgroundEnabled(view, 1);
    control->postWebMessage("_tavlinBridge", "postMessage", opaque);
    ASSERT_TRUE(waitUntil([&] { return control->pendingScriptCount() == 1; }));
    drain();
    EXPECT_EQ(control->pendingScriptCount(), 1u) << "only the message with the setting on";
}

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
        WebView_setGeolocationEnabled(c.geolocation);
        WebView_setCameraAndMicrophoneEnabled(c.media);
        auto state = onUi([&] {
            return control->raisePermissionRequested(c.type, "https://x.test/")->PermissionRequest()->State();
        });
        EXPECT_EQ(state, c.expected) << static_cast<int>(c.type);
    }
    WebView_setGeolocationEnabled(0);
    WebView_setCameraAndMicrophoneEnabled(0);
}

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

TEST_F(EventsTest, NewWindowsOpenInTheSameView) {
    control->clearCalls();
    bool handled = onUi([&] { return control->raiseNewWindowRequested("https://x.test/popup")->Handled(); });
    EXPECT_TRUE(handled);
    EXPECT_EQ(control->callTexts(), std::vector<std::string>{"Navigate https://x.test/popup"});
}

TEST_F(EventsTest, NothingAfterDestroy) {
    onUi([&] { control->raiseNavigationStarting("https://x.test/"); });
    log.clear();
    onUi([&] {
        WebView_destroy(view);
        // The destroy navigation and everything else the page still does.
        control->raisePageLoad("about:blank");
        control->raiseNewWindowRequested("https://x.test/popup");
        control->postWebMessage("_tavlinBridge", "postMessage", "late");
    });
    view = nullptr;
    ASSERT_TRUE(waitUntil([&] { return control->released(); }));
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(EventsTest, PageMessagesRacingDestroyNeverReachAFreedInstance) {
    onUi([&] { control->raiseNavigationStarting("https://x.test/"); });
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
    page.join();
    log.clear();
    // Through the page's own reference after the end: dropped, and no crash.
    platform::hstring late(u"late");
    EXPECT_EQ(bridge.as<TavlinWebViewRuntimeComponent::IJavaScriptBridge>()->PostMessage(late.get()), S_OK);
    EXPECT_TRUE(log.messages().empty());
}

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
