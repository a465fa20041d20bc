/*
 * Tests the navigation exports of a native-view web view against a scripted control that records
 * each call as text. Exports only queue their steps, which run when drained. The tests check the
 * order of the control's calls, how file URLs are routed through the local stream, and which URLs
 * and header lines are refused or logged. They also check how history queries answer through the
 * message callback, and the PDF-URL check on its own.
 */
#include "core/UwpWebView.h"
#include "plugin/plugin_fixture.h"

using namespace websurface;
using namespace websurface::testing;
using platform::testing::runOnUi;
using platform::testing::ScriptedWebView;

namespace {

class NavigationTest : public NativeViewTest {
protected:
    NavigationTest() : NativeViewTest("nav") {}
    // Drains first because the exports only queue their work; without it the recorded calls would
    // still be empty.
    std::vector<std::string> callsAfterDrain() {
        drain();
        return control->callTexts();
    }
};

}  // namespace

TEST_F(NavigationTest, LocalFileUrlsGoThroughTheLocalStream) {
    struct Case {
        const char* url;
        bool local;
    } cases[] = {
        {"file:///home/user/page.html", true},
        {"file:///C:/docs/a%20b.html", true},
        // The query and the fragment go along, as they are.
        {"file:///usr/share/doc/x/search.html?q=json&check_keywords=yes", true},
        {"file:///usr/share/doc/x/index.html#section-2", true},
        {"file:///usr/share/doc/x/search.html?q=a%26b#results", true},
        {"FILE:///home/user/page.html", false},
        {" file:///home/user/page.html", false},
        {"https://example.test/file:x", false},
    };
    // Local routing needs the exact lowercase "file:" prefix: "FILE:", a leading blank, or "file:"
    // later in an https URL all fall through to a plain Navigate.
    for (auto& c : cases) {
        control->clearCalls();
        WebView_loadUrl(view, c.url);
        auto calls = callsAfterDrain();
        ASSERT_EQ(calls.size(), 1u) << c.url;
        if (c.local) {
            EXPECT_EQ(calls[0].rfind("NavigateToLocalStreamUri ms-local-stream://", 0), 0u) << calls[0];
            // The stream URI is what follows the method name after the first space.
            auto stream = calls[0].substr(calls[0].find(' ') + 1);
            std::string path = std::string(c.url).substr(7);  // after "file://"
            EXPECT_NE(stream.find("/file" + path), std::string::npos) << stream;
        } else {
            EXPECT_EQ(calls[0].rfind("Navigate ", 0), 0u) << calls[0];
        }
    }
}

