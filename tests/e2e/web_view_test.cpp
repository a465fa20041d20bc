// The WebView control on the real web engine: navigation events and statuses,
// cancellation, scripts, web-allowed objects, local-stream content, captures,
// schemes, new windows, permissions, history, headers, the user agent.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <span>
#include <thread>

#include "http_server.h"
#include "platform/metadata.h"
#include "platform/storage/storage_file.h"
#include "platform/storage/streams.h"
#include "platform/ui/render_target_bitmap.h"
#include "platform/web/http_filters.h"
#include "platform/web/urlmon.h"
#include "platform/web/user_agent.h"
#include "web_view_fixture.h"

namespace e2e {
namespace {

using namespace Windows::UI::Xaml::Controls;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Wraps a body, and optional head markup, in a full HTML document that declares UTF-8. For
// example, page("<p>ok</p>") gives "<!doctype html><html><head><meta
// charset='utf-8'></head><body><p>ok</p></body></html>". The head text goes after the meta tag, so
// a script or style link placed there loads before the body is parsed.
std::string page(const std::string& body, const std::string& head = "") {
    return "<!doctype html><html><head><meta charset='utf-8'>" + head + "</head><body>" + body + "</body></html>";
}

// A Route that answers with the given status and body. Every other Route field keeps the default
// Route gives it, so pages built here carry no content type, delay or hang of their own.
Route html(const std::string& body, int status = 200) {
    Route r;
    r.status = status;
    r.body = body;
    return r;
}

// A route that never answers.
Route hanging() {
    Route r;
    r.hang = true;
    return r;
}

// ---------------------------------------------------------------------------
// Navigation events

TEST_F(WebKitViewTest, LoadsReportTheirEventsInOrderWithTheStatus) {
    // Each case below gets a fresh view, so history and state from one case never carry into the
    // next.
    HttpServer server;
    server.route("/ok", html(page("<p>ok</p>")));
    server.route("/missing", html(page("<p>gone</p>"), 404));
    server.route("/broken", html(page("<p>broken</p>"), 500));
    // A URL on the port closedPort() returns. Its case expects only Starting and Completed,
    // because the load gets no response to parse.
    const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";

    // Each event string is "<kind> <uri>". Completed adds a success flag and a status before the
    // URI: 0 on success, the HTTP status for 404 and 500, and other numbers for failures where no
    // response came.
    struct Case {
        std::string name, url;
        std::vector<std::string> expected;
    };
    const std::string ok = server.url("/ok"), missing = server.url("/missing"), broken = server.url("/broken");
    // HTTP error pages still produce ContentLoading and DOMContentLoaded, since their bodies are
    // parsed like any page. Only the final Completed reports false with the status. Network
    // failures go straight from Starting to Completed.
    const std::vector<Case> cases = {
        {"success", ok,
         {"Starting " + ok, "ContentLoading " + ok, "DOMContentLoaded " + ok, "Completed true 0 " + ok}},
        {"http 404", missing,
         {"Starting " + missing, "ContentLoading " + missing, "DOMContentLoaded " + missing,
          "Completed false 404 " + missing}},
        {"http 500", broken,
         {"Starting " + broken, "ContentLoading " + broken, "DOMContentLoaded " + broken,
          "Completed false 500 " + broken}},
        {"refused connection", refused, {"Starting " + refused, "Completed false 14 " + refused}},
        {"unknown host", "http://no-such-host.invalid/",
         {"Starting http://no-such-host.invalid/", "Completed false 15 http://no-such-host.invalid/"}},
        // The engine keeps pages off well-known ports of other protocols (6000 is X11's).
        {"port the engine refuses", "http://127.0.0.1:6000/",
         {"Starting http://127.0.0.1:6000/", "Completed false 14 http://127.0.0.1:6000/"}},
    };
    // load's result is compared whole with EXPECT_EQ, so an extra, missing or reordered event
    // fails the case, not only a wrong status.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeView();
        EXPECT_EQ(load([&](WebView& v) { v.Navigate(uri(c.url)); }), c.expected);
    }
}

// Content from a string has no URI, so every event writes "-" in its place.
TEST_F(WebKitViewTest, StringContentHasNoUriAndAFileUrlLoads) {
    EXPECT_THAT(load([](WebView& v) { v.NavigateToString(u"<p>text</p>"); }),
                ElementsAre("Starting -", "ContentLoading -", "DOMContentLoaded -", "Completed true 0 -"));

    // mkstemps with a suffix length of 5 keeps the last five characters, ".html", after the six
    // X's it replaces. The file name therefore still ends in .html.
    char path[] = "/tmp/e2e-page-XXXXXX.html";
    int fd = mkstemps(path, 5);
    ASSERT_GE(fd, 0);
    const std::string content = page("<p>file</p>");
    // One write call must write the whole page. The size is cast to ssize_t so the signed result
    // and the expected count compare without a sign mismatch.
    ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
    close(fd);
    const std::string url = std::string("file://") + path;
    EXPECT_THAT(load([&](WebView& v) { v.Navigate(uri(url)); }),
                ElementsAre("Starting " + url, "ContentLoading " + url, "DOMContentLoaded " + url,
                            "Completed true 0 " + url));
    unlink(path);
}

TEST_F(WebKitViewTest, CancelAtNavigationStartingKeepsTheRequestFromLeaving) {
    HttpServer server;
    server.route("/blocked", html(page("blocked")));
    server.route("/next", html(page("next")));
    // Cancels any navigation whose absolute URI contains "/blocked" and lets every other
    // navigation go on. The handler stays set for the rest of the test.
    onStarting = [](const auto& args) {
        if (platform::toUtf8(args->Uri()->AbsoluteUri().view()).find("/blocked") != std::string::npos) args->Cancel(true);
    };
    // Clears the event list, so events() later holds only the events of the two navigations below.
    clearEvents();
    runOnUi([&] { view->Navigate(uri(server.url("/blocked"))); });
    // ASSERT_GE against 0 stops the test if no Starting event ever arrives.
    ASSERT_GE(waitForEvent("Starting"), 0);
    // The next navigation goes through, and the canceled one has left no trace.
    runOnUi([&] { view->Navigate(uri(server.url("/next"))); });
    ASSERT_GE(waitForEvent("Completed"), 0);
    EXPECT_THAT(events(), ElementsAre("Starting " + server.url("/blocked"), "Starting " + server.url("/next"),
                                      "ContentLoading " + server.url("/next"), "DOMContentLoaded " + server.url("/next"),
                                      "Completed true 0 " + server.url("/next")));
    // The server's log must hold no request for /blocked. That shows the cancel at
    // NavigationStarting happened before any request was sent, not after.
    for (const auto& r : server.requests()) EXPECT_NE(r.path, "/blocked");
}

// Every navigation let through at NavigationStarting ends in one NavigationCompleted: one
// that a newer navigation replaces ends as canceled, whether its load had begun or not and
// however large its content.
TEST_F(WebKitViewTest, EveryNavigationEndsOnceAlsoWhenANewerOneReplacesIt) {
    HttpServer server;
    server.route("/hang", hanging());
    server.route("/ok", html(page("<p>ok</p>")));
    // From here on, the local string named hanging hides the function of that name. The /hang
    // route above was built before this line, with the function.
    const std::string ok = server.url("/ok"), hanging = server.url("/hang");
    // 16 << 20 is 16,777,216 'x' characters, so the string content is about 16 million UTF-16
    // units inside the <p> tags.
    const std::u16string large = u"<p>" + std::u16string(16 << 20, u'x') + u"</p>";

    // firstUri is "-" for string content, as string loads write it. waitForTheFirstRequest is set
    // only for the hanging load, so its request has reached the server before the second
    // navigation replaces it.
    struct Case {
        std::string name;
        std::function<void(WebView&)> first;
        std::string firstUri;  // as its events write it
        bool waitForTheFirstRequest;
    };
    const std::vector<Case> cases = {
        {"small string content", [](WebView& v) { v.NavigateToString(u"<p>first</p>"); }, "-", false},
        {"16 MB of string content", [&](WebView& v) { v.NavigateToString(platform::hstring(large)); }, "-", false},
        {"a load under way", [&](WebView& v) { v.Navigate(uri(hanging)); }, hanging, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeView();
        runOnUi([&] { c.first(*view); });
        if (c.waitForTheFirstRequest) {
            ASSERT_TRUE(server.waitForRequest("/hang", nullptr, kLoadTimeout));
            // For the hanging case, the test also waits for its Starting event, so the replaced
            // load is known to be under way and not just queued.
            ASSERT_GE(waitForEvent("Starting"), 0);
        }
        runOnUi([&] { view->Navigate(uri(ok)); });
        // Waiting for "Completed true" skips the first navigation's own "Completed false", which
        // would otherwise end the wait too early.
        ASSERT_GE(waitForEvent("Completed true"), 0);
        // The first ends before or after the second starts, as the engine drops it.
        auto e = events();
        // Six events are expected: the first Starting; then the second Starting and the first's
        // canceled Completed, in either order; then the second's ContentLoading, DOMContentLoaded
        // and Completed.
        ASSERT_EQ(e.size(), 6u) << ::testing::PrintToString(e);
        EXPECT_EQ(e.front(), "Starting " + c.firstUri);
        // Only positions 1 and 2 are compared without order. Every other position must match
        // exactly.
        EXPECT_THAT(std::vector<std::string>(e.begin() + 1, e.begin() + 3),
                    ::testing::UnorderedElementsAre("Starting " + ok, "Completed false 16 " + c.firstUri));
        EXPECT_THAT(std::vector<std::string>(e.begin() + 3, e.end()),
                    ElementsAre("ContentLoading " + ok, "DOMContentLoaded " + ok, "Completed true 0 " + ok));
    }
}

TEST_F(WebKitViewTest, StopEndsAHangingLoadAsCanceled) {
    HttpServer server;
    server.route("/hang", hanging());
    clearEvents();
    runOnUi([&] { view->Navigate(uri(server.url("/hang"))); });
    // Stop is called only once the request has reached the server, so it ends a load that is
    // really under way.
    ASSERT_TRUE(server.waitForRequest("/hang", nullptr, kLoadTimeout));
    runOnUi([&] { view->Stop(); });
    ASSERT_GE(waitForEvent("Completed"), 0);
    // Stop ends the load with the same status 16 used for a replaced navigation, with no content
    // events before it.
    EXPECT_THAT(events(), ElementsAre("Starting " + server.url("/hang"), "Completed false 16 " + server.url("/hang")));
}

// Stop just after a navigation started (its request may not have left yet), then, once it
// ended, a second Stop and a new navigation at once: the new one is reported whole, whenever
// WebKit drops the first.
TEST_F(WebKitViewTest, ANavigationRightAfterAStopIsReportedWhole) {
    HttpServer server;
    server.route("/hang", hanging());
    server.route("/ok", html(page("ok")));
    const std::string first = server.url("/hang"), second = server.url("/ok");
    // Twelve rounds repeat a sequence whose result depends on timing, so an ordering that shows up
    // only now and then still gets a chance to fail.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        clearEvents();
        runOnUi([&] { view->Navigate(uri(first)); });
        // Stop comes right after Starting, possibly before the request has left.
        ASSERT_GE(waitForEvent("Starting"), 0);
        runOnUi([&] { view->Stop(); });
        ASSERT_GE(waitForEvent("Completed"), 0);
        // This second Stop comes after the first navigation has already ended. The Navigate that
        // follows at once must not be ended by it.
        runOnUi([&] { view->Stop(); });
        runOnUi([&] { view->Navigate(uri(second)); });
        // On failure, prints the whole event list, so the round's actual order can be seen.
        ASSERT_GE(waitForEvent("Completed true"), 0) << ::testing::PrintToString(events());
        EXPECT_THAT(events(), ElementsAre("Starting " + first, "Completed false 16 " + first, "Starting " + second,
                                          "ContentLoading " + second, "DOMContentLoaded " + second,
                                          "Completed true 0 " + second));
    }
}

// A control's page ends with the control: its web process too, also one busy with a script
// that never yields (it could not hear that its view went). Another view keeps answering.
TEST_F(WebKitViewTest, AViewsWebProcessEndsWithTheViewAlsoWhenItsPageNeverYields) {
    HttpServer server;
    server.route("/ok", html(page("ok")));
    // The other view lives across both rounds. It shows that ending one view's web process leaves
    // another view's page answering.
    std::shared_ptr<WebView> other;
    std::promise<void> loaded;
    runOnUi([&] {
        other = std::make_shared<WebView>(WebViewExecutionMode::SeparateThread);
        // The promise is fulfilled by this view's NavigationCompleted. The wait below uses it to
        // learn when the other view's only navigation has finished.
        other->NavigationCompleted([&](auto&, const auto&) { loaded.set_value(); });
        other->Navigate(uri(server.url("/ok")));
    });
    ASSERT_EQ(loaded.get_future().wait_for(kLoadTimeout), std::future_status::ready);
    // Starts an eval on the UI thread and returns the pending operation without waiting. For the
    // endless loop, that operation never gets an answer.
    const auto answer = [](const std::shared_ptr<WebView>& v, const char16_t* script) {
        return runOnUi([&] { return v->InvokeScriptAsync(u"eval", {platform::hstring(script)}); });
    };
    // "1" returns at once. "for(;;){}" keeps the page's process busy, so the process cannot react
    // to its view going away.
    for (const char16_t* script : {u"1", u"for(;;){}"}) {
        SCOPED_TRACE(platform::toUtf8(script));
        // The web processes running before makeView. The single new process after the load is
        // taken to be this view's own.
        const auto before = webProcesses();
        makeView();
        EXPECT_EQ(load([&](WebView& v) { v.Navigate(uri(server.url("/ok"))); }).back(), "Completed true 0 " + server.url("/ok"));
        std::vector<int> mine;
        for (int pid : webProcesses())
            if (std::find(before.begin(), before.end(), pid) == before.end()) mine.push_back(pid);
        // Exactly one new process is required. With more or fewer, the process that must end could
        // not be told apart.
        ASSERT_EQ(mine.size(), 1u);
        // The pending script call is kept but never waited for. The view is destroyed while it may
        // still be running.
        auto owed = answer(view, script);
        // The view is released on the UI thread.
        runOnUi([&] { view.reset(); });
        const auto deadline = std::chrono::steady_clock::now() + kLoadTimeout;
        auto alive = [&] {
            auto now = webProcesses();
            return std::find(now.begin(), now.end(), mine[0]) != now.end();
        };
        // Polls every 20 ms until the process is gone or kLoadTimeout has passed.
        while (alive() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(alive());
        // The surviving view still evaluates 6*7 to "42", so ending the first view's process did
        // not touch the other view's process.
        EXPECT_EQ(platform::toUtf8(answer(other, u"6*7").get().view()), "42");
    }
    // The other view is released on the UI thread before the test ends.
    runOnUi([&] { other.reset(); });
}

TEST_F(WebKitViewTest, HistoryGoesBackToTheFirstPage) {
    HttpServer server;
    server.route("/a", html(page("a")));
    server.route("/b", html(page("b")));
    // Two loads in a row leave /a behind /b in the history. So going back is possible here and
    // going forward is not.
    load([&](WebView& v) { v.Navigate(uri(server.url("/a"))); });
    load([&](WebView& v) { v.Navigate(uri(server.url("/b"))); });
    EXPECT_TRUE(runOnUi([&] { return view->CanGoBack(); }));
    EXPECT_FALSE(runOnUi([&] { return view->CanGoForward(); }));
    // GoBack raises the full set of navigation events for /a, from Starting to a successful
    // Completed.
    auto back = load([](WebView& v) { v.GoBack(); });
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.front(), "Starting " + server.url("/a"));
    EXPECT_EQ(back.back(), "Completed true 0 " + server.url("/a"));
    // After going back, /b sits ahead of the current page, so going forward becomes possible.
    EXPECT_TRUE(runOnUi([&] { return view->CanGoForward(); }));
}

TEST_F(WebKitViewTest, RequestMessageHeadersAndTheUserAgentReachTheServer) {
    HttpServer server;
    server.route("/h", html(page("h")));
    // The agent before any change is kept, both to compare with the first request and to restore
    // it at the end.
    const std::string systemAgent = platform::web::userAgent();
    EXPECT_THAT(systemAgent, HasSubstr("AppleWebKit"));  // the engine's own agent to begin with

    auto message = std::make_shared<Windows::Web::Http::HttpRequestMessage>(Windows::Web::Http::HttpMethod::Get(),
                                                                            uri(server.url("/h")));
    // A custom header on the request message. The server must receive it with its value, spaces
    // included.
    message->Headers()->Append(u"X-Tavlin-Test", u"one two");
    load([&](WebView& v) { v.NavigateWithHttpRequestMessage(message); });
    Request request;
    ASSERT_TRUE(server.waitForRequest("/h", &request, kLoadTimeout));
    // Header names are looked up in lower case, as the server's Request stores them here.
    EXPECT_EQ(request.headers["x-tavlin-test"], "one two");
    EXPECT_EQ(request.headers["user-agent"], systemAgent);

    // A new agent applies to the view that exists already.
    std::string agent = "TavlinTestAgent/1.0";
    // Sets the session user agent through the urlmon-style call. The length is the string's size
    // without a terminating zero, and the call must return S_OK.
    ASSERT_EQ(UrlMkSetSessionOption(URLMON_OPTION_USERAGENT, agent.data(), std::uint32_t(agent.size()), 0), S_OK);
    server.route("/h2", html(page("h2")));
    // The agent reaches the view through the UI thread: a load started after that sends it.
    platform::testing::drainUi();
    // The /h2 load starts only after the UI queue has drained, so the new agent is already applied
    // when its request goes out.
    load([&](WebView& v) { v.Navigate(uri(server.url("/h2"))); });
    ASSERT_TRUE(server.waitForRequest("/h2", &request, kLoadTimeout));
    EXPECT_EQ(request.headers["user-agent"], agent);
    // Puts back the original agent so later tests see it. The result of this call is not checked.
    UrlMkSetSessionOption(URLMON_OPTION_USERAGENT, const_cast<char*>(systemAgent.data()),
                          std::uint32_t(systemAgent.size()), 0);
}

// ---------------------------------------------------------------------------
// Scripts

TEST_F(WebKitViewTest, InvokeScriptCallsTheGlobalFunctionWithStringArguments) {
    // join returns its arguments joined with '|', so the number and content of the strings passed
    // can be read back. fail always throws.
    load([](WebView& v) {
        v.NavigateToString(u"<script>function join(){return Array.prototype.join.call(arguments,'|')}"
                           u"function fail(){throw new Error('boom')}</script>");
    });
    // The expected value is checked only when code is S_OK. Failing calls only have their HRESULT
    // checked.
    struct Case {
        std::string function;
        std::vector<std::string> args;
        HRESULT code;
        std::string value;
    };
    // The string holds characters that would break script source built by pasting text in: a
    // quote, a backslash, a newline, a tab, é, U+2028 and "</script>". join with this one argument
    // must return it unchanged, which shows arguments reach the function as strings.
    const std::string tricky = "quote\" backslash\\ newline\n tab\t \u00e9 \u2028 </script>";
    // "undefined" evaluates to a value with no text and comes back as an empty string. Exceptions
    // thrown by eval or by a function give SCRIPT_E_REPORTED. A global name that does not exist
    // gives DISP_E_UNKNOWNNAME.
    const std::vector<Case> cases = {
        {"eval", {"6*7"}, S_OK, "42"},
        {"eval", {"undefined"}, S_OK, ""},
        {"join", {"a", "b", "c"}, S_OK, "a|b|c"},
        {"join", {tricky}, S_OK, tricky},
        {"eval", {"throw new Error('thrown')"}, SCRIPT_E_REPORTED, ""},
        {"fail", {}, SCRIPT_E_REPORTED, ""},
        {"noSuchFunction", {"x"}, platform::metadata::DISP_E_UNKNOWNNAME, ""},
    };
    for (const auto& c : cases) {
        // The trace shows the function and its first argument, or only the function name when
        // there are no arguments.
        SCOPED_TRACE(c.function + " " + (c.args.empty() ? "" : c.args[0]));
        auto outcome = invoke(c.function, c.args);
        EXPECT_EQ(outcome.code, c.code);
        if (c.code == S_OK) {
            EXPECT_EQ(outcome.value, c.value);
        }
    }
}

TEST_F(WebKitViewTest, AWebAllowedObjectAddedAtNavigationStartingIsThereFromDocumentStart) {
    // Registers postMessage on ITestSink's interface so page scripts can call it.
    // unregisterWebMethods at the end removes it again, so later tests start without it.
    platform::metadata::registerWebMethod(ITestSink::iid, "postMessage", 6);
    auto sink = platform::make_com<TestSink, TestSink>();
    // The object is added at every NavigationStarting, before the document exists. That is what
    // lets the very first script in the page find it.
    onStarting = [&](const auto&) { view->AddWebAllowedObject(u"testSink", static_cast<ITestSink*>(sink.get())); };
    load([](WebView& v) {
        v.NavigateToString(u"<script>testSink.postMessage('head ' + typeof testSink.postMessage)</script>"
                           u"<script>testSink.postMessage('caf\u00e9 \"quoted\"')</script>");
    });
    // Waits for both messages. The first shows that, in the first script, typeof
    // testSink.postMessage was already "function".
    ASSERT_TRUE(sink->waitFor(2));
    EXPECT_THAT(sink->messages, ElementsAre("head function", "caf\u00e9 \"quoted\""));
    onStarting = nullptr;
    platform::metadata::unregisterWebMethods(ITestSink::iid);
}

TEST_F(WebKitViewTest, PageTextKeepsItsUtf16UnitsWellFormedOrNot) {
    platform::metadata::registerWebMethod(ITestSink::iid, "postMessage", 6);
    auto sink = platform::make_com<TestSink, TestSink>();
    onStarting = [&](const auto&) { view->AddWebAllowedObject(u"testSink", static_cast<ITestSink*>(sink.get())); };
    load([](WebView& v) {
        v.NavigateToString(u"<script>testSink.postMessage(String.fromCharCode(97,0xD800,98));"
                           u"testSink.postMessage('caf\\u00e9 \\ud83d\\ude00');"
                           u"testSink.postMessage('nul[\\0]end')</script>");
    });
    ASSERT_TRUE(sink->waitFor(3));
    // The messages are compared as raw UTF-16 units. The lone surrogate must arrive as it is, not
    // replaced.
    EXPECT_EQ(sink->units, (std::vector<std::u16string>{u"a\xD800" u"b", u"caf\u00e9 \U0001F600",
                                                        std::u16string(u"nul[\0]end", 9)}));
    // The same checks run in the other direction, on script results: a lone low surrogate before x
    // and a lone high surrogate after it. The second script is UTF-8 source that toUtf16 converts,
    // and the third uses the script escape \0.
    const std::pair<const char*, std::u16string> scripts[] = {
        {"String.fromCharCode(0xDC00,120,0xD83D)", u"\xDC00x\xD83D"},
        {"'plain \u00e9'", u"plain \u00e9"},
        {"'nul[\\0]end'", std::u16string(u"nul[\0]end", 9)},
    };
    for (const auto& [script, expected] : scripts) {
        SCOPED_TRACE(script);
        auto op = runOnUi([&] {
            return view->InvokeScriptAsync(u"eval", {platform::hstring(platform::toUtf16(script))});
        });
        EXPECT_EQ(std::u16string(op.get().view()), expected);
    }
    onStarting = nullptr;
    platform::metadata::unregisterWebMethods(ITestSink::iid);
}

// ---------------------------------------------------------------------------
// Local-stream content

class MapResolver final : public Windows::Web::IUriToStreamResolver {
public:
    // Keyed by the URI's path with its leading slash, for example "/app/index.html".
    std::map<std::string, std::string> files;  // path -> content
    // Atomic because the test thread reads it while the view calls the resolver.
    std::atomic<int> requests{0};

