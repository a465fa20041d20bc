// What the engine seam promises the plug-in, checked on the scripted double and on the
// real web engine with the same test bodies, so the double cannot drift from the engine
// the product runs on.
#include <gmock/gmock.h>

#include "engine_fixture.h"
#include "platform/metadata.h"

namespace conformance {
namespace {

using namespace Windows::UI::Xaml::Controls;
using e2e::ITestSink;
using e2e::TestSink;
using ::testing::ElementsAre;
using platform::testing::runOnUi;

// Builds a UTF-8 document from the given body and optional head markup.
std::string page(const std::string& body, const std::string& head = "") {
    return "<!doctype html><html><head><meta charset='utf-8'>" + head + "</head><body>" + body + "</body></html>";
}

// The page gets the default status of 200 and no scripted behaviour.
Page served(std::string html) {
    Page p;
    p.html = std::move(html);
    return p;
}

TEST_P(EngineTest, ALoadReportsItsEventsInOrderWithItsUriAndStatus) {
    struct Case {
        std::string name;
        Via via;
        int status;
        std::string completed;  // "Completed <success> <status>"
    };
    // For string content, open returns "-", so every expected event for that case ends in " -".
    const std::vector<Case> cases = {
        {"by URI", Via::Uri, 200, "Completed true 0"},
        {"an HTTP error page", Via::Uri, 404, "Completed false 404"},
        {"string content, which has no URI", Via::String, 200, "Completed true 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh view, so one case's events and state don't carry into the next.
        makeView();
        Page p = served(page("<p>content</p>"));
        p.status = c.status;
        clearEvents();
        const std::string uri = open(p, c.via);
        ASSERT_GE(waitForEvent("Completed"), 0);
        EXPECT_THAT(events(), ElementsAre("Starting " + uri, "ContentLoading " + uri, "DOMContentLoaded " + uri,
                                          c.completed + " " + uri));
    }
}

TEST_P(EngineTest, ANavigationCanceledAtItsStartLoadsNothingAndTheNextOneLoads) {
    // The handler cancels every navigation at its start.
    runOnUi([&] { onStarting = [](const auto& args) { args->Cancel(true); }; });
    clearEvents();
    const std::string blocked = open(served(page("blocked")), Via::Uri);
    ASSERT_GE(waitForEvent("Starting"), 0);
    // The handler is cleared before the second open, so that navigation goes through.
    runOnUi([&] { onStarting = nullptr; });
    // No event of the canceled one comes between its start and the next navigation's.
    const std::string uri = open(served(page("next")), Via::Uri);
    ASSERT_GE(waitForEvent("Completed"), 0);
    EXPECT_THAT(events(), ElementsAre("Starting " + blocked, "Starting " + uri, "ContentLoading " + uri,
                                      "DOMContentLoaded " + uri, "Completed true 0 " + uri));
    // None of the requests the server recorded is for the canceled page's path.
    for (const auto& r : server.requests()) EXPECT_NE(server.url(r.path), blocked) << "the request left";
}

TEST_P(EngineTest, StopEndsALoadUnderWayAsCanceledOnce) {
    clearEvents();
    Page hangs;
    hangs.hangs = true;
    const std::string hanging = open(hangs, Via::Uri);
    ASSERT_GE(waitForEvent("Starting"), 0);
    // The test waits until the request has reached the server, so Stop meets a load that is really
    // under way.
    ASSERT_TRUE(waitForRequest(hanging));
    runOnUi([&] { view->Stop(); });
    ASSERT_GE(waitForEvent("Completed"), 0);
    // Only one completion is expected for the stopped load, and it is a failure.
    EXPECT_THAT(events(), ElementsAre("Starting " + hanging, "Completed false 16 " + hanging));

    // Nothing is under way now: a second stop ends nothing before the next load's events.
    runOnUi([&] { view->Stop(); });
    // The hanging page took /page1, so the next page served is /page2.
    const std::string uri = server.url("/page2");
    EXPECT_THAT(load(served(page("next")), Via::Uri),
                ElementsAre("Starting " + uri, "ContentLoading " + uri, "DOMContentLoaded " + uri,
                            "Completed true 0 " + uri));
}

TEST_P(EngineTest, AScriptThatThrowsFailsWith0x80020101) {
    Page p = served(page("<script>function join(){return Array.prototype.join.call(arguments,'|')}"
                         "function fail(){throw new Error('thrown')}</script>"));
    // The map mirrors the page's script: join answers "a|b", and fail maps to nullopt, so the
    // double fails it as a throw.
    p.functions = {{"join", "a|b"}, {"fail", std::nullopt}};
    load(p, Via::String);
    auto joined = invoke("join", {"a", "b"});
    EXPECT_EQ(joined.code, S_OK);
    EXPECT_EQ(joined.value, "a|b");
    // The expected code is the one a thrown script error reports on both engines.
    EXPECT_EQ(invoke("fail", {}).code, HRESULT(0x80020101));
}

TEST_P(EngineTest, AWebAllowedObjectAddedAtNavigationStartingIsThereAtDocumentStart) {
    // Registering the method makes postMessage callable from the page. It is unregistered after
    // the loop.
    platform::metadata::registerWebMethod(ITestSink::iid, "postMessage", 6);
    for (Via via : {Via::Uri, Via::String}) {
        SCOPED_TRACE(via == Via::Uri ? "by URI" : "string content");
        makeView();
        auto sink = platform::make_com<TestSink, TestSink>();
        runOnUi([&] {
            // The object is added inside the Starting handler, so it is in place before the head
            // script runs.
            onStarting = [this, sink](const auto&) {
                view->AddWebAllowedObject(u"testSink", static_cast<ITestSink*>(sink.get()));
            };
        });
        Page p = served(page("", "<script>testSink.postMessage('head ' + typeof testSink.postMessage)</script>"));
        // On the double, this replays the one call the head script makes.
        p.startCalls = {{"testSink", "postMessage", "head function"}};
        load(p, via);
        ASSERT_TRUE(sink->waitFor(1));
        EXPECT_THAT(sink->messages, ElementsAre("head function"));
        runOnUi([&] { onStarting = nullptr; });
    }
    platform::metadata::unregisterWebMethods(ITestSink::iid);
}

TEST_P(EngineTest, APermissionRequestNoHandlerDecidesIsDenied) {
    // The request is written by the handler and read later inside runOnUi, so both accesses happen
    // on the UI thread.
    std::shared_ptr<WebViewPermissionRequest> request;  // written and read on the UI thread
    runOnUi([&] { onPermission = [&](const auto& r) { request = r; }; });
    Page p = served(page("<script>navigator.geolocation.getCurrentPosition(function(){},function(){})</script>"));
    p.asks = WebViewPermissionType::Geolocation;
    open(p, Via::Uri);
    ASSERT_GE(waitForEvent("Permission Geolocation"), 0);
    // The engine decides once the handlers have returned, in the same turn of the UI loop.
    auto state = runOnUi([&] { return request->State(); });
    EXPECT_EQ(state, WebViewPermissionState::Deny);
    runOnUi([&] { onPermission = nullptr; });
}

// Neither is a navigation of the view: no NavigationStarting, so the plug-in's handlers
// report them alone.
TEST_P(EngineTest, NewWindowsAndLinksTheEngineCannotOpenAreLeftToTheApplication) {
    // The mailto URI is a scheme the engine cannot open.
    const std::string popup = server.url("/popup"), mail = "mailto:someone@example.test";
    Page p = served(page("<a id='a' href='" + mail + "'>mail</a><script>window.open('" + popup +
                         "');addEventListener('load',function(){document.getElementById('a').click()})</script>"));
    p.opensWindow = popup;
    p.followsLink = mail;
    clearEvents();
    open(p, Via::Uri);
    // Each index is the event's position in the list, and both must be found.
    const int window = waitForEvent("NewWindow"), link = waitForEvent("Unsupported");
    ASSERT_GE(window, 0);
    ASSERT_GE(link, 0);
    auto seen = events();
    EXPECT_EQ(seen[window], "NewWindow " + popup);
    EXPECT_EQ(seen[link], "Unsupported " + mail);
    // Neither the popup nor the link may start a navigation of this view.
    for (const auto& e : seen) {
        EXPECT_NE(e, "Starting " + popup);
        EXPECT_NE(e, "Starting " + mail);
    }
}

// A page whose process dies (crashed, killed) is gone: the control says so, a load under way
// ends as failed, scripts fail naming the cause, and the next navigation loads whole.
TEST_P(EngineTest, APageWhoseProcessDiesIsReportedAndTheNextNavigationLoads) {
    struct Case {
        std::string name;
        bool underWay;
    };
    for (const Case& c : {Case{"a loaded page", false}, Case{"a load under way", true}}) {
        SCOPED_TRACE(c.name);
        makeView();
        Page p = served(page("<p>here</p>"));
        // In the under-way case, the page hangs, so its load is still open when the process is
        // lost.
        p.hangs = c.underWay;
        std::string uri;
        if (c.underWay) {
            clearEvents();
            uri = open(p, Via::Uri);
            ASSERT_GE(waitForEvent("Starting"), 0);
            ASSERT_TRUE(waitForRequest(uri));
        } else {
            load(p, Via::Uri);
        }
        clearEvents();
        losePage();
        // When a load is under way, its failed Completed follows ProcessLost, so the test waits
        // for the later event.
        ASSERT_GE(waitForEvent(c.underWay ? "Completed" : "ProcessLost"), 0);
        if (c.underWay)
            EXPECT_THAT(events(), ElementsAre("ProcessLost", "Completed false 0 " + uri));
        else
            EXPECT_THAT(events(), ElementsAre("ProcessLost"));
        auto script = invoke("eval", {"1"});
        EXPECT_TRUE(FAILED(script.code));
        // The failed script's message must name the cause.
        EXPECT_THAT(script.value, ::testing::HasSubstr("web process ended"));

        Page next = served(page("<script>function two(){return '2'}</script>"));
        next.functions = {{"two", "2"}};
        auto loaded = load(next, Via::Uri);
        // The next page's path depends on how many pages were already served, so its URI is read
        // from the first event. For example, "Starting <url>/page2" minus "Starting " leaves the
        // URI. The empty check avoids front() on an empty list.
        const std::string nextUri = loaded.empty() ? "" : loaded.front().substr(std::string("Starting ").size());
        EXPECT_THAT(loaded, ElementsAre("Starting " + nextUri, "ContentLoading " + nextUri,
                                        "DOMContentLoaded " + nextUri, "Completed true 0 " + nextUri));
        EXPECT_EQ(invoke("two", {}).value, "2");
    }
}

// A page whose script never yields answers nothing: the control says so once, and the next
// navigation replaces it.
TEST_P(EngineTest, APageThatStopsAnsweringIsReportedAndTheNextNavigationReplacesIt) {
    Page stuck = served(page("<p>stuck</p>"));
    // With loops set, the double answers no script and reports a long-running script after
    // completing.
    stuck.loops = true;
    load(stuck, Via::Uri);
    // This script is never answered. The operation is kept so that it can be canceled at the end.
    auto owed = runOnUi([&] { return view->InvokeScriptAsync(u"eval", {platform::hstring(u"for(;;){}")}); });
    ASSERT_GE(waitForEvent("LongRunningScript"), 0);
    // The stuck page took /page1, so the next page is /page2.
    const std::string uri = server.url("/page2");
    EXPECT_THAT(load(served(page("<p>next</p>")), Via::Uri),
                ElementsAre("Starting " + uri, "ContentLoading " + uri,
                            "DOMContentLoaded " + uri, "Completed true 0 " + uri));
    owed.Cancel();
}

// Every test runs once on the scripted double and once on WebKit, and engineName labels the two
// runs.
INSTANTIATE_TEST_SUITE_P(BothEngines, EngineTest, ::testing::Values(Engine::Scripted, Engine::WebKit), engineName);

}  // namespace
}  // namespace conformance