TEST_F(NavigationTest, RefusedUrlNavigatesNowhereAndReportsNothing) {
    // Malformed, empty, blank-holding, one-megabyte and non-UTF-8 URLs are all dropped silently:
    // no control call, no log line, no message.
    for (const char* url : {"not a url", "", "://", "http://exa mple.test/"}) WebView_loadUrl(view, url);
    std::string huge(1 << 20, 'a');
    WebView_loadUrl(view, huge.c_str());
    WebView_loadUrl(view, "\xff\xfe not utf-8");
    EXPECT_TRUE(callsAfterDrain().empty());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(NavigationTest, StepsRunInCallOrderAcrossOperations) {
    WebView_loadUrl(view, "https://example.test/a");
    WebView_goBack(view);
    WebView_loadHtml(view, "<p>x</p>");
    WebView_goForward(view);
    WebView_reload(view);
    WebView_stopLoad(view);
    WebView_loadUrlWithHeaders(view, "https://example.test/h", "X-A: 1");
    // Each export maps to its own control call, and the recorded order is the call order,
    // including the history checks before GoBack and GoForward.
    WebView_executeJavaScript(view, "1+1", nullptr);
    // A history step reads whether there is one (it marks it as the engine's own), and goes anyway.
    EXPECT_EQ(callsAfterDrain(), (std::vector<std::string>{
                                     "Navigate https://example.test/a",
                                     "CanGoBack",
                                     "GoBack",
                                     "NavigateToString <p>x</p>",
                                     "CanGoForward",
                                     "GoForward",
                                     "Refresh",
                                     "Stop",
                                     "NavigateWithHttpRequestMessage GET https://example.test/h [\"X-A: 1\"]",
                                     "InvokeScriptAsync eval [\"1+1\"]",
                                 }));
}

TEST_F(NavigationTest, HeaderLinesAreParsedOrLoggedAndSkipped) {
    struct Case {
        std::string headers;
        std::vector<std::pair<std::string, std::string>> sent;
        std::vector<std::string> logged;
    };
    auto bad = [](std::string line) { return "The following header is invalid and will be ignored: " + line; };
    // Lines split on newlines, then on ": " with empty pieces dropped; a line counts only if it
    // leaves name and value pairs, e.g. "A: 1: " gives "A","1","" and keeps A=1, while "A: 1: 2"
    // leaves three pieces and is logged.
    Case cases[] = {
        {"A: 1\nB: 2", {{"A", "1"}, {"B", "2"}}, {}},
        {"\n\nA: 1\n\n", {{"A", "1"}}, {}},  // blank lines vanish silently
        {"", {}, {}},
        {"bare", {}, {bad("bare")}},
        {"A:1", {}, {bad("A:1")}},          // no blank after the colon
        {"A: ", {}, {bad("A: ")}},          // empty value dropped: one piece
        {"A: 1: 2", {}, {bad("A: 1: 2")}},  // three pieces
        {"A: 1: ", {{"A", "1"}}, {}},       // trailing pair dropped
        {"A: : 1", {{"A", "1"}}, {}},       // empty piece between two pairs dropped
        {"ok: y\nbad\nx-b: Z", {{"ok", "y"}, {"x-b", "Z"}}, {bad("bad")}},
        // Names that frame or route the request, or belong to the connection, and cookies:
        // refused by name (values can be credentials), the request goes without them.
        {"Host: evil.test\nContent-Length: 5\nA: 1\ntransfer-encoding: chunked\nCONNECTION: close",
         {{"A", "1"}},
         {bad("Host"), bad("Content-Length"), bad("transfer-encoding"), bad("CONNECTION")}},
        {"Keep-Alive: 5\nTE: trailers\nTrailer: X\nUpgrade: h2c\nExpect: 100-continue\nVia: p\n"
         "Proxy-Authorization: Basic c2VjcmV0\nProxy-Connection: x",
         {},
         {bad("Keep-Alive"), bad("TE"), bad("Trailer"), bad("Upgrade"), bad("Expect"), bad("Via"),
          bad("Proxy-Authorization"), bad("Proxy-Connection")}},
        {"Cookie: session=s3cret\nCookie2: a\nX-Host: h", {{"X-Host", "h"}}, {bad("Cookie"), bad("Cookie2")}},
    };
    for (auto& c : cases) {
        control->clearCalls();
        log.clear();
        WebView_loadUrlWithHeaders(view, "https://example.test/", c.headers.c_str());
        // The parse and its log lines happen inside the export.
        EXPECT_EQ(log.texts('e'), c.logged) << c.headers;
        // The navigation itself only runs once drained, after the log lines above were already
        // checked.
        drain();
        auto calls = control->calls();
        ASSERT_EQ(calls.size(), 1u) << c.headers;
        EXPECT_EQ(calls[0].method, "NavigateWithHttpRequestMessage");
        EXPECT_EQ(calls[0].args, (std::vector<std::string>{"GET", "https://example.test/"}));
        // Refused names are absent from the sent headers, while an unrelated name such as X-Host
        // still goes.
        EXPECT_EQ(calls[0].headers, c.sent) << c.headers;
    }
}

TEST_F(NavigationTest, RefusedHeaderValueMeansNoNavigationAtAll) {
    // Lines split only on "\n", so each value ends in "\r"; one such value stops the whole load.
    WebView_loadUrlWithHeaders(view, "https://example.test/", "A: 1\r\nB: 2\r\n");
    EXPECT_TRUE(callsAfterDrain().empty()) << "the carriage return stays in the value and is refused";
    // The one line that says why: it names the header, never its value.
    auto errors = log.texts('e');
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("The request refused the header A, so nothing was loaded. Error message: ", 0), 0u)
        << errors[0];
    // This error is the only log line, so no per-header "invalid" line appears besides it.
    EXPECT_EQ(log.lines().size(), 1u);
    // A name that is not a token, shown without the control characters it holds.
    log.clear();
    // The tab in the first name is shown as %09; although both names are bad, only one error line
    // appears.
    WebView_loadUrlWithHeaders(view, "https://example.test/", "Bad\tName: 1\nBad Name: 2");
    EXPECT_TRUE(callsAfterDrain().empty());
    errors = log.texts('e');
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("The request refused the header Bad%09Name, so nothing was loaded.", 0), 0u)
        << errors[0];
    log.clear();
    // Headers also apply to file URLs: the load goes through the request-message path instead of
    // the local stream.
    WebView_loadUrlWithHeaders(view, "file:///home/x.html", "A: 1");
    auto calls = callsAfterDrain();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("NavigateWithHttpRequestMessage GET file:///home/x.html", 0), 0u) << calls[0];
}

// The scripted answer changes between drains; each query is answered as its own message, in call
// order, with the value current when it ran.
TEST_F(NavigationTest, CanGoBackAndForwardAnswerInCallOrder) {
    control->setCanGoBack(true);
    WebView_canGoBack(view);
    drain();
    control->setCanGoBack(false);
    WebView_canGoBack(view);
    WebView_canGoForward(view);
    drain();
    EXPECT_EQ(log.messages(), (std::vector<Message>{
                                  {"nav", "HandleCanGoBackResult", "true"},
                                  {"nav", "HandleCanGoBackResult", "false"},
                                  {"nav", "HandleCanGoForwardResult", "false"},
                              }));
    // With CanGoBack made to fail with E_FAIL, the query sends nothing, so the count stays at
    // three.
    platform::testing::failCall("WebView.CanGoBack", E_FAIL);
    WebView_canGoBack(view);
    drain();
    EXPECT_EQ(log.messages().size(), 3u) << "a failing step sends no answer";
}

TEST_F(NavigationTest, MessagesWithoutACallbackBecomeOneErrorLine) {
    // Without a send callback, each answer becomes one error line: two queries give two identical
    // lines.
    WebView_setSendMessageFunction(nullptr);
    WebView_canGoBack(view);
    WebView_canGoForward(view);
    drain();
    EXPECT_EQ(log.texts('e'), std::vector<std::string>(2, "Can't send message, because the _unitySendMessage function is NULL"));
}

TEST(PdfUrl, OnlyAFirstOccurrenceAtTheEndCounts) {
    struct Case {
        const char* url;
        bool pdf;
    } cases[] = {
        {"https://x.test/a.pdf", true},   {"file:///C:/a.pdf", true},      {"https://x.test/a.PDF", false},
        {"https://x.test/a.pdf?x=1", false}, {"https://a.pdf.test/b.pdf", false}, {".pdf", true},
        {"pdf", false},                   {"", false},
    };
    // Only a lowercase ".pdf" at the very end counts, judged at its first occurrence:
    // "a.pdf.test/b.pdf" is refused for its earlier ".pdf", while ".pdf" alone passes and "pdf"
    // and "" do not.
    for (auto& c : cases) EXPECT_EQ(UwpWebView::isPdfUrl(c.url), c.pdf) << c.url;
}