    Windows::Foundation::IAsyncOperation<std::shared_ptr<Windows::Storage::Streams::IInputStream>> UriToStreamAsync(
        std::shared_ptr<Windows::Foundation::Uri> u) override {
        // Every call is counted, whether or not a file is found, so the count also shows requests
        // for paths that do not exist.
        ++requests;
        Windows::Foundation::AsyncCompletion<std::shared_ptr<Windows::Storage::Streams::IInputStream>> done;
        std::string path = platform::toUtf8(u->Path().view());
        // The lookup happens on the calling thread. Only a copy of the content goes to the worker
        // thread, so files is not read after this call returns.
        auto it = files.find(path);
        // Answer from another thread, as a real resolver reading files would.
        std::thread([done, content = it == files.end() ? std::optional<std::string>() : std::optional(it->second)] {
            if (!content) {
                // A null stream means there is nothing for this URI. The test below expects such a
                // load to end with Completed false 404.
                done.complete(nullptr);
                return;
            }
            auto stream = std::make_shared<Windows::Storage::Streams::InMemoryRandomAccessStream>();
            stream->write(std::span(reinterpret_cast<const std::uint8_t*>(content->data()), content->size()));
            // Rewinds to the start after writing, so reads begin at the first byte of the content.
            stream->Seek(0);
            done.complete(stream);
        }).detach();
        return done.operation();
    }
};

TEST_F(WebKitViewTest, LocalStreamPagesAreServedByTheResolver) {
    auto resolver = std::make_shared<MapResolver>();
    resolver->files["/app/index.html"] = page("<p>local</p>", "<script src='app.js'></script>");
    resolver->files["/app/app.js"] = "document.title = 'from ' + location.protocol;";
    // The URI built from the "TestContent" identifier and a relative path. The resolver sees its
    // path as "/app/index.html".
    auto start = runOnUi([&] { return view->BuildLocalStreamUri(u"TestContent", u"app/index.html"); });
    const std::string url = platform::toUtf8(start->AbsoluteUri().view());
    EXPECT_THAT(load([&](WebView& v) { v.NavigateToLocalStreamUri(start, resolver); }),
                ElementsAre("Starting " + url, "ContentLoading " + url, "DOMContentLoaded " + url,
                            "Completed true 0 " + url));
    // app.js is fetched through the same resolver, by the relative src in the page's head. The
    // title it sets shows both that the script ran and that the page's scheme is ms-local-stream:.
    EXPECT_EQ(invoke("eval", {"document.title"}).value, "from ms-local-stream:");

    // Nothing for the URI: the load ends like a missing page.
    auto missing = runOnUi([&] { return view->BuildLocalStreamUri(u"TestContent", u"app/none.html"); });
    auto events = load([&](WebView& v) { v.NavigateToLocalStreamUri(missing, resolver); });
    ASSERT_FALSE(events.empty());
    // Only the last event is checked. The 404 status comes from the resolver answering with no
    // stream.
    EXPECT_EQ(events.back(), "Completed false 404 " + platform::toUtf8(missing->AbsoluteUri().view()));
}

// A file's stream that counts what is read from it and tells when it is let go.
class CountingStream final : public Windows::Storage::Streams::IInputStream,
                             public Windows::Storage::Streams::IContentTypeProvider {
public:
    // Wraps the stream opened from the file. It forwards reads and adds up the bytes that
    // completed reads return.
    explicit CountingStream(std::shared_ptr<Windows::Storage::Streams::IInputStream> inner) : inner_(std::move(inner)) {}
    // The flag is shared, so the test can still read it after the stream itself is gone.
    ~CountingStream() override { released->store(true); }
    Windows::Foundation::IAsyncOperation<std::shared_ptr<Windows::Storage::Streams::IBuffer>> ReadAsync(
        std::shared_ptr<Windows::Storage::Streams::IBuffer> buffer, std::uint32_t count,
        Windows::Storage::Streams::InputStreamOptions options) override {
        auto read = inner_->ReadAsync(std::move(buffer), count, options);
        // The callback holds its own copy of the shared total. Reads that finish after the stream
        // is destroyed are still counted. Only reads that complete successfully add their length.
        read.stateHandle()->onDone([read, total = total] {
            if (read.Status() == Windows::Foundation::AsyncStatus::Completed) *total += read.GetResults()->Length();
        });
        return read;
    }
    platform::hstring ContentType() const override { return platform::hstring(u"application/octet-stream"); }

    // Shared with BigFileResolver, which copies the pointer once the stream exists, so the test
    // can read the count.
    std::shared_ptr<std::atomic<std::uint64_t>> total = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);

private:
    std::shared_ptr<Windows::Storage::Streams::IInputStream> inner_;
};

