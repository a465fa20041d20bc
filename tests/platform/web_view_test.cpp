#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/render_target_bitmap.h"
#include "platform/web/http_request_message.h"
#include "platform/web/web_view.h"
#include "web_view_fixture.h"

using namespace websurface_test;
using namespace Windows::UI::Xaml::Controls;
using Windows::Web::WebErrorStatus;
using platform::toUtf8;

namespace {

std::string text(const std::shared_ptr<Windows::Foundation::Uri>& u) {
    return u ? toUtf8(u->AbsoluteUri().view()) : "<none>";
}

// A resolver the tests navigate with; it answers every URI with its own text.
class EchoResolver final : public Windows::Web::IUriToStreamResolver {
public:
    Windows::Foundation::IAsyncOperation<std::shared_ptr<Windows::Storage::Streams::IInputStream>> UriToStreamAsync(
        std::shared_ptr<Windows::Foundation::Uri> u) override {
        auto stream = std::make_shared<Windows::Storage::Streams::InMemoryRandomAccessStream>();
        auto t = text(u);
        stream->write({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
        stream->Seek(0);
        Windows::Foundation::AsyncCompletion<std::shared_ptr<Windows::Storage::Streams::IInputStream>> done;
        done.complete(stream);
        return done.operation();
    }
};

}  // namespace

TEST_F(WebViewTest, EventsReachSubscribersWithTheirArgumentsUntilRevoked) {
    std::vector<std::string> seen;
    runOnUi([&] {
        std::vector<std::function<void()>> revoke;
        auto sender = [&](const std::shared_ptr<WebView>& s) { return s == view ? "" : " (wrong sender)"; };
        auto t1 = view->NavigationStarting([&](auto& s, auto& a) { seen.push_back("NavigationStarting " + text(a->Uri()) + sender(s)); });
        auto t2 = view->ContentLoading([&](auto& s, auto& a) { seen.push_back("ContentLoading " + text(a->Uri()) + sender(s)); });
        auto t3 = view->DOMContentLoaded([&](auto& s, auto& a) { seen.push_back("DOMContentLoaded " + text(a->Uri()) + sender(s)); });
        auto t4 = view->NavigationCompleted([&](auto& s, auto& a) {
            seen.push_back("NavigationCompleted " + text(a->Uri()) + (a->IsSuccess() ? " ok " : " failed ") +
                           std::to_string(static_cast<int>(a->WebErrorStatus())) + sender(s));
        });
        auto t5 = view->NewWindowRequested([&](auto& s, auto& a) {
            seen.push_back("NewWindowRequested " + text(a->Uri()) + " from " + text(a->Referrer()) + sender(s));
        });
        auto t6 = view->PermissionRequested([&](auto& s, auto& a) {
            auto r = a->PermissionRequest();
            seen.push_back("PermissionRequested " + std::to_string(static_cast<int>(r->PermissionType())) + " " +
                           text(r->Uri()) + sender(s));
        });
        auto t7 = view->UnsupportedUriSchemeIdentified(
            [&](auto& s, auto& a) { seen.push_back("UnsupportedUriSchemeIdentified " + text(a->Uri()) + sender(s)); });

        auto raiseAll = [&] {
            scripted->raiseNavigationStarting("");
            scripted->raiseContentLoading("https://a.example/");
            scripted->raiseDOMContentLoaded("https://a.example/");
            scripted->raiseNavigationCompleted("https://a.example/x", false, WebErrorStatus::NotFound);
            scripted->raiseNewWindowRequested("https://b.example/", "https://a.example/");
            scripted->raisePermissionRequested(WebViewPermissionType::Media, "https://a.example/");
            scripted->raiseUnsupportedUriSchemeIdentified("mailto:someone@example.com");
        };
        raiseAll();
        view->NavigationStarting(t1);
        view->ContentLoading(t2);
        view->DOMContentLoaded(t3);
        view->NavigationCompleted(t4);
        view->NewWindowRequested(t5);
        view->PermissionRequested(t6);
        view->UnsupportedUriSchemeIdentified(t7);
        raiseAll();
    });
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "NavigationStarting <none>",
                        "ContentLoading https://a.example/",
                        "DOMContentLoaded https://a.example/",
                        "NavigationCompleted https://a.example/x failed 404",
                        "NewWindowRequested https://b.example/ from https://a.example/",
                        "PermissionRequested 2 https://a.example/",
                        "UnsupportedUriSchemeIdentified mailto:someone@example.com",
                    }));
}

