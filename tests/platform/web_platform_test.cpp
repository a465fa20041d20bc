#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/testing/scripted_web_view.h"
#include "platform/testing/ui_thread.h"
#include "platform/testing/user_agent.h"
#include "platform/web/backend.h"
#include "platform/web/urlmon.h"
#include "platform/web/web_view.h"

using platform::testing::ScriptedWebView;
using Windows::UI::Xaml::Controls::WebView;

namespace {
class WebPlatformTest : public ::testing::Test {
protected:
    void SetUp() override { platform::testing::useScriptedEngine(); }
    void TearDown() override {
        platform::testing::resetUserAgent();
        ScriptedWebView::reset();
    }
};
}  // namespace

TEST_F(WebPlatformTest, UserAgentIsAProcessWideSessionOption) {
    platform::web::setSystemUserAgent("System/1.0 Edg/80.0.361.66");
    char small[8];
    std::uint32_t needed = 0;
    EXPECT_EQ(UrlMkGetSessionOption(URLMON_OPTION_USERAGENT, small, sizeof small, &needed, 0), E_OUTOFMEMORY);
    EXPECT_EQ(needed, 27u) << "the text and its NUL";

    char buffer[300];
    ASSERT_EQ(UrlMkGetSessionOption(URLMON_OPTION_USERAGENT, buffer, sizeof buffer, &needed, 0), S_OK);
    EXPECT_STREQ(buffer, "System/1.0 Edg/80.0.361.66");

    std::string mine = "Mine/2.0";
    std::thread([&] {
        EXPECT_EQ(UrlMkSetSessionOption(URLMON_OPTION_USERAGENT, mine.data(), static_cast<std::uint32_t>(mine.size()), 0), S_OK);
    }).join();
    EXPECT_EQ(platform::web::userAgent(), "Mine/2.0");
    EXPECT_EQ(UrlMkSetSessionOption(URLMON_OPTION_USERAGENT, nullptr, 0, 0), S_OK);
    EXPECT_EQ(platform::web::userAgent(), "") << "an agent of length 0";

    EXPECT_EQ(UrlMkSetSessionOption(0x10000002, mine.data(), 1, 0), E_INVALIDARG);
    EXPECT_EQ(UrlMkGetSessionOption(URLMON_OPTION_USERAGENT, buffer, sizeof buffer, &needed, 1), E_INVALIDARG);
}

TEST_F(WebPlatformTest, ClearingTemporaryWebDataGoesToTheEngineFromAnyThread) {
    std::thread([] { WebView::ClearTemporaryWebDataAsync().get(); }).join();
    ScriptedWebView::failClearTemporaryWebData(E_ACCESSDENIED);
    auto failed = WebView::ClearTemporaryWebDataAsync();
    EXPECT_EQ(failed.ErrorCode(), E_ACCESSDENIED) << "the failure comes with the completion";
    EXPECT_EQ(WebView::ClearTemporaryWebDataAsync().ErrorCode(), S_OK);
    EXPECT_EQ(ScriptedWebView::clearTemporaryWebDataCount(), 3);
}

TEST_F(WebPlatformTest, HeldClearingsCompleteWhenReleasedWithTheOutcomeTheyStartedWith) {
    ScriptedWebView::holdClearTemporaryWebData(true);
    auto first = WebView::ClearTemporaryWebDataAsync();
    ScriptedWebView::failClearTemporaryWebData(E_ACCESSDENIED);
    auto second = WebView::ClearTemporaryWebDataAsync();
    auto third = WebView::ClearTemporaryWebDataAsync();
    EXPECT_EQ(first.Status(), Windows::Foundation::AsyncStatus::Started);
    EXPECT_EQ(ScriptedWebView::pendingClearTemporaryWebDataCount(), 3u);
    EXPECT_EQ(ScriptedWebView::clearTemporaryWebDataCount(), 3);

    ScriptedWebView::completeClearTemporaryWebData();
    EXPECT_EQ(first.ErrorCode(), S_OK);
    EXPECT_EQ(second.ErrorCode(), E_ACCESSDENIED);
    EXPECT_EQ(third.Status(), Windows::Foundation::AsyncStatus::Completed) << "an armed failure is used once";
    EXPECT_EQ(ScriptedWebView::pendingClearTemporaryWebDataCount(), 0u);

    auto forgotten = WebView::ClearTemporaryWebDataAsync();
    ScriptedWebView::reset();
    EXPECT_EQ(forgotten.Status(), Windows::Foundation::AsyncStatus::Canceled) << "reset ends what is still held";
    EXPECT_EQ(WebView::ClearTemporaryWebDataAsync().Status(), Windows::Foundation::AsyncStatus::Completed)
        << "and stops holding";
}

// A process that never chose an engine is told so; it never runs on the test double.
TEST(WebEngineChoice, WithoutAChosenEngineNoControlIsMadeAndNothingIsCleared) {
    platform::web::setEngine(platform::web::Engine::None);
    auto code = [](auto&& call) {
        try {
            call();
        } catch (const platform::hresult_error& e) {
            return e.code();
        }
        return S_OK;
    };
    platform::testing::UiThread ui;
    EXPECT_EQ(code([] { platform::testing::runOnUi([] { WebView view; }); }), E_ILLEGAL_METHOD_CALL);
    EXPECT_EQ(code([] { WebView::ClearTemporaryWebDataAsync(); }), E_ILLEGAL_METHOD_CALL);
}