// Pages of the scheme and a 10 GB file (sparse: no disk taken), opened as the platform opens files.
class BigFileResolver final : public Windows::Web::IUriToStreamResolver {
public:
    explicit BigFileResolver(std::string bigFile) : bigFile_(std::move(bigFile)) {}
    std::map<std::string, std::string> pages;
    // Both stay null until a request for /app/big.bin has opened the file. Anything that reads
    // them must check for null first, as the failure message below does.
    std::shared_ptr<std::atomic<std::uint64_t>> total;
    std::shared_ptr<std::atomic<bool>> released;

    Windows::Foundation::IAsyncOperation<std::shared_ptr<Windows::Storage::Streams::IInputStream>> UriToStreamAsync(
        std::shared_ptr<Windows::Foundation::Uri> u) override {
        std::string path = platform::toUtf8(u->Path().view());
        Windows::Foundation::AsyncCompletion<std::shared_ptr<Windows::Storage::Streams::IInputStream>> done;
        // Any path other than the big file is answered from pages. operator[] inserts an empty
        // entry for an unknown path, so such a path gets an empty stream rather than none.
        if (path != "/app/big.bin") {
            auto stream = std::make_shared<Windows::Storage::Streams::InMemoryRandomAccessStream>();
            const std::string& content = pages[path];
            stream->write(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
            stream->Seek(0);
            done.complete(stream);
            return done.operation();
        }
        return openBigFile();
    }

private:
    // A coroutine: it finds the file, opens it for reading, wraps the stream in a CountingStream
    // and publishes that stream's counters before handing it back.
    Windows::Foundation::IAsyncOperation<std::shared_ptr<Windows::Storage::Streams::IInputStream>> openBigFile() {
        auto finding = Windows::Storage::StorageFile::GetFileFromPathAsync(platform::hstring(platform::toUtf16(bigFile_)));
        auto file = co_await finding;
        auto opening = file->OpenAsync(Windows::Storage::FileAccessMode::Read);
        auto counting = std::make_shared<CountingStream>(co_await opening);
        total = counting->total;
        released = counting->released;
        co_return counting;
    }
    std::string bigFile_;
};

// /proc/self/statm starts with the total and the resident size, both counted in pages, so the
// result is resident pages times the page size. For example, 5,000 resident pages of 4,096 bytes
// make 20,480,000 bytes.
std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The page reads 16 MiB of a 10 GB file and cancels: the answer is read from the file as
// the page takes it (memory stays flat), and reading ends with the request.
TEST_F(WebKitViewTest, LocalStreamAnswersAreReadAsThePageTakesThemAndEndWithTheRequest) {
    char pattern[] = "/tmp/e2e-big-XXXXXX";
    // g_mkdtemp replaces the six X's in pattern and creates that folder, which is removed at the
    // end of the test.
    const std::string folder = g_mkdtemp(pattern);
    const std::string big = folder + "/big.bin";
    int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // ftruncate extends the empty file to 10 << 30 bytes, which is 10,737,418,240, without writing
    // any data.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(10ull << 30)), 0);
    close(fd);
    auto resolver = std::make_shared<BigFileResolver>(big);
    // 16 << 20 is 16,777,216 bytes that the page reads before it aborts.
    constexpr std::uint64_t kTaken = 16ull << 20;  // twice what goes out ahead of the page
    // The page reads big.bin chunk by chunk. Once got reaches kTaken, it posts "took N", aborts
    // and reads once more. That read rejects, so the catch posts "aborted AbortError". If the
    // stream ended first, it would post "ended N" instead.
    resolver->pages["/app/index.html"] = page(
        "<script>var c=new AbortController(),got=0;"
        "fetch('big.bin',{signal:c.signal}).then(function(r){var reader=r.body.getReader();"
        "function next(){return reader.read().then(function(p){if(p.done){testSink.postMessage('ended '+got);return}"
        "got+=p.value.length;if(got>=" + std::to_string(kTaken) + "){testSink.postMessage('took '+got);c.abort();"
        "return reader.read()}return next()})}return next()}).catch(function(e){testSink.postMessage('aborted '+e.name)})"
        "</script>");
    platform::metadata::registerWebMethod(ITestSink::iid, "postMessage", 6);
    auto sink = platform::make_com<TestSink, TestSink>();
    onStarting = [&](const auto&) { view->AddWebAllowedObject(u"testSink", static_cast<ITestSink*>(sink.get())); };
    auto start = runOnUi([&] { return view->BuildLocalStreamUri(u"TestContent", u"app/index.html"); });
    // The baseline for the memory check, taken before the load starts.
    const std::size_t before = residentBytes();
    std::size_t peak = before;
    std::atomic<bool> measuring{true};
    // Samples resident memory every 20 ms while the answer streams. peak is written only by this
    // thread until join, and read only after join.
    std::thread sampler([&] {
        while (measuring) {
            peak = std::max(peak, residentBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    load([&](WebView& v) { v.NavigateToLocalStreamUri(start, resolver); });
    // WebKit takes the answer in small reads, each crossing to the page's process: on a
    // busy machine under the sanitizers that is slow, not stuck.
    bool finished = sink->waitFor(2, 4 * kLoadTimeout);
    measuring = false;
    sampler.join();
    // The failure message shows the first message, or "nothing", and the bytes read so far. When
    // the file was never opened, the count shows 0.
    ASSERT_TRUE(finished) << (sink->messages.empty() ? std::string("nothing") : sink->messages[0]) << ", read "
                          << (resolver->total ? resolver->total->load() : 0);
    ASSERT_THAT(sink->messages[0], ::testing::StartsWith("took "));
    EXPECT_EQ(sink->messages[1], "aborted AbortError");
    // The stream is let go once the request is over; by then little more was read than taken.
    auto ended = std::chrono::steady_clock::now() + kLoadTimeout;
    // Polls every 10 ms until the counting stream has been destroyed or kLoadTimeout has passed.
    while (!resolver->released->load() && std::chrono::steady_clock::now() < ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(resolver->released->load()) << "the file is still held";
    const std::uint64_t read = resolver->total->load();
    EXPECT_GE(read, kTaken);
    // The upper bound is kTaken plus 32 MiB, about 48 MiB, against a file of 10 GB. Reading may
    // run only that far ahead of the page or past its abort.
    EXPECT_LT(read, kTaken + (32u << 20)) << "reading went on after the page canceled, or ran ahead of it";
#ifndef __SANITIZE_ADDRESS__  // its quarantine keeps freed memory resident
    // Peak resident memory must stay within 64 MiB of the start. If the answer were buffered
    // whole, memory would grow with the file.
    EXPECT_LT(peak, before + (64u << 20)) << "resident memory followed the answer: " << (peak - before) / 1048576
                                           << " MiB more";
#endif
    std::printf("read %llu MiB, resident memory at most %zu MiB above the start\n",
                static_cast<unsigned long long>(read >> 20), (peak - before) >> 20);
    onStarting = nullptr;
    platform::metadata::unregisterWebMethods(ITestSink::iid);
    std::filesystem::remove_all(folder);
}

// Answers carry no licence for other origins: a sandboxed frame of a local page (an
// origin of its own) cannot read the scheme, the page itself can.
TEST_F(WebKitViewTest, OnlyPagesOfTheSchemeReadItsAnswers) {
    auto resolver = std::make_shared<MapResolver>();
    resolver->files["/app/data.txt"] = "local data";
    resolver->files["/app/frame.html"] =
        page("<script>fetch('data.txt').then(function(r){return r.text()}).then(function(t){parent.postMessage('frame read '+t,'*')},"
             "function(){parent.postMessage('frame refused','*')})</script>");
    // The iframe is sandboxed with allow-scripts but without allow-same-origin, so its origin
    // differs from the page's. The page forwards every message from the frame to the sink, next to
    // its own fetch result.
    resolver->files["/app/index.html"] = page(
        "<iframe sandbox='allow-scripts' src='frame.html'></iframe><script>"
        "addEventListener('message',function(e){testSink.postMessage(e.data)});"
        "fetch('data.txt').then(function(r){return r.text()}).then(function(t){testSink.postMessage('page read '+t)})</script>");
    platform::metadata::registerWebMethod(ITestSink::iid, "postMessage", 6);
    auto sink = platform::make_com<TestSink, TestSink>();
    onStarting = [&](const auto&) { view->AddWebAllowedObject(u"testSink", static_cast<ITestSink*>(sink.get())); };
    auto start = runOnUi([&] { return view->BuildLocalStreamUri(u"TestContent", u"app/index.html"); });
    load([&](WebView& v) { v.NavigateToLocalStreamUri(start, resolver); });
    ASSERT_TRUE(sink->waitFor(2));
    // A multiset, because the page's message and the frame's message can arrive in either order.
    std::multiset<std::string> got(sink->messages.begin(), sink->messages.end());
    EXPECT_EQ(got, (std::multiset<std::string>{"page read local data", "frame refused"}));
    onStarting = nullptr;
    platform::metadata::unregisterWebMethods(ITestSink::iid);
}

TEST_F(WebKitViewTest, RemotePagesCannotLoadLocalStreamContent) {
    auto resolver = std::make_shared<MapResolver>();
    resolver->files["/app/secret.js"] = "window.secret = 1;";
    auto secret = runOnUi([&] { return view->BuildLocalStreamUri(u"TestContent", u"app/secret.js"); });
    HttpServer server;
    server.route("/remote", html(page("<script src='" + platform::toUtf8(secret->AbsoluteUri().view()) + "'></script>")));
    // The resolver is known to the view; the remote page still may not use it.
    load([&](WebView& v) { v.NavigateToLocalStreamUri(secret, resolver); });
    // The resolver's call count before the remote page loads. It must not grow.
    int before = resolver->requests;
    load([&](WebView& v) { v.Navigate(uri(server.url("/remote"))); });
    // secret.js did not run in the remote page, and the resolver was not even asked for it.
    EXPECT_EQ(invoke("eval", {"String(window.secret)"}).value, "undefined");
    EXPECT_EQ(resolver->requests, before);
}

// ---------------------------------------------------------------------------
// Pictures of the page

TEST_F(WebKitViewTest, CapturesShowThePageColoursAndFollowTheSize) {
    makeView(200, 100);
    load([](WebView& v) { v.NavigateToString(u"<body style='margin:0;background:rgb(10,200,30)'></body>"); });

    // The preview: a PNG of the page.
    auto stream = std::make_shared<Windows::Storage::Streams::InMemoryRandomAccessStream>();
    runOnUi([&] { return view->CapturePreviewToStreamAsync(stream); }).get();
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgba;
    ASSERT_TRUE(decodePng(stream->bytes(), &w, &h, &rgba));
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 100);
    // Byte offset of the centre pixel in 4-byte RGBA rows. For 200×100 it is (50 × 200 + 100) × 4
    // = 40,400.
    std::size_t centre = (std::size_t(h / 2) * w + w / 2) * 4;
    // The PNG holds RGBA in the order the page's colour is written, fully opaque.
    EXPECT_EQ((std::vector<int>{rgba[centre], rgba[centre + 1], rgba[centre + 2], rgba[centre + 3]}),
              (std::vector<int>{10, 200, 30, 255}));

    // The element rendered: BGRA, premultiplied, at the new size once the view follows it.
    runOnUi([&] {
        view->Width(160);
        view->Height(90);
    });
    std::vector<std::uint8_t> bgra;
    int pw = 0, ph = 0;
    // Renders up to 200 times, until the bitmap reports 160×90 with pixels. The new size reaches
    // the view only after a while, so early renders may still have the old size.
    for (int attempt = 0; attempt < 200 && !(pw == 160 && ph == 90 && !bgra.empty()); ++attempt) {
        auto bitmap = runOnUi([] { return std::make_shared<Windows::UI::Xaml::Media::Imaging::RenderTargetBitmap>(); });
        runOnUi([&] { return bitmap->RenderAsync(view); }).get();
        auto buffer = runOnUi([&] { return bitmap->GetPixelsAsync(); }).get();
        auto bytes = Windows::Storage::Streams::bufferBytes(buffer);
        bgra.assign(bytes.begin(), bytes.end());
        std::tie(pw, ph) = runOnUi([&] { return std::pair(bitmap->PixelWidth(), bitmap->PixelHeight()); });
    }
    ASSERT_EQ(pw, 160);
    ASSERT_EQ(ph, 90);
    // The centre of 160×90: (45 × 160 + 80) × 4 = 29,120.
    centre = (std::size_t(45) * 160 + 80) * 4;
    // The same colour in BGRA order: blue 30, green 200, red 10. Since alpha is 255, premultiplied
    // values equal the straight ones.
    EXPECT_EQ((std::vector<int>{bgra[centre], bgra[centre + 1], bgra[centre + 2], bgra[centre + 3]}),
              (std::vector<int>{30, 200, 10, 255}));
}

// The view's picture as a RenderTargetBitmap renders it: width, height and its buffer.
struct Rendered {
    int width = 0, height = 0;
    std::shared_ptr<Windows::Storage::Streams::IBuffer> buffer;
    // A view of the buffer's bytes. It is valid only as long as buffer is held.
    std::span<const std::uint8_t> bytes() const { return Windows::Storage::Streams::bufferBytes(buffer); }
    std::vector<int> centre() const {
        auto b = bytes();
        // The centre pixel of a 4-bytes-per-pixel picture. For 320×180 the offset is (90 × 320 +
        // 160) × 4 = 115,840.
        std::size_t i = (std::size_t(height / 2) * width + width / 2) * 4;
        return {b[i], b[i + 1], b[i + 2], b[i + 3]};
    }
};

// Each step runs on the UI thread. The pixels are read only after RenderAsync has completed.
Rendered renderView(const std::shared_ptr<WebView>& view) {
    using Windows::UI::Xaml::Media::Imaging::RenderTargetBitmap;
    auto bitmap = runOnUi([] { return std::make_shared<RenderTargetBitmap>(); });
    runOnUi([&] { return bitmap->RenderAsync(view); }).get();
    Rendered r;
    r.buffer = runOnUi([&] { return bitmap->GetPixelsAsync(); }).get();
    std::tie(r.width, r.height) = runOnUi([&] {
        auto size = std::pair(bitmap->PixelWidth(), bitmap->PixelHeight());
        // The bitmap's last reference is dropped on the UI thread, not on the test thread. The
        // pixel buffer stays alive in r.
        bitmap.reset();
        return size;
    });
    return r;
}

TEST_F(WebKitViewTest, CapturesHandOverTheFramesThePageComposesAndNothingNewWhileItStandsStill) {
    makeView(320, 180);
    load([](WebView& v) {
        v.NavigateToString(
            u"<body style='margin:0'><div id=b style='width:100%;height:100vh'></div><script>var n=0;"
            u"(function f(){document.getElementById('b').style.background='rgb('+(n++%250)+',90,40)';"
            u"requestAnimationFrame(f);})();</script></body>");
    });
    // An animated page: captures bring the frames it composes, one after another.
    std::set<int> reds;
    // Captures up to 100 times, until five different red values have been seen. Index 2 of a BGRA
    // pixel is red, and the page changes red at each animation frame.
    for (int i = 0; i < 100 && reds.size() < 5; ++i) {
        auto r = renderView(view);
        ASSERT_EQ(r.width, 320);
        ASSERT_EQ(r.height, 180);
        reds.insert(r.centre()[2]);
    }
    EXPECT_GE(reds.size(), 5u) << "captures handed over the same frame again and again";

    // A page that stands still composes nothing new: once its first frames are in, a
    // capture hands over the frame it has already, not a copy of it. Over a transparent
    // background, as the plug-in's views have it, the view's frames and snapshots of one
    // page come out slightly different.
    const std::pair<std::u16string, std::vector<int>> stillPages[] = {
        {u"<body style='margin:0;background:rgb(10,200,30)'></body>", {30, 200, 10, 255}},
        {u"<body style='margin:0;background:linear-gradient(90deg,#f06,#48f)'>"
         u"<p style='font:24px sans-serif;color:#fff'>still</p></body>",
         {}},
    };
    // The still pages are drawn over a transparent default background. The gradient page therefore
    // has no expected centre colour, and only sameness is checked for it.
    runOnUi([&] { view->DefaultBackgroundColor(Windows::UI::Colors::Transparent()); });
    for (const auto& [page, centre] : stillPages) {
        load([&page](WebView& v) { v.NavigateToString(platform::hstring(page)); });
        auto settled = renderView(view);
        // Renders up to 50 times, until two captures in a row hand over the same buffer. The page
        // has then settled on one frame.
        for (int i = 0; i < 50; ++i) {
            auto next = renderView(view);
            // Compares the buffers' data pointers, not their contents. Sharing one buffer is what
            // shows that no copy was made.
            bool same = next.bytes().data() == settled.bytes().data();
            settled = next;
            if (same) break;
        }
        if (!centre.empty()) {
            EXPECT_EQ(settled.centre(), centre);
        }
        for (int i = 0; i < 3; ++i) {
            // Captures that pause for a while (the view drawing meanwhile) find it unchanged all the same.
            if (i == 1) std::this_thread::sleep_for(std::chrono::milliseconds(400));
            auto again = renderView(view);
            EXPECT_EQ(again.bytes().data(), settled.bytes().data()) << "capture " << i;
            EXPECT_EQ(again.centre(), settled.centre());
        }
    }
}

TEST_F(WebKitViewTest, ACaptureThatCompletesAfterANavigationFinishedShowsTheNewPage) {
    makeView(200, 100);
    const std::vector<std::pair<std::u16string, std::vector<int>>> pages = {
        {u"<body style='margin:0;background:rgb(10,200,30)'></body>", {30, 200, 10, 255}},
        {u"<body style='margin:0;background:rgb(200,20,10)'></body>", {10, 20, 200, 255}},
        {u"<body style='margin:0;background:rgb(20,30,220)'></body>", {220, 30, 20, 255}},
    };
    // Captures run back to back on the UI thread, as the capture loop runs them; each
    // notes how many navigations had completed when it did.
    struct Seen {
        // How many navigations had completed when this capture finished, and the centre pixel it
        // showed.
        int completed;
        std::vector<int> centre;
    };
    std::mutex m;
    std::condition_variable changed;  // seen grew, or the captures stopped
    std::vector<Seen> seen;
    std::atomic<bool> stop{false};
    bool stopped = false;
    // Each capture starts the next from its own continuation on the UI thread, so captures run
    // back to back until stop is set. At that point stopped is set and waiters are woken.
    std::function<void()> next = [&] {
        using Windows::UI::Xaml::Media::Imaging::RenderTargetBitmap;
        if (stop) {
            std::lock_guard l(m);
            stopped = true;
            changed.notify_all();
            return;
        }
        auto bitmap = std::make_shared<RenderTargetBitmap>();
        bitmap->RenderAsync(view).then(
            [&, bitmap](const Windows::Foundation::IAsyncAction& rendering) {
                int completed = 0;
                // Counts the events starting with "Completed" at the time the render finished,
                // before the pixels are read.
                for (const auto& e : events()) completed += e.rfind("Completed", 0) == 0;
                // A render or pixel read that throws is skipped without a record, and the loop
                // still goes on to the next capture.
                try {
                    rendering.GetResults();
                    auto reading = bitmap->GetPixelsAsync();  // complete at once
                    Rendered r{bitmap->PixelWidth(), bitmap->PixelHeight(), reading.GetResults()};
                    std::lock_guard l(m);
                    seen.push_back({completed, r.centre()});
                    changed.notify_all();
                } catch (...) {
                }
                next();
            },
            platform::Context::UiThread);
    };
    clearEvents();
    runOnUi([&] { next(); });
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // The event index before this navigation, so the wait below looks only at events that come
        // later.
        std::size_t from = events().size();
        runOnUi([&] { view->NavigateToString(platform::hstring(pages[i].first)); });
        ASSERT_GE(waitForEvent("Completed", from), 0);
        // Captures go on for a while on the page as it now is.
        std::unique_lock l(m);
        const std::size_t before = seen.size();
        // Waits up to 10 s for three more captures. The result is not checked here, but the
        // per-page count at the end is.
        changed.wait_for(l, std::chrono::seconds(10), [&] { return seen.size() >= before + 3; });
    }
    stop = true;
    std::unique_lock l(m);
    ASSERT_TRUE(changed.wait_for(l, std::chrono::seconds(10), [&] { return stopped; }));
    // One slot per number of completed navigations. Slot 0 holds captures from before the first
    // page finished.
    std::vector<int> perPage(pages.size() + 1, 0);
    for (const auto& s : seen) {
        ASSERT_LE(std::size_t(s.completed), pages.size());
        ++perPage[std::size_t(s.completed)];
        // A capture that finished after k navigations had completed must show page k's colour.
        // Captures from before the first page are not checked.
        if (s.completed > 0) {
            EXPECT_EQ(s.centre, pages[std::size_t(s.completed) - 1].second) << "after page " << s.completed;
        }
    }
    for (std::size_t i = 1; i <= pages.size(); ++i) EXPECT_GE(perPage[i], 3) << "captures after page " << i;
}

// A page whose style sheet comes after it has been drawn without one: a capture asked
// after the load ended shows the page with its style, not a frame composed before.
TEST_F(WebKitViewTest, ACaptureAfterTheLoadShowsThePageWithItsLateStyleSheet) {
    HttpServer server;
    makeView(200, 100);
    const std::vector<std::pair<std::string, std::vector<int>>> sheets = {
        {"rgb(200,20,10)", {10, 20, 200, 255}},
        {"rgb(10,200,30)", {30, 200, 10, 255}},
        {"rgb(20,30,220)", {220, 30, 20, 255}},
    };
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE(run);
        // Runs 0 to 5 take the colours in turn, so run 4 uses sheets[1], the green one.
        const auto& [colour, centre] = sheets[std::size_t(run) % sheets.size()];
        // A different sheet name for each run, so no sheet from an earlier run can be reused.
        const std::string name = "/style" + std::to_string(run) + ".css";
        Route sheet;
        sheet.contentType = "text/css";
        sheet.body = "body{margin:0;background:" + colour + "}";
        // The sheet comes 150 ms late, so the page can be drawn before its style arrives.
        sheet.delay = std::chrono::milliseconds(150);
        server.route(name, sheet);
        server.route("/page" + std::to_string(run),
                     html(page("<p>styled late</p>", "<link rel=stylesheet href=" + name + ">")));
        load([&](WebView& v) { v.Navigate(uri(server.url("/page" + std::to_string(run)))); });
        // The capture is taken right after load returns. It must already show the late sheet's
        // background.
        EXPECT_EQ(renderView(view).centre(), centre);
    }
}

TEST_F(WebKitViewTest, ATransparentDefaultBackgroundShowsThrough) {
    struct Case {
        Windows::UI::Color background;
        int alpha;
    };
    for (const Case& c : {Case{Windows::UI::Colors::Transparent(), 0}, Case{Windows::UI::Colors::White(), 255}}) {
        SCOPED_TRACE(c.alpha);
        makeView(100, 100);
        runOnUi([&] { view->DefaultBackgroundColor(c.background); });
        load([](WebView& v) { v.NavigateToString(u"<body style='margin:0'><p>no background</p></body>"); });
        auto stream = std::make_shared<Windows::Storage::Streams::InMemoryRandomAccessStream>();
        runOnUi([&] { return view->CapturePreviewToStreamAsync(stream); }).get();
        int w = 0, h = 0;
        std::vector<std::uint8_t> rgba;
        ASSERT_TRUE(decodePng(stream->bytes(), &w, &h, &rgba));
        // Alpha of the pixel at (90,90): offset (90 × 100 + 90) × 4 + 3 = 36,363. That point lies
        // away from the text, so only the background decides it: 0 when transparent, 255 when
        // white.
        EXPECT_EQ(rgba[(std::size_t(90) * w + 90) * 4 + 3], c.alpha);
    }
}

// ---------------------------------------------------------------------------
// What the page asks of the application

TEST_F(WebKitViewTest, LinksToSchemesTheEngineCannotOpenAreTheApplications) {
    for (const std::string target : {"mailto:someone@example.test", "tel:+15550100", "tavlin-app://open/thing"}) {
        SCOPED_TRACE(target);
        // Each target gets a fresh page with the link, so one target's result cannot leave the
        // next target's click on a different page.
        load([](WebView& v) { v.NavigateToString(u"<a id='a' href='#'>link</a>"); });
        clearEvents();
        // Sets the link's href and clicks it. The script ends in a string, so the eval returns a
        // value.
        invoke("eval", {"var a=document.getElementById('a');a.href='" + target + "';a.click();'clicked'"});
        ASSERT_GE(waitForEvent("Unsupported"), 0);
        auto after = events();
        // The Unsupported event carries the target as Uri's AbsoluteUri writes it, so the expected
        // text is built the same way.
        EXPECT_EQ(after.front(), "Unsupported " + platform::toUtf8(uri(target)->AbsoluteUri().view()));
        // No Starting event may appear, since the view must not navigate to the scheme itself.
        for (const auto& e : after) EXPECT_EQ(e.rfind("Starting", 0), std::string::npos) << e;
    }
}

TEST_F(WebKitViewTest, ANewWindowIsRequestedFromTheControl) {
    HttpServer server;
    server.route("/popup", html(page("popup")));
    load([](WebView& v) { v.NavigateToString(u"<p>opener</p>"); });
    clearEvents();
    // window.open from a page script must reach the control as a NewWindow event with the popup's
    // URL.
    invoke("eval", {"window.open('" + server.url("/popup") + "'); 'opened'"});
    ASSERT_GE(waitForEvent("NewWindow"), 0);
    EXPECT_EQ(events().front(), "NewWindow " + server.url("/popup"));
}

TEST_F(WebKitViewTest, PermissionDecisionsReachThePage) {
    HttpServer server;
    // The page sets outcome to "pending" and then replaces it with "position" or with "error" plus
    // the error code, whichever callback runs.
    server.route("/geo", html(page("<script>window.outcome='pending';navigator.geolocation.getCurrentPosition("
                                   "function(){window.outcome='position'},function(e){window.outcome='error '+e.code});"
                                   "</script>")));
    struct Case {
        std::string name;
        std::function<void(const std::shared_ptr<WebViewPermissionRequest>&)> decide;
        // The outcome a refusal gives. Allowed cases only check that they end in some other
        // outcome.
        std::string deniedOutcome;  // what the page sees when refused
        bool refused;
    };
    const std::vector<Case> cases = {
        {"deny", [](const auto& r) { r->Deny(); }, "error 1", true},
        {"undecided", [](const auto&) {}, "error 1", true},
        {"allow", [](const auto& r) { r->Allow(); }, "error 1", false},
        {"defer, then allow from another thread",
         [](const auto& r) {
             // Defer holds the request open, and the detached thread allows it later from off the
             // UI thread.
             r->Defer();
             std::thread([r] { r->Allow(); }).detach();
         },
         "error 1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeView();
        // The handler applies to the load below, which starts the page's geolocation request.
        onPermission = c.decide;
        load([&](WebView& v) { v.Navigate(uri(server.url("/geo"))); });
        ASSERT_GE(waitForEvent("Permission Geolocation"), 0);
        std::string outcome;
        // Polls up to 600 times, 50 ms apart, about 30 s in all, until outcome is neither empty
        // nor "pending".
        for (int i = 0; i < 600 && (outcome.empty() || outcome == "pending"); ++i) {
            outcome = invoke("eval", {"window.outcome"}).value;
            if (outcome == "pending") std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Allowed, the position is asked of a location service this machine lacks.
        if (c.refused)
            EXPECT_EQ(outcome, c.deniedOutcome);
        else
            EXPECT_NE(outcome, c.deniedOutcome);
    }
    // The hook is cleared so later tests get no permission handler from this test.
    onPermission = nullptr;
}

TEST_F(WebKitViewTest, ClearingTemporaryWebDataCompletes) {
    // A static call that does not need a view. get waits for it to finish, and its status must
    // then be Completed.
    auto action = WebView::ClearTemporaryWebDataAsync();
    action.get();
    EXPECT_EQ(action.Status(), Windows::Foundation::AsyncStatus::Completed);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

using Windows::Web::Http::HttpCookie;
using Windows::Web::Http::Filters::HttpBaseProtocolFilter;

// The ToString text of each cookie in the collection, for example "flavour=oat".
std::vector<std::string> cookieTexts(const std::shared_ptr<Windows::Web::Http::HttpCookieCollection>& list) {
    std::vector<std::string> r;
    for (const auto& c : *list) r.push_back(platform::toUtf8(c->ToString().view()));
    return r;
}

TEST_F(WebKitViewTest, TheCookieManagerSharesTheEnginesCookieStore) {
    HttpServer server;
    // The page sets a cookie with max-age, which gives it an expiry. The manager must report that
    // expiry.
    Route setter = html(page("<script>document.cookie='flavour=oat; path=/; max-age=3600'</script>"));
    server.route("/set", setter);
    server.route("/read", html(page("<p>read</p>")));
    load([&](WebView& v) { v.Navigate(uri(server.url("/set"))); });

    // A new filter's cookie manager must see the cookie the page set, so both use the same store.
    auto manager = HttpBaseProtocolFilter().CookieManager();
    auto site = uri(server.url("/"));
    auto listed = manager->GetCookies(site);
    ASSERT_EQ(cookieTexts(listed), std::vector<std::string>{"flavour=oat"});
    EXPECT_EQ(platform::toUtf8(listed->GetAt(0)->Domain().view()), "127.0.0.1");
    EXPECT_TRUE(listed->GetAt(0)->Expires().has_value());

    // A cookie set here goes with the page's requests, with its expiry kept to the second.
    auto made = std::make_shared<HttpCookie>(u"engine", u"127.0.0.1", u"/");
    made->Value(u"made");
    // Seconds since the Unix epoch turned into 100-nanosecond ticks, plus the offset between that
    // epoch and the one DateTime's UniversalTime counts from.
    const std::int64_t expiry = 4102444800LL * 10000000LL + 116444736000000000LL;  // 2100-01-01
    made->Expires(Windows::Foundation::DateTime{expiry});
    // Stores the cookie. The first SetCookie returns false and the second returns true.
    EXPECT_FALSE(manager->SetCookie(made));
    EXPECT_TRUE(manager->SetCookie(made));  // the second replaces the first
    load([&](WebView& v) { v.Navigate(uri(server.url("/read"))); });
    Request request;
    ASSERT_TRUE(server.waitForRequest("/read", &request, kLoadTimeout));
    // The cookie set through the manager travels in the request's cookie header and is visible to
    // the page's script.
    EXPECT_THAT(request.headers["cookie"], HasSubstr("engine=made"));
    EXPECT_THAT(invoke("eval", {"document.cookie"}).value, HasSubstr("engine=made"));
    auto all = manager->GetCookies(site);
    for (const auto& c : *all) {
        if (c->Name().view() == u"engine") {
            // The expiry read back must equal the ticks that were set, exactly.
            EXPECT_EQ(c->Expires()->UniversalTime, expiry);
        }
    }

    // Deletes every cookie listed for the site, so none are left for it afterwards.
    for (const auto& c : *all) manager->DeleteCookie(c);
    EXPECT_TRUE(cookieTexts(manager->GetCookies(site)).empty());

    // On the UI thread the store cannot be waited for.
    HRESULT onUi = runOnUi([&] {
        try {
            manager->GetCookies(site);
            return S_OK;
        } catch (const platform::hresult_error& e) {
            return e.code();
        }
    });
    EXPECT_EQ(onUi, E_ILLEGAL_METHOD_CALL);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

TEST_F(WebKitViewTest, SettingsAndFocusReachThePage) {
    // IndexedDB off: the page has no indexedDB; JavaScript off: page scripts do not run.
    struct Case {
        const char16_t* setting;
        std::string probe, on, off;
    };
    // One case only. Its setter is called directly below, so setting serves only as the trace
    // label.
    for (const Case& c : {Case{u"IsIndexedDBEnabled", "typeof indexedDB", "object", "undefined"}}) {
        SCOPED_TRACE(platform::toUtf8(c.setting));
        load([](WebView& v) { v.NavigateToString(u"<p>on</p>"); });
        EXPECT_EQ(invoke("eval", {c.probe}).value, c.on);
        runOnUi([&] { view->Settings()->IsIndexedDBEnabled(false); });
        // The setting takes effect on a new load. The page that was already loaded keeps
        // indexedDB.
        load([](WebView& v) { v.NavigateToString(u"<p>off</p>"); });
        EXPECT_EQ(invoke("eval", {c.probe}).value, c.off);
    }
    runOnUi([&] { view->Settings()->IsJavaScriptEnabled(false); });
    load([](WebView& v) { v.NavigateToString(u"<script>document.title='ran'</script>"); });
    // With scripts off, the page's script never sets the title, so it stays empty.
    EXPECT_EQ(runOnUi([&] { return platform::toUtf8(view->DocumentTitle().view()); }), "");

    // Focusing an off-screen view must work (and must not upset the X server).
    runOnUi([&] { view->Settings()->IsJavaScriptEnabled(true); });
    load([](WebView& v) { v.NavigateToString(u"<input id=i autofocus>"); });
    // Focus returns true, and an eval afterwards must still get an answer from the view.
    EXPECT_TRUE(runOnUi([&] { return view->Focus(Windows::UI::Xaml::FocusState::Programmatic); }));
    EXPECT_EQ(invoke("eval", {"'still here'"}).value, "still here");
}

}  // namespace
}  // namespace e2e