TEST_F(WebViewTest, HandlersDecisionsAreReadBack) {
    runOnUi([&] {
        view->NavigationStarting([](auto&, auto& a) { a->Cancel(a->Uri() && a->Uri()->Host().view() == u"blocked.example"); });
        view->NewWindowRequested([](auto&, auto& a) { a->Handled(true); });
        view->UnsupportedUriSchemeIdentified([](auto&, auto& a) { a->Handled(true); });
        std::vector<std::string> loaded;
        view->ContentLoading([&](auto&, auto& a) { loaded.push_back(text(a->Uri())); });

        EXPECT_TRUE(scripted->raisePageLoad("https://blocked.example/")->Cancel());
        EXPECT_FALSE(scripted->raisePageLoad("https://fine.example/")->Cancel());
        EXPECT_EQ(loaded, std::vector<std::string>{"https://fine.example/"}) << "a cancelled load goes no further";
        EXPECT_TRUE(scripted->raiseNewWindowRequested("https://b.example/")->Handled());
        EXPECT_TRUE(scripted->raiseUnsupportedUriSchemeIdentified("tel:123")->Handled());
    });
}

TEST_F(WebViewTest, PermissionRequestsAreDecidedOnceAndMayBeDeferred) {
    struct Case {
        WebViewPermissionType type;
        std::function<void(WebViewPermissionRequest&)> decide;
        WebViewPermissionState expected;
    };
    const std::vector<Case> cases = {
        {WebViewPermissionType::Geolocation, [](auto& r) { r.Allow(); }, WebViewPermissionState::Allow},
        {WebViewPermissionType::Media, [](auto& r) { r.Deny(); }, WebViewPermissionState::Deny},
        {WebViewPermissionType::Screen, [](auto& r) { r.Defer(); }, WebViewPermissionState::Defer},
        {WebViewPermissionType::PointerLock, [](auto&) {}, WebViewPermissionState::Deny},
    };
    for (const auto& c : cases) {
        auto args = runOnUi([&] {
            auto token = view->PermissionRequested([&](auto&, auto& a) {
                EXPECT_EQ(a->PermissionRequest()->PermissionType(), c.type);
                c.decide(*a->PermissionRequest());
            });
            auto a = scripted->raisePermissionRequested(c.type, "https://a.example/");
            view->PermissionRequested(token);
            return a;
        });
        EXPECT_EQ(args->PermissionRequest()->State(), c.expected) << static_cast<int>(c.type);
    }

    // A deferred request is decided later, from any thread, and only once.
    std::vector<WebViewPermissionState> told;
    auto request = std::make_shared<WebViewPermissionRequest>(
        7, WebViewPermissionType::Geolocation, nullptr, [&](WebViewPermissionState s) { told.push_back(s); });
    request->Defer();
    std::thread([&] { request->Allow(); }).join();
    EXPECT_EQ(request->State(), WebViewPermissionState::Allow);
    EXPECT_EQ(told, std::vector<WebViewPermissionState>{WebViewPermissionState::Allow});
    EXPECT_EQ(codeOf([&] { request->Deny(); }), E_ILLEGAL_STATE_CHANGE);
    EXPECT_EQ(codeOf([&] { request->Defer(); }), E_ILLEGAL_STATE_CHANGE);
}

TEST_F(WebViewTest, FailingHandlersAreRecordedAndDoNotStopTheOthers) {
    int laterHandlerRuns = 0;
    runOnUi([&] {
        view->DOMContentLoaded([](auto&, auto&) { throw platform::hresult_error(E_ACCESSDENIED, "no"); });
        view->DOMContentLoaded([&](auto&, auto&) { ++laterHandlerRuns; });
        view->NavigationCompleted([](auto&, auto&) { throw std::runtime_error("boom"); });
        scripted->raiseDOMContentLoaded("https://a.example/");
        scripted->raiseNavigationCompleted("https://a.example/", true);
    });
    EXPECT_EQ(laterHandlerRuns, 1);
    auto failures = scripted->handlerFailures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].event, "DOMContentLoaded");
    EXPECT_EQ(failures[0].code, E_ACCESSDENIED);
    EXPECT_EQ(failures[1].event, "NavigationCompleted");
    EXPECT_EQ(failures[1].code, E_FAIL);
}

