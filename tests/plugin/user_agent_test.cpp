#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "core/UserAgent.h"
#include "platform/testing/user_agent.h"
#include "platform/web/backend.h"
#include "plugin/plugin_fixture.h"

using namespace websurface::testing;
using platform::testing::ScriptedWebView;
using Windows::Foundation::AsyncStatus;

namespace {

const std::string kMobile =
    "Mozilla/5.0 (Windows Phone 10.0; Android 6.0.1; Microsoft; RM-1152) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/52.0.2743.116 Mobile Safari/537.36 ";
const std::string kSystem = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                            "Chrome/70.0.3538.102 Safari/537.36 Edge/18.19041";

// Every agent written to the session option, with the thread that wrote it.
class UserAgentTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        forgetCapturedUserAgent();
    }
    void TearDown() override {
        platform::web::setUserAgentListener(nullptr);
        platform::testing::resetUserAgent();
        forgetCapturedUserAgent();
        ScriptedWebView::holdClearTemporaryWebData(false);
        PluginTest::TearDown();
    }

    // A process whose system agent is `agent`, as nothing has touched it yet.
    void startWith(const std::string& agent) {
        platform::web::setUserAgentListener(nullptr);
        forgetCapturedUserAgent();
        platform::web::setSystemUserAgent(agent);
        std::lock_guard l(m);
        writes.clear();
        writers.clear();
        platform::web::setUserAgentListener([this](const std::string& text) {
            std::lock_guard l(m);
            writes.push_back(text);
            writers.push_back(std::this_thread::get_id());
        });
    }
    std::vector<std::string> written() {
        std::lock_guard l(m);
        return writes;
    }
    bool allWrittenHere() {
        std::lock_guard l(m);
        for (auto id : writers)
            if (id != std::this_thread::get_id()) return false;
        return true;
    }

    std::mutex m;
    std::vector<std::string> writes;
    std::vector<std::thread::id> writers;
};

// The HRESULT an action ended with, waiting for it.
HRESULT outcome(const Windows::Foundation::IAsyncAction& action) {
    try {
        action.get();
        return S_OK;
    } catch (const platform::hresult_error& e) {
        return e.code();
    }
}

}  // namespace

