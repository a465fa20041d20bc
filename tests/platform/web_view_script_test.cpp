#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/metadata.h"
#include "web_view_fixture.h"

using namespace websurface_test;
using Windows::Foundation::AsyncStatus;
using Windows::Foundation::IAsyncOperation;
using platform::hstring;
using platform::testing::drainUi;

namespace {

std::string outcomeOf(const std::function<hstring()>& results) {
    try {
        return "value " + platform::toUtf8(results().view());
    } catch (const platform::hresult_error& e) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(e.code()));
        return std::string("error ") + code + (e.message().empty() ? "" : " " + e.messageUtf8());
    }
}

platform::fire_and_forget awaitScript(IAsyncOperation<hstring> op, std::string& outcome, bool& resumedOnUi) {
    std::string o;
    try {
        o = "value " + platform::toUtf8((co_await op).view());
    } catch (const platform::hresult_error& e) {
        o = outcomeOf([&]() -> hstring { throw e; });
    }
    resumedOnUi = platform::ui::hasThreadAccess();
    outcome = o;
}

// A component interface with two string methods, as a component's metadata describes it.
struct ITestPage : IInspectable {
    static constexpr GUID iid{0x6B1C2D4E, 0x0F1A, 0x4B2C, {0x9D, 0x3E, 0x4F, 0x50, 0x61, 0x72, 0x83, 0x94}};
    virtual HRESULT SetPrefix(HSTRING prefix) = 0;  // slot 6
    virtual HRESULT Send(HSTRING text) = 0;         // slot 7

protected:
    ~ITestPage() = default;
};

class TestPage final : public platform::implements<TestPage, ITestPage> {
public:
    HRESULT SetPrefix(HSTRING prefix) override { return note("prefix " + text(prefix)); }
    HRESULT Send(HSTRING message) override { return note(text(message)); }

    std::vector<std::string> received() {
        std::lock_guard l(m_);
        return received_;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard l(m_);
        return threads_;
    }
    std::atomic<HRESULT> result{S_OK};

private:
    static std::string text(HSTRING s) { return platform::toUtf8(platform::hstring::copy_of(s).view()); }
    HRESULT note(std::string line) {
        std::lock_guard l(m_);
        received_.push_back(std::move(line));
        threads_.push_back(std::this_thread::get_id());
        return result;
    }
    std::mutex m_;
    std::vector<std::string> received_;
    std::vector<std::thread::id> threads_;
};

class WebViewScriptTest : public WebViewTest {
protected:
    void SetUp() override {
        WebViewTest::SetUp();
        platform::metadata::registerWebMethod(ITestPage::iid, "send", 7);
        platform::metadata::registerWebMethod(ITestPage::iid, "setPrefix", 6);
    }
    void TearDown() override {
        platform::metadata::unregisterWebMethods(ITestPage::iid);
        WebViewTest::TearDown();
    }
    static TestPage* impl(const platform::com_ptr<ITestPage>& p) { return static_cast<TestPage*>(p.get()); }
};

}  // namespace

TEST_F(WebViewScriptTest, ScriptOutcomesReachAwaitAndContinuationsOnTheUiThread) {
    struct Case {
        const char* name;
        std::function<void(ScriptedWebView&)> settle;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"answered", [](auto& s) { s.answerScript("42"); }, "value 42"},
        {"failed", [](auto& s) { s.failScript(SCRIPT_E_REPORTED, "ReferenceError: x"); },
         "error 0x80020101 ReferenceError: x"},
        {"cancelled", [](auto& s) { s.cancelScript(); }, "error 0x800704C7 The operation was canceled by the user."},
    };
    for (const auto& c : cases) {
        std::string awaited, continued;
        bool awaitedOnUi = false, continuedOnUi = false;
        runOnUi([&] {
            auto op = view->InvokeScriptAsync(u"_evalToString", {u"6*7"});
            awaitScript(op, awaited, awaitedOnUi);
            op.then([&](const IAsyncOperation<hstring>& done) {
                continued = outcomeOf([&] { return done.GetResults(); });
                continuedOnUi = platform::ui::hasThreadAccess();
            });
        });
        ASSERT_EQ(scripted->pendingScriptCount(), 1u);
        EXPECT_EQ(scripted->pendingScripts()[0].arguments, std::vector<std::string>{"6*7"});
        EXPECT_EQ(awaited, "") << "nothing before the engine answers";
        c.settle(*scripted);
        drainUi();
        EXPECT_EQ(awaited, c.expected) << c.name;
        EXPECT_EQ(continued, c.expected) << c.name;
        EXPECT_TRUE(awaitedOnUi && continuedOnUi) << c.name;
        EXPECT_EQ(scripted->pendingScriptCount(), 0u);
    }
}

TEST_F(WebViewScriptTest, ScriptsAreSettledByIndexOrByResponder) {
    auto ops = runOnUi([&] {
        return std::vector{view->InvokeScriptAsync(u"eval", {u"1"}), view->InvokeScriptAsync(u"eval", {u"2"}),
                           view->InvokeScriptAsync(u"eval", {u"3"})};
    });
    scripted->answerScript("second", 1);
    EXPECT_EQ(platform::toUtf8(ops[1].get().view()), "second");
    EXPECT_EQ(ops[0].Status(), AsyncStatus::Started);
    scripted->failScript(E_FAIL, "", 1);  // now the third
    EXPECT_EQ(ops[2].ErrorCode(), E_FAIL);
    EXPECT_EQ(ops[0].Status(), AsyncStatus::Started);
    EXPECT_THROW(scripted->answerScript("x", 1), platform::hresult_error) << "only one is left";

    scripted->setScriptResponder([](const platform::testing::PendingScript& s) -> std::optional<platform::testing::ScriptAnswer> {
        if (s.arguments[0] == "pending") return std::nullopt;
        if (s.arguments[0] == "throw") return platform::testing::ScriptAnswer::failure(SCRIPT_E_REPORTED);
        return platform::testing::ScriptAnswer::value("=" + s.arguments[0]);
    });
    auto answered = runOnUi([&] {
        return std::vector{view->InvokeScriptAsync(u"eval", {u"a"}), view->InvokeScriptAsync(u"eval", {u"throw"}),
                           view->InvokeScriptAsync(u"eval", {u"pending"})};
    });
    EXPECT_EQ(platform::toUtf8(answered[0].get().view()), "=a");
    EXPECT_EQ(answered[1].ErrorCode(), SCRIPT_E_REPORTED);
    EXPECT_EQ(answered[2].Status(), AsyncStatus::Started);
    EXPECT_EQ(scripted->pendingScriptCount(), 2u);
}