TEST_F(WebViewTest, EngineSeesEveryCallInOrder) {
    auto resolver = std::make_shared<EchoResolver>();
    runOnUi([&] {
        view->Navigate(uri(u"https://x.example/"));
        view->NavigateToString(u"<p>hi</p>");
        auto request = std::make_shared<Windows::Web::Http::HttpRequestMessage>(Windows::Web::Http::HttpMethod::Get(),
                                                                                uri(u"https://y.example/"));
        request->Headers()->Append(u"X-One", u"1");
        request->Headers()->Append(u"X-Two", u"2");
        view->NavigateWithHttpRequestMessage(request);
        view->NavigateToLocalStreamUri(view->BuildLocalStreamUri(u"TavlinLocal", u"file/C:/a.html"), resolver);
        view->GoBack();
        view->GoForward();
        view->Refresh();
        view->Stop();
        view->InvokeScriptAsync(u"eval", {u"6*7"});
        view->Focus(Windows::UI::Xaml::FocusState::Programmatic);
        view->Settings()->IsIndexedDBEnabled(false);
        view->DefaultBackgroundColor(Windows::UI::Colors::Transparent());
        scripted->setCanGoBack(true);
        EXPECT_TRUE(view->CanGoBack());
        EXPECT_FALSE(view->CanGoForward());
        EXPECT_EQ(text(view->Source()), "ms-local-stream://corvaneatelier_5461766c696e4c6f63616c/file/C:/a.html");
    });
    EXPECT_EQ(scripted->callTexts(),
              (std::vector<std::string>{
                  "Navigate https://x.example/",
                  "NavigateToString <p>hi</p>",
                  "NavigateWithHttpRequestMessage GET https://y.example/ [\"X-One: 1\",\"X-Two: 2\"]",
                  "NavigateToLocalStreamUri ms-local-stream://corvaneatelier_5461766c696e4c6f63616c/file/C:/a.html",
                  "GoBack",
                  "GoForward",
                  "Refresh",
                  "Stop",
                  "InvokeScriptAsync eval [\"6*7\"]",
                  "Focus Programmatic",
                  "Settings.IsIndexedDBEnabled false",
                  "DefaultBackgroundColor #00FFFFFF",
                  "CanGoBack",
                  "CanGoForward",
              }));
    auto calls = scripted->calls();
    EXPECT_EQ(calls[2].headers[1], (std::pair<std::string, std::string>{"X-Two", "2"}));
    EXPECT_EQ(calls[8].args, (std::vector<std::string>{"eval", "6*7"}));

    // The page's requests go to the resolver it was opened with.
    auto stream = scripted->requestLocalStream("ms-local-stream://corvaneatelier_5461766c696e4c6f63616c/img.png").get();
    auto bytes = Windows::Storage::Streams::DataReader::readAllAsync(stream).get();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "ms-local-stream://corvaneatelier_5461766c696e4c6f63616c/img.png");
}

TEST_F(WebViewTest, RefusedArgumentsReachNoEngine) {
    auto resolver = std::make_shared<EchoResolver>();
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"Navigate(null)", [&] { view->Navigate(nullptr); }},
        {"local stream of an http URI", [&] { view->NavigateToLocalStreamUri(uri(u"https://x.example/"), resolver); }},
        {"local stream without resolver",
         [&] { view->NavigateToLocalStreamUri(view->BuildLocalStreamUri(u"id", u"a"), nullptr); }},
        {"request without URI",
         [&] { view->NavigateWithHttpRequestMessage(std::make_shared<Windows::Web::Http::HttpRequestMessage>()); }},
        {"empty content identifier", [&] { view->BuildLocalStreamUri(u"", u"a"); }},
        {"Focus(Unfocused)", [&] { view->Focus(Windows::UI::Xaml::FocusState::Unfocused); }},
        {"AddWebAllowedObject(null)", [&] { view->AddWebAllowedObject(u"x", nullptr); }},
        {"null handler", [&] { view->NavigationStarting(nullptr); }},
    };
    for (const auto& [name, call] : calls) EXPECT_EQ(runOnUi([&] { return codeOf(call); }), E_INVALIDARG) << name;
    EXPECT_TRUE(scripted->calls().empty());
}

TEST_F(WebViewTest, MembersRefuseOtherThreads) {
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"constructor", [] { std::make_shared<WebView>(WebViewExecutionMode::SeparateThread); }},
        {"Navigate", [&] { view->Navigate(uri(u"https://x.example/")); }},
        {"InvokeScriptAsync", [&] { view->InvokeScriptAsync(u"eval", {}); }},
        {"BuildLocalStreamUri", [&] { view->BuildLocalStreamUri(u"id", u"a"); }},
        {"CanGoBack", [&] { view->CanGoBack(); }},
        {"Settings", [&] { view->Settings(); }},
        {"subscribe", [&] { view->DOMContentLoaded([](auto&, auto&) {}); }},
        {"raise", [&] { scripted->raiseContentLoading("https://x.example/"); }},
    };
    for (const auto& [name, call] : calls) EXPECT_EQ(codeOf(call), RPC_E_WRONG_THREAD) << name;
    EXPECT_TRUE(scripted->calls().empty());
}

