/*
 * Runs each test body on the engine chosen by the test parameter: SetUp selects the scripted
 * double or WebKit and makes the view. open serves the page from the fixture's HTTP server under a
 * fresh path, or hands its HTML over as a string, and navigates on the UI thread. On the scripted
 * engine, open then calls play, which answers the page's functions and raises the events the real
 * engine would raise, in the same order. load and losePage build on this, and losePage takes a
 * separate route for each engine.
 */
#include "engine_fixture.h"

#include "platform/metadata.h"

namespace conformance {

using platform::testing::runOnUi;
using platform::testing::ScriptAnswer;
using platform::testing::ScriptedWebView;
using namespace Windows::UI::Xaml::Controls;

void EngineTest::SetUp() {
    if (GetParam() == Engine::Scripted)
        platform::testing::useScriptedEngine();
    else
        platform::web::setEngine(Engine::WebKit);
    // The double's record is reset before makeView, and the record is reset again in TearDown.
    ScriptedWebView::reset();
    makeView();
}

void EngineTest::TearDown() {
    e2e::WebKitViewTest::TearDown();
    ScriptedWebView::reset();
}

std::string EngineTest::open(const Page& page, Via via) {
    // String content has no URI, so open returns "-" for it. The tests use that as the URI that
    // events carry.
    std::string uri = "-";
    if (via == Via::Uri) {
        e2e::Route route;
        route.status = page.status;
        route.body = page.html;
        route.hang = page.hangs;
        // The counter makes every page's path unique within a test. The first page is served at
        // /page1 and the next at /page2, and tests that expect a fixed path rely on this.
        const std::string path = "/page" + std::to_string(++pages_);
        server.route(path, route);
        uri = server.url(path);
    }
    runOnUi([&] {
        if (via == Via::Uri)
            view->Navigate(e2e::uri(uri));
        else
            view->NavigateToString(platform::hstring(platform::toUtf16(page.html)));
    });
    // play gets an empty URI for string content, not the "-" returned to the caller.
    if (GetParam() == Engine::Scripted) play(page, via == Via::Uri ? uri : "");
    return uri;
}

bool EngineTest::waitForRequest(const std::string& uri) {
    // The double sends no request, so there is nothing to wait for.
    if (GetParam() == Engine::Scripted) return true;
    // The base URL is stripped off to get the path the server records. For example, url("/page1")
    // minus url("") leaves "/page1".
    return server.waitForRequest(uri.substr(server.url("").size()), nullptr, e2e::kLoadTimeout);
}

std::vector<std::string> EngineTest::load(const Page& page, Via via) {
    clearEvents();
    open(page, via);
    // This is EXPECT rather than ASSERT, so the events seen so far are still returned when no
    // completion came.
    EXPECT_GE(waitForEvent("Completed"), 0) << "no NavigationCompleted";
    return events();
}

// What the real engine does with the page, played on the double: a load reported as the
// real engine reports it, the page's calls at document start, its functions' answers.
void EngineTest::losePage() {
    // On WebKit, at least one real web process must have been killed.
    if (GetParam() == Engine::WebKit) {
        ASSERT_GT(e2e::killWebProcesses(), 0);
        return;
    }
    runOnUi([] { ScriptedWebView::last()->raiseSeparateProcessLost(); });
}

void EngineTest::play(const Page& page, const std::string& uri) {
    auto scripted = ScriptedWebView::last();
    ASSERT_NE(scripted, nullptr);
    // The responder captures the page's functions and loops by value, so it stays usable after the
    // Page goes out of scope.
    scripted->setScriptResponder([functions = page.functions, loops = page.loops](const auto& script) -> std::optional<ScriptAnswer> {
        // A looping page answers nothing, so the script stays unanswered.
        if (loops) return std::nullopt;
        auto f = functions.find(script.functionName);
        // An unknown name fails with DISP_E_UNKNOWNNAME. A name mapped to nullopt fails as a
        // thrown error.
        if (f == functions.end()) return ScriptAnswer::failure(platform::metadata::DISP_E_UNKNOWNNAME);
        if (!f->second) return ScriptAnswer::failure(SCRIPT_E_REPORTED, "Error: thrown");
        return ScriptAnswer::value(*f->second);
    });
    runOnUi([&] {
        // If a Starting handler cancels the navigation, nothing else is played: no start calls and
        // no load events.
        if (scripted->raiseNavigationStarting(uri)->Cancel()) return;
        for (const auto& c : page.startCalls) scripted->postWebMessage(c.object, c.method, c.text);
        // A hanging page stops after its start calls, as if the server never answered.
        if (page.hangs) return;
        scripted->raiseContentLoading(uri);
        scripted->raiseDOMContentLoaded(uri);
        if (page.asks) scripted->raisePermissionRequested(*page.asks, uri);
        if (page.opensWindow) scripted->raiseNewWindowRequested(*page.opensWindow, uri);
        if (page.followsLink) scripted->raiseUnsupportedUriSchemeIdentified(*page.followsLink);
        // A status below 300 completes with success. Any other status is passed on as the error
        // status, so 404 becomes WebErrorStatus 404.
        if (page.status < 300)
            scripted->raiseNavigationCompleted(uri, true);
        else
            scripted->raiseNavigationCompleted(uri, false, static_cast<Windows::Web::WebErrorStatus>(page.status));
        // The long-running report comes only after the load has completed.
        if (page.loops) scripted->raiseLongRunningScriptDetected(std::chrono::seconds(10));
    });
}

// Gives each instantiation its suffix, "Scripted" or "WebKit".
std::string engineName(const ::testing::TestParamInfo<Engine>& info) {
    return info.param == Engine::Scripted ? "Scripted" : "WebKit";
}

}  // namespace conformance