TEST_F(WebViewScriptTest, ScriptsPendingWhenTheControlGoesStillEndSafely) {
    std::vector<std::string> outcomes;
    runOnUi([&] {
        for (auto arg : {u"late answer", u"never answered"}) {
            view->InvokeScriptAsync(u"eval", {arg}).then([&](const IAsyncOperation<hstring>& done) {
                outcomes.push_back(outcomeOf([&] { return done.GetResults(); }));
            });
        }
    });
    releaseView();
    EXPECT_TRUE(scripted->released());
    scripted->answerScript("ok");
    ScriptedWebView::reset();  // cancels what is still pending
    drainUi();
    EXPECT_EQ(outcomes, (std::vector<std::string>{"value ok",
                                                  "error 0x800704C7 The operation was canceled by the user."}));
}

TEST_F(WebViewScriptTest, PageCallsReachTheRegisteredMethodThroughItsSlot) {
    auto page = platform::make_com<TestPage>();
    runOnUi([&] { view->AddWebAllowedObject(u"_page", page.get()); });
    EXPECT_EQ(scripted->callTexts().back(), "AddWebAllowedObject _page");
    EXPECT_EQ(scripted->webAllowedObjectNames(), std::vector<std::string>{"_page"});

    EXPECT_EQ(scripted->postWebMessage("_page", "send", "hello"), S_OK);
    EXPECT_EQ(scripted->postWebMessage("_page", "setPrefix", u"\u00e9t\u00e9"), S_OK);
    EXPECT_EQ(scripted->postWebMessage("_page", "Send", "wrong case"), platform::metadata::DISP_E_UNKNOWNNAME);
    EXPECT_EQ(scripted->postWebMessage("_other", "send", "nobody"), platform::metadata::DISP_E_UNKNOWNNAME);
    impl(page)->result = E_ACCESSDENIED;
    EXPECT_EQ(scripted->postWebMessage("_page", "send", "refused"), E_ACCESSDENIED);

    std::thread::id poster;
    impl(page)->result = S_OK;
    std::thread([&] {
        poster = std::this_thread::get_id();
        EXPECT_EQ(scripted->postWebMessage("_page", "send", ""), S_OK);
    }).join();

    EXPECT_EQ(impl(page)->received(), (std::vector<std::string>{"hello", "prefix \u00e9t\u00e9", "refused", ""}));
    EXPECT_EQ(impl(page)->threads().back(), poster) << "called synchronously on the posting thread";
}

TEST_F(WebViewScriptTest, ObjectsAreReplacedByNameAndReleasedWithTheControl) {
    auto first = platform::make_com<TestPage>(), second = platform::make_com<TestPage>();
    runOnUi([&] { view->AddWebAllowedObject(u"_page", first.get()); });
    EXPECT_EQ(impl(first)->refCount(), 2u);
    runOnUi([&] { view->AddWebAllowedObject(u"_page", second.get()); });
    EXPECT_EQ(impl(first)->refCount(), 1u) << "the next page's object replaces the last one";
    EXPECT_EQ(scripted->postWebMessage("_page", "send", "to second"), S_OK);
    EXPECT_TRUE(impl(first)->received().empty());

    releaseView();
    EXPECT_EQ(impl(second)->refCount(), 1u);
    EXPECT_EQ(scripted->postWebMessage("_page", "send", "too late"), platform::metadata::DISP_E_UNKNOWNNAME);
    EXPECT_EQ(impl(second)->received(), std::vector<std::string>{"to second"});
}

TEST_F(WebViewScriptTest, PageMessagesFromManyThreadsWhileTheControlGoes) {
    auto page = platform::make_com<TestPage>();
    runOnUi([&] { view->AddWebAllowedObject(u"_page", page.get()); });
    std::atomic<int> delivered{0}, refused{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                HRESULT h = scripted->postWebMessage("_page", "send", "m");
                (h == S_OK ? delivered : refused)++;
                EXPECT_TRUE(h == S_OK || h == platform::metadata::DISP_E_UNKNOWNNAME);
            }
        });
    }
    releaseView();
    for (auto& t : posters) t.join();
    EXPECT_EQ(delivered + refused, 800);
    EXPECT_EQ(impl(page)->received().size(), static_cast<std::size_t>(delivered));
    EXPECT_EQ(impl(page)->refCount(), 1u);
}

TEST(WebMetadata, RefusesMethodsThatAreNotTheComponentsOwn) {
    EXPECT_EQ(codeOf([] { platform::metadata::registerWebMethod(ITestPage::iid, "send", 5); }), E_INVALIDARG);
    EXPECT_EQ(codeOf([] { platform::metadata::registerWebMethod(ITestPage::iid, "", 7); }), E_INVALIDARG);
    EXPECT_TRUE(platform::metadata::webMethods(ITestPage::iid).empty());
    EXPECT_EQ(platform::metadata::projectName("PostMessage"), "postMessage");
}