TEST_F(UserAgentTest, MobileAgentEndsWithTheSystemsEdgeTokenAndFalseRestoresTheSystemsAgent) {
    ASSERT_EQ(kMobile.size(), 149u);
    const std::string fits = std::string(299 - 8, 'a') + " Edg/1.2";    // 299 bytes and its NUL: the whole buffer
    const std::string longer = std::string(300 - 9, 'b') + " Edge/3.4";  // one byte too long for it
    struct Case {
        std::string system, token;
    } cases[] = {
        {kSystem, "Edge/18.19041"},
        {"Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 Chrome/80.0.3987.132 Safari/537.36 Edg/80.0.361.66",
         "Edg/80.0.361.66"},
        {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 Safari/605.1.15", "Edge/18.18362"},
        {"Agent/1 Edg/80.1 Edge/18.2 Extra/3 (x)", "Edge/18.2 Extra/3 (x)"},  // "Edge/" wins, the rest comes along
        {"Agent/1 edge/18.1 EDG/2 Edg/", "Edg/"},
        {"Agent/1 edge/18.1 EDG/2", "Edge/18.18362"},
        {"", "Edge/18.18362"},
        {fits, "Edg/1.2"},
        {longer, "Edge/3.4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        startWith(c.system);
        WebView_globallySetUserAgentToMobile(1);
        WebView_globallySetUserAgentToMobile(0);
        EXPECT_EQ(written(), (std::vector<std::string>{kMobile + c.token, c.system}));
        EXPECT_EQ(platform::web::userAgent(), c.system);
    }
    startWith("Plain/1.0");
    WebView_globallySetUserAgentToMobile(-7);
    const std::string mobile = platform::web::userAgent();
    EXPECT_EQ(mobile.size(), 162u) << "any non-zero value is true";
    EXPECT_TRUE(mobile.ends_with(" Mobile Safari/537.36 Edge/18.18362")) << mobile;
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(UserAgentTest, SystemsAgentIsReadOnceBeforeTheFirstWrite) {
    startWith(kSystem);
    WebView_globallySetUserAgent("Custom/2.0");
    // Read again now, the session would give the plug-in's own agent, without a token.
    WebView_globallySetUserAgentToMobile(1);
    WebView_globallySetUserAgentToMobile(1);
    WebView_globallySetUserAgentToMobile(0);
    WebView_globallySetUserAgent("Custom/4.0");
    WebView_globallySetUserAgentToMobile(0);
    EXPECT_EQ(written(), (std::vector<std::string>{"Custom/2.0", kMobile + "Edge/18.19041", kMobile + "Edge/18.19041",
                                                   kSystem, "Custom/4.0", kSystem}));
    EXPECT_TRUE(allWrittenHere()) << "written on the calling thread, before the export returns";
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(UserAgentTest, AgentTextIsWrittenAsGivenUpToItsNul) {
    struct Case {
        const char* text;
        std::optional<std::string> written;
    } cases[] = {
        {"", ""},  // an agent of length 0
        {"Agent/1.0 (\xC3\xA9; \xFF)", "Agent/1.0 (\xC3\xA9; \xFF)"},
        {"cut\0here", "cut"},
        {nullptr, std::nullopt},  // nothing to copy: nothing changes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written.value_or("(null)"));
        startWith("Before/1.0");
        WebView_globallySetUserAgent(c.text);
        if (c.written) {
            EXPECT_EQ(written(), std::vector<std::string>{*c.written});
            EXPECT_EQ(platform::web::userAgent(), *c.written);
        } else {
            EXPECT_TRUE(written().empty());
            EXPECT_EQ(platform::web::userAgent(), "Before/1.0");
        }
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(UserAgentTest, RefusedSessionOptionGoesUnnoticedAndTheQueryIsNotRepeated) {
    startWith(kSystem);
    platform::testing::failCall("UrlMkGetSessionOption", E_ACCESSDENIED);
    WebView_globallySetUserAgentToMobile(1);
    WebView_globallySetUserAgentToMobile(0);  // nothing was captured: the empty agent
    EXPECT_EQ(written(), (std::vector<std::string>{kMobile + "Edge/18.18362", ""}));
    EXPECT_EQ(platform::testing::injectedFailureCount("UrlMkGetSessionOption"), 1);

    platform::testing::failCall("UrlMkSetSessionOption", E_ACCESSDENIED);
    WebView_globallySetUserAgent("Refused/1.0");
    EXPECT_EQ(platform::testing::injectedFailureCount("UrlMkSetSessionOption"), 1);
    EXPECT_EQ(platform::web::userAgent(), "");
    WebView_globallySetUserAgent("Accepted/1.0");
    EXPECT_EQ(platform::web::userAgent(), "Accepted/1.0") << "the next write goes through";
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(UserAgentTest, ClearAllDataEndsWithTheClearingsOutcome) {
    struct Case {
        const char* name;
        HRESULT failAtCompletion, failAtStart, expected;
    } cases[] = {
        {"completes", S_OK, S_OK, S_OK},
        {"fails when it completes", E_ACCESSDENIED, S_OK, E_ACCESSDENIED},
        {"fails when started", S_OK, E_FAIL, E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedWebView::reset();
        ScriptedWebView::holdClearTemporaryWebData(true);
        if (FAILED(c.failAtCompletion)) ScriptedWebView::failClearTemporaryWebData(c.failAtCompletion);
        if (FAILED(c.failAtStart)) platform::testing::failCall("WebView.ClearTemporaryWebDataAsync", c.failAtStart);
        auto action = websurface::clearAllData();
        if (FAILED(c.failAtStart)) {
            EXPECT_EQ(ScriptedWebView::clearTemporaryWebDataCount(), 0);
        } else {
            EXPECT_EQ(action.Status(), AsyncStatus::Started) << "waits for the clearing";
            ScriptedWebView::completeClearTemporaryWebData();
        }
        EXPECT_EQ(outcome(action), c.expected);
    }
}

TEST_F(UserAgentTest, ClearAllDataReturnsAtOnceAndEachCallStartsAClearing) {
    ScriptedWebView::holdClearTemporaryWebData(true);
    ScriptedWebView::failClearTemporaryWebData(E_ACCESSDENIED);
    WebView_clearAllData();
    WebView_clearAllData();  // while the first still runs
    EXPECT_EQ(ScriptedWebView::clearTemporaryWebDataCount(), 2);
    EXPECT_EQ(ScriptedWebView::pendingClearTemporaryWebDataCount(), 2u);
    ScriptedWebView::completeClearTemporaryWebData();

    platform::testing::failCall("WebView.ClearTemporaryWebDataAsync", E_FAIL);
    WebView_clearAllData();
    ScriptedWebView::holdClearTemporaryWebData(false);
    WebView_clearAllData();
    EXPECT_EQ(ScriptedWebView::clearTemporaryWebDataCount(), 3) << "a clearing that fails to start escapes nowhere";
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(UserAgentTest, ExportsDoTheirWorkWhileTheUiThreadIsBusy) {
    startWith(kSystem);
    UiThreadBlocked busy;

    WebView_globallySetUserAgent("Busy/1.0");
    WebView_globallySetUserAgentToMobile(1);
    WebView_clearAllData();
    EXPECT_EQ(written(), (std::vector<std::string>{"Busy/1.0", kMobile + "Edge/18.19041"}));
    EXPECT_TRUE(allWrittenHere());
    EXPECT_EQ(ScriptedWebView::clearTemporaryWebDataCount(), 1);
}