TEST_F(WebViewTest, InjectedFailuresStopTheCall) {
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"WebView.Navigate", [&] { view->Navigate(uri(u"https://x.example/")); }},
        {"WebView.NavigateToString", [&] { view->NavigateToString(u"x"); }},
        {"WebView.InvokeScriptAsync", [&] { view->InvokeScriptAsync(u"eval", {}); }},
        {"WebView.BuildLocalStreamUri", [&] { view->BuildLocalStreamUri(u"id", u"a"); }},
        {"WebView.Focus", [&] { view->Focus(Windows::UI::Xaml::FocusState::Programmatic); }},
        {"WebView.WebView", [] { std::make_shared<WebView>(WebViewExecutionMode::SeparateThread); }},
        {"RenderTargetBitmap.RenderTargetBitmap",
         [] { std::make_shared<Windows::UI::Xaml::Media::Imaging::RenderTargetBitmap>(); }},
        {"InMemoryRandomAccessStream.InMemoryRandomAccessStream",
         [] { std::make_shared<Windows::Storage::Streams::InMemoryRandomAccessStream>(); }},
        {"HttpRequestHeaderCollection.Append",
         [] { Windows::Web::Http::HttpRequestHeaderCollection().Append(u"X-A", u"1"); }},
    };
    for (const auto& [name, call] : calls) {
        platform::testing::failCall(name, E_ACCESSDENIED);
        EXPECT_EQ(runOnUi([&] { return codeOf(call); }), E_ACCESSDENIED) << name;
        EXPECT_TRUE(scripted->calls().empty()) << name;
        EXPECT_EQ(runOnUi([&] { return codeOf(call); }), S_OK) << name << " fails once only";
        scripted->clearCalls();
    }
}

TEST_F(WebViewTest, LocalStreamUrisNameTheContentInAValidAuthority) {
    struct Case {
        const char16_t* contentIdentifier;
        const char16_t* relativePath;
        const char* absolute;
        const char* path;
        const char* query;
    };
    const std::vector<Case> cases = {
        {u"TavlinLocal", u"file/C:/docs/a.html",
         "ms-local-stream://corvaneatelier_5461766c696e4c6f63616c/file/C:/docs/a.html", "/file/C:/docs/a.html", ""},
        {u"TavlinLocal", u"pdf?pdf=ms-local-stream%3A%2F%2Fx%2Ffile%2Fa.pdf",
         "ms-local-stream://corvaneatelier_5461766c696e4c6f63616c/pdf?pdf=ms-local-stream%3A%2F%2Fx%2Ffile%2Fa.pdf",
         "/pdf", "?pdf=ms-local-stream%3A%2F%2Fx%2Ffile%2Fa.pdf"},
        {u"a b/\u00e9", u"", "ms-local-stream://corvaneatelier_6120622fc3a9/", "/", ""},
    };
    for (const auto& c : cases) {
        auto built = runOnUi([&] { return view->BuildLocalStreamUri(c.contentIdentifier, c.relativePath); });
        EXPECT_EQ(text(built), c.absolute);
        EXPECT_EQ(toUtf8(built->SchemeName().view()), "ms-local-stream");
        EXPECT_EQ(toUtf8(built->Path().view()), c.path);
        EXPECT_EQ(toUtf8(built->Query().view()), c.query);
        // The text parses again to the same URI.
        EXPECT_EQ(text(std::make_shared<Windows::Foundation::Uri>(built->AbsoluteUri())), c.absolute);
    }
}

TEST_F(WebViewTest, ScriptedControlsAreListedInCreationOrder) {
    auto second = runOnUi([] { return std::make_shared<WebView>(WebViewExecutionMode::SeparateProcess); });
    ASSERT_EQ(ScriptedWebView::all().size(), 2u);
    EXPECT_EQ(ScriptedWebView::all()[0], scripted);
    EXPECT_EQ(ScriptedWebView::last()->executionMode(), WebViewExecutionMode::SeparateProcess);
    EXPECT_EQ(ScriptedWebView::last()->control(), second);
    runOnUi([&] { second.reset(); });
    EXPECT_TRUE(ScriptedWebView::last()->released());
    EXPECT_EQ(ScriptedWebView::last()->control(), nullptr);
}
