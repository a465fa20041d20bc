// The plug-in in the real web engine, driven through the command-line host: the
// main job, load message sequences, scripts, page messages through a real bridge,
// texture pictures and cookies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xauth.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "host_runner.h"
#include "http_server.h"
#include "processes.h"
#include "web_view_fixture.h"  // decodePng

namespace e2e {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The web engine keeps pages off well-known ports of other protocols (6000 is X11's).
const std::string kRefusedPortUrl = "http://127.0.0.1:6000/";

const std::vector<std::string> kLoadMethods = {"HandleUrlChanged", "HandleLoadStarted", "HandleLoadProgressUpdate",
                                               "HandleLoadFinished", "HandleLoadFailed"};

// ---------------------------------------------------------------------------

TEST(EngineHost, CommandLineMistakesAreUsageErrors) {
    HostRun help = host("--help");
    EXPECT_EQ(help.status, 0);
    std::string text;
    for (const auto& l : help.lines) text += l + "\n";
    EXPECT_THAT(text, HasSubstr("engine-host run SCRIPT"));
    EXPECT_THAT(text, HasSubstr("wait ID METHOD [PAYLOAD] [SECONDS]"));

    for (const std::string args : {"", "--size 12 page.html", "--size 0x10 page.html", "--bogus page.html",
                                   "--timeout never page.html", "a.html b.html", "run"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(host(args).status, 2);
    }
}

TEST(EngineHost, ScenarioErrorsEndTheRunWithTheirStatus) {
    struct Case {
        std::string script;
        int status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"noSuchExport 1\n", 1, "no export WebView_noSuchExport"},
        {"loadUrl nobody \"https://example.test/\"\n", 2, "no web view has the id nobody"},
        {"new3d v1 64 64\nwait v1 HandleNothing * 0.5\n", 3, "no HandleNothing for v1"},
        {"new3d v1 64 64\nloadUrl v1 \"unclosed\n", 2, ":2: a quoted word is not closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        HostRun run = scenario(c.script);
        EXPECT_EQ(run.status, c.status);
        EXPECT_THAT(run.errors, HasSubstr(c.error));
    }
}

TEST(EngineHost, LoadsSendTheirMessageSequence) {
    HttpServer server;
    Route ok;
    ok.body = "<!doctype html><title>ok</title><p>ok</p>";
    server.route("/ok", ok);
    Route missing = ok;
    missing.status = 404;
    server.route("/missing", missing);
    const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";

    const std::string file = temporaryPath(".html");
    std::ofstream(file) << "<!doctype html><p>local</p>";
    const std::string fileUrl = "file://" + file;

    struct Case {
        std::string name, url, end;
        std::vector<std::string> expected;
    };
    auto success = [](const std::string& url) {
        return std::vector<std::string>{"HandleUrlChanged\t" + url, "HandleLoadStarted\t", "HandleLoadProgressUpdate\t0.33",
                                        "HandleLoadProgressUpdate\t0.66", "HandleLoadFinished\t"};
    };
    const std::vector<Case> cases = {
        {"local file", fileUrl, "HandleLoadFinished", success(fileUrl)},
        {"http page", server.url("/ok"), "HandleLoadFinished", success(server.url("/ok"))},
        {"404 page", server.url("/missing"), "HandleLoadFinished", success(server.url("/missing"))},
        {"refused connection", refused, "HandleLoadFailed",
         {"HandleUrlChanged\t" + refused, "HandleLoadStarted\t", "HandleLoadFailed\tCannotConnect," + refused}},
        {"port the engine refuses", kRefusedPortUrl, "HandleLoadFailed",
         {"HandleUrlChanged\t" + kRefusedPortUrl, "HandleLoadStarted\t",
          "HandleLoadFailed\tCannotConnect," + kRefusedPortUrl}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostRun run = scenario("new3d v1 320 200\nloadUrl v1 " + word(c.url) + "\nwait v1 " + c.end + " * 60\n");
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(messages(run, "v1", kLoadMethods), c.expected);
        if (c.name == "404 page") {
            EXPECT_THAT(run.lines, Contains(HasSubstr("Page load failed with error code: NotFound, url: " + c.url)));
        }
        if (c.name == "port the engine refuses") {
            EXPECT_THAT(run.lines, Contains(HasSubstr("Page load failed with error code: CannotConnect, url: " + c.url)));
        }
    }
    unlink(file.c_str());
}

TEST(EngineHost, ScriptResultsAndFailuresComeBackAsMessages) {
    HostRun run = scenario(
        "new3d v1 200 100\n"
        "loadHtml v1 \"<script>function twice(x){return x*2}</script>\"\n"
        "wait v1 HandleLoadFinished * 60\n"
        "executeJavaScript v1 \"twice(21)\" r1\n"
        "executeJavaScript v1 \"undefined\" r2\n"
        "executeJavaScript v1 \"throw new Error('boom')\" r3\n"
        "executeJavaScript v1 \"throw new Error('quiet')\" \"\"\n"
        "wait v1 HandleJavaScriptResult * 30\nwait v1 HandleJavaScriptResult * 30\nwait v1 HandleJavaScriptResult * 30\n"
        "sleep 200\n");
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_THAT(messages(run, "v1", {"HandleJavaScriptResult"}),
                ElementsAre("HandleJavaScriptResult\tr1,42", "HandleJavaScriptResult\tr2,undefined",
                            "HandleJavaScriptResult\tr3,Error: boom"));
    // Without a result id a throwing script is only a heads-up in the log.
    EXPECT_THAT(run.lines, Contains(HasSubstr("log\tinfo\t")));
    EXPECT_THAT(run.lines, Contains(HasSubstr("HRresult 0x80020101")));
}

TEST(EngineHost, PageMessagesArriveThroughTheBridge) {
    HostRun run = scenario(
        "new3d v1 200 100\n"
        "loadHtml v1 \"<script>document.addEventListener('DOMContentLoaded',function(){"
        "_tavlinBridge.postMessage('hello from the page');_tavlinBridge.postMessage('tab\\there'+String.fromCharCode(92));})</script>\"\n"
        "wait v1 HandleMessageEmitted \"hello from the page\" 60\n"
        "wait v1 HandleMessageEmitted \"tab\\there\\\\\" 30\n");
    ASSERT_EQ(run.status, 0) << run.errors;
    // Tabs and backslashes in a field are escaped on the output line.
    EXPECT_THAT(run.lines, Contains("message\tv1\tHandleMessageEmitted\ttab\\there\\\\"));
}

// Text with a lone surrogate is not well-formed UTF-16: each one arrives as U+FFFD and the
// text after it arrives too, in page messages and in script results.
TEST(EngineHost, IllFormedTextFromThePageLosesNothingAfterALoneSurrogate) {
    const std::string fffd = "\xEF\xBF\xBD";
    HostRun run = scenario(
        "new3d v1 200 100\n"
        "loadHtml v1 \"<script>document.addEventListener('DOMContentLoaded',function(){"
        "_tavlinBridge.postMessage(String.fromCharCode(97,0xD800,98,0xDC00,99,0xD83D,0xDE00,100,0xD83D))})</script>\"\n"
        "wait v1 HandleLoadFinished * 60\n"
        "executeJavaScript v1 \"String.fromCharCode(0xDFFF,101,0xD800)\" r1\n"
        "executeJavaScript v1 \"throw String.fromCharCode(102,0xDBFF,103)\" r2\n"
        "wait v1 HandleJavaScriptResult * 30\nwait v1 HandleJavaScriptResult * 30\n");
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_THAT(messages(run, "v1", {"HandleMessageEmitted"}),
                Contains("HandleMessageEmitted\ta" + fffd + "b" + fffd + "c\xF0\x9F\x98\x80" "d" + fffd));
    EXPECT_THAT(messages(run, "v1", {"HandleJavaScriptResult"}),
                ElementsAre("HandleJavaScriptResult\tr1," + fffd + "e" + fffd,
                            "HandleJavaScriptResult\tr2,f" + fffd + "g"));
}

// One frame command after a load gives a frame captured after it began: the texture shows the
// page loaded last, never the one before.
TEST(EngineHost, TheTextureShowsThePageColours) {
    const std::string png = temporaryPath(".png");
    HostRun run = scenario(
        "new3d v1 200 100\n"
        "loadHtml v1 \"<body style='margin:0;background:#00ff00'></body>\"\nwait v1 HandleLoadFinished * 60\nframe v1 30\n"
        "loadHtml v1 \"<body style='margin:0;display:flex;height:100vh'><div style='flex:1;background:#ff0000'></div>"
        "<div style='flex:1;background:#0000ff'></div></body>\"\n"
        "wait v1 HandleLoadFinished * 60\nframe v1 30\nsnapshot v1 " + png + "\n");
    ASSERT_EQ(run.status, 0) << run.errors;
    std::string bytes = readFile(png);
    unlink(png.c_str());
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgba;
    ASSERT_TRUE(decodePng(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), &w, &h, &rgba));
    ASSERT_EQ(w, 200);
    ASSERT_EQ(h, 100);
    auto at = [&](int x, int y) {
        const std::uint8_t* p = &rgba[(std::size_t(y) * w + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(50, 50), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(at(150, 50), (std::vector<int>{0, 0, 255, 255}));
    // The announced texture was given back at the end.
    EXPECT_THAT(messages(run, "v1", {"HandleTextureChanged"}), ::testing::SizeIs(::testing::Ge(1u)));
}

TEST(EngineHost, TheMainJobWritesThePageAsAPicture) {
    const std::string page = temporaryPath(".html"), png = temporaryPath(".png");
    std::ofstream(page) << "<!doctype html><body style='margin:0;background:#00ff00'><p>main job</p></body>";
    HostRun run = host("--size 240x160 --out " + png + " " + page);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_THAT(run.errors, HasSubstr("loaded"));
    EXPECT_THAT(run.lines, Contains("message\tpage\tHandleLoadFinished\t"));
    std::string bytes = readFile(png);
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgba;
    ASSERT_TRUE(decodePng(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), &w, &h, &rgba));
    EXPECT_EQ(w, 240);
    EXPECT_EQ(h, 160);
    const std::uint8_t* p = &rgba[(std::size_t(150) * w + 230) * 4];
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{0, 255, 0}));
    unlink(page.c_str());
    unlink(png.c_str());

    // A page that cannot load ends the run with status 1 and the reason.
    const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
    for (const std::string& url : {refused, kRefusedPortUrl}) {
        SCOPED_TRACE(url);
        HostRun failed = host("--timeout 60 --out " + png + " " + url);
        EXPECT_EQ(failed.status, 1);
        EXPECT_THAT(failed.errors, HasSubstr("CannotConnect," + url));
    }
}

// The RGBA of one pixel of a PNG picture; empty when it is none.
std::vector<int> pixelOf(const std::string& png, int x, int y) {
    std::string bytes = readFile(png);
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgba;
    if (!decodePng(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), &w, &h, &rgba) || x >= w || y >= h) return {};
    const std::uint8_t* p = &rgba[(std::size_t(y) * w + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// A page whose style sheet arrives after its DOM has loaded: the picture taken after the
// load shows the sheet's background, as a browser draws the page (the default background
// is judged once the sheet is in, not at DOMContentLoaded). A page whose sheet never comes
// sets no background and gets the default one.
TEST(EngineHost, APageWhoseStyleSheetArrivesLateKeepsItsBackground) {
    HttpServer server;
    Route sheet;
    sheet.contentType = "text/css";
    sheet.body = "body{background:red}";
    sheet.delay = std::chrono::milliseconds(300);
    server.route("/style.css", sheet);
    Route page;
    page.body = "<!doctype html><link rel=stylesheet href=style.css><p>styled</p>";
    server.route("/page", page);
    const std::string png = temporaryPath(".png");
    for (const std::string enabled : {"0", "1"}) {
        SCOPED_TRACE("default background " + enabled);
        HostRun run = scenario("new3d v 200 100\nsetDefaultBackgroundEnabled v " + enabled + "\nloadUrl v " +
                               word(server.url("/page")) + "\nwait v HandleLoadFinished * 60\nframe v 30\nsnapshot v " +
                               png + "\n");
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(pixelOf(png, 190, 90), (std::vector<int>{255, 0, 0, 255}));
    }
    Route missing;
    missing.status = 404;
    missing.delay = std::chrono::milliseconds(300);
    server.route("/missing.css", missing);
    page.body = "<!doctype html><link rel=stylesheet href=missing.css><p>unstyled</p>";
    server.route("/unstyled", page);
    HostRun run = scenario("new3d v 200 100\nloadUrl v " + word(server.url("/unstyled")) +
                           "\nwait v HandleLoadFinished * 60\nframe v 30\nsnapshot v " + png + "\n");
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(pixelOf(png, 190, 90), (std::vector<int>{255, 255, 255, 255}));
    unlink(png.c_str());
}

// A page named through a symbolic link reads its relative links from the link's folder, as
// a browser does, not from the folder of the file the link leads to.
TEST(EngineHost, TheMainJobKeepsTheFolderOfASymbolicLink) {
    const std::filesystem::path folder = temporaryPath(".link");
    std::filesystem::create_directories(folder / "real");
    std::filesystem::create_directories(folder / "linked");
    std::ofstream(folder / "real" / "page.html") << "<!doctype html><script src=folder.js></script><body></body>";
    // Each folder's script tells which folder it came from.
    for (const char* name : {"real", "linked"})
        std::ofstream(folder / name / "folder.js")
            << "document.addEventListener('DOMContentLoaded',function(){_tavlinBridge.postMessage('script of " << name
            << "')})";
    std::filesystem::create_symlink("../real/page.html", folder / "linked" / "page.html");
    const std::string png = temporaryPath(".png");
    // Named relative to the current folder, through the link.
    HostRun run = host("--size 200x100 --out " + png + " " +
                       (folder / "linked" / "page.html").lexically_relative(std::filesystem::current_path()).string());
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_THAT(run.errors, HasSubstr("engine-host: file://" + (folder / "linked" / "page.html").string() + " in a"));
    EXPECT_THAT(messages(run, "page", {"HandleMessageEmitted"}), Contains("HandleMessageEmitted\tscript of linked"));
    EXPECT_THAT(messages(run, "page", {"HandleMessageEmitted"}), Not(Contains("HandleMessageEmitted\tscript of real")));
    unlink(png.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// The engine's locale may write numbers with a decimal comma (the toolkit takes it from the
// environment): the host reads them and the plug-in writes them into pages with a dot all
// the same, so the page's agent starts.
TEST(EngineHost, ALocaleWithADecimalCommaChangesNothing) {
    ASSERT_EQ(std::system("locale -a 2>/dev/null | grep -qix de_DE.utf8"), 0)
        << "no de_DE.UTF-8 locale (scripts/setup makes it)";
    const std::string page = temporaryPath(".html"), png = temporaryPath(".png");
    std::ofstream(page) << "<!doctype html><title>Komma</title><p>1,5</p>";
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    HostRun job = host("--timeout 60.5 --size 200x100 --out " + png + " " + page);
    HostRun run = scenario("new3d v1 200 100\nloadUrl v1 " + word("file://" + page) +
                           "\nwait v1 HandleLoadFinished * 60.5\n"
                           "wait v1 HandleMessageEmitted " + word(R"({"type":"tavlin.webview.titleChanged","value":"Komma"})") +
                           " 30.5\n");
    unsetenv("LC_ALL");
    EXPECT_EQ(job.status, 0) << job.errors;
    EXPECT_THAT(job.errors, HasSubstr("engine-host: 33% loaded"));
    EXPECT_THAT(job.errors, HasSubstr("engine-host: 66% loaded"));
    EXPECT_EQ(run.status, 0) << run.errors;
    unlink(page.c_str());
    unlink(png.c_str());
}

// Website data outlives the run, kept in the application's local folder under the user's data
// folder (here a folder of the test's own). Clearing all data clears the caches and IndexedDB
// and keeps cookies and local storage.
TEST(EngineHost, WebsiteDataOutlivesTheRunAndClearingKeepsCookiesAndLocalStorage) {
    HttpServer server;
    Route store;
    store.body =
        "<script>document.cookie='flavour=oat; path=/; max-age=3600';localStorage.setItem('kept','yes');"
        "var r=indexedDB.open('shelf',1);r.onupgradeneeded=function(){r.result.createObjectStore('s')};"
        "r.onsuccess=function(){var t=r.result.transaction('s','readwrite');t.objectStore('s').put('there','k');"
        "t.oncomplete=function(){r.result.close();_tavlinBridge.postMessage('stored')}}</script>";
    server.route("/store", store);
    // Posts what the page finds whenever it changes, looking again every 100 ms. Clearing
    // closes the page's open database under it, aborting a look half done: that look ends
    // without a finding and the next one goes on.
    Route read;
    read.body =
        "<script>var last='';function again(){setTimeout(look,100)}"
        "function post(idb){var s='cookie:'+(document.cookie.indexOf('flavour=oat')>=0)+"
        "' local:'+localStorage.getItem('kept')+' idb:'+idb;if(s!==last){last=s;_tavlinBridge.postMessage(s)}again()}"
        "function look(){try{var r=indexedDB.open('shelf');r.onupgradeneeded=function(e){e.target.transaction.abort()};"
        "r.onerror=function(){post('none')};r.onsuccess=function(){var db=r.result;try{"
        "if(!db.objectStoreNames.contains('s')){db.close();post('none');return}"
        "var t=db.transaction('s');t.onabort=function(){db.close();again()};"
        "var g=t.objectStore('s').get('k');g.onsuccess=function(){db.close();post(g.result||'none')}"
        "}catch(e){db.close();again()}}}catch(e){again()}}"
        "look()</script>";
    server.route("/read", read);
    const std::string home = temporaryPath(".home");

    HostRun first = scenario("new3d v1 200 100\nloadUrl v1 " + word(server.url("/store")) +
                                 "\nwait v1 HandleMessageEmitted \"stored\" 60\n",
                             home);
    ASSERT_EQ(first.status, 0) << first.errors;
    struct stat st {};
    EXPECT_EQ(stat((home + "/data/engine-host/LocalState/WebsiteData/cookies.sqlite").c_str(), &st), 0)
        << "the cookies are in the application's local folder";

    HostRun second = scenario("new3d v1 200 100\nloadUrl v1 " + word(server.url("/read")) +
                                  "\nwait v1 HandleMessageEmitted \"cookie:true local:yes idb:there\" 60\n"
                                  "clearAllData\n"
                                  "wait v1 HandleMessageEmitted \"cookie:true local:yes idb:none\" 60\n",
                              home);
    EXPECT_EQ(second.status, 0) << second.errors;
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}

// A server that accepts and never answers leaves a download or a page load pending (and
// its threads busy): the run still ends soon after its own time-out, with its status. A host
// that does not end is killed by the runner's bound and shows as status 124.
TEST(EngineHost, RunsEndSoonAfterTheirTimeOutWhateverIsPending) {
    HttpServer server;
    Route hang;
    hang.hang = true;
    server.route("/doc.pdf", hang);
    server.route("/page", hang);
    const std::string png = temporaryPath(".png");
    struct Case {
        std::string name;
        HostRun run;
        int status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"scenario, document download", scenario("new3d v1 200 100\nloadUrl v1 " + word(server.url("/doc.pdf")) +
                                                     "\nwait v1 HandleLoadFailed * 2\n"),
         3, "no HandleLoadFailed for v1"},
        {"main job, document download", host("--timeout 2 --out " + png + " " + server.url("/doc.pdf")), 1,
         "did not load within the time-out"},
        {"main job, page", host("--timeout 2 --out " + png + " " + server.url("/page")), 1,
         "did not load within the time-out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run.status, c.status) << c.run.errors;
        EXPECT_THAT(c.run.errors, HasSubstr(c.error));
    }
    unlink(png.c_str());
}

TEST(EngineHost, CookiesSetByAPageAreReadThroughTheCookieManager) {
    HttpServer server;
    Route setter;
    setter.body = "<script>document.cookie='flavour=oat; path=/; max-age=3600'</script>";
    server.route("/set", setter);
    Route reader;
    reader.body = "<script>document.addEventListener('DOMContentLoaded',function(){"
                  "_tavlinBridge.postMessage('cookies: '+document.cookie)})</script>";
    server.route("/read", reader);
    const std::string origin = server.url("/");
    const std::string engineCookie = R"({"Name":"engine","Value":"made","Domain":"127.0.0.1","Path":"/",)"
                                     R"("ExpirationDate":4102444800,"HttpOnly":false,"Secure":false})";
    // A page's cookie goes to the web engine's network process apart from the load's end, so
    // the cookie manager reads it once the page has loaded again: that load asks the network
    // process after the cookie, on the page's own connection.
    HostRun run = scenario("new3d v1 200 100\nloadUrl v1 " + word(server.url("/set")) +
                       "\nwait v1 HandleLoadFinished * 60\n"
                       "setCookie " + word(engineCookie) + "\n"
                       "loadUrl v1 " + word(server.url("/read")) + "\nwait v1 HandleLoadFinished * 60\n"
                       "wait v1 HandleMessageEmitted * 30\n"
                       "getCookies " + word(origin) + " \"\"\n"
                       "deleteCookies " + word(origin) + " \"flavour\"\n"
                       "getCookies " + word(origin) + " \"flavour\"\n");
    ASSERT_EQ(run.status, 0) << run.errors;
    std::vector<std::string> results;
    for (const auto& l : run.lines)
        if (l.rfind("result\t", 0) == 0) results.push_back(l);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], "result\tWebView_setCookie\ttrue");
    EXPECT_THAT(results[1], HasSubstr("\"Name\":\"flavour\""));
    EXPECT_THAT(results[1], HasSubstr("\"Value\":\"oat\""));
    EXPECT_THAT(results[2], HasSubstr("\"Items\":[]"));
    EXPECT_THAT(messages(run, "v1", {"HandleMessageEmitted"}), Contains(HasSubstr("engine=made")));
    EXPECT_THAT(messages(run, "v1", {"HandleMessageEmitted"}), Contains(HasSubstr("flavour=oat")));
}


// A data folder that cannot be made or written: pages still load, and a cookie the engine
// sets is refused (it would not be kept) with a warning in the engine's log naming the cause.
TEST(EngineHost, ACookieThatCannotBeKeptIsRefusedAndTheLogSaysWhy) {
    HttpServer server;
    server.route("/", Route{});
    const std::string blocked = temporaryPath(".file");  // a file where the folders would go
    { std::ofstream(blocked) << "not a folder"; }
    const std::string cookie = R"({"Name":"engine","Value":"made","Domain":"127.0.0.1","Path":"/",)"
                               R"("ExpirationDate":4102444800,"HttpOnly":false,"Secure":false})";
    HostRun run = scenario("new3d v1 200 100\nloadUrl v1 " + word(server.url("/")) +
                               "\nwait v1 HandleLoadFinished * 60\nsetCookie " + word(cookie) + "\ngetCookies " +
                               word(server.url("/")) + " \"\"\n",
                           blocked);
    unlink(blocked.c_str());
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_THAT(run.lines, Contains("result\tWebView_setCookie\tfalse"));
    EXPECT_THAT(run.lines, Contains("result\tWebView_getCookies\t{\"Items\":[]}"));
    std::vector<std::string> warnings;
    for (const auto& l : run.lines)
        if (l.rfind("log\twarning\t", 0) == 0 && l.find("website data is kept in memory only") != std::string::npos)
            warnings.push_back(l);
    ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(run.lines);
    EXPECT_THAT(warnings[0], HasSubstr("cookie was not stored"));
    EXPECT_THAT(warnings[0], HasSubstr(blocked));
}

// ---------------------------------------------------------------------------
// A host started without a display runs on an X server of its own, which only it can use
// and which ends with it, also when a signal ends it and no exit handler runs.

// Starts the host with the arguments and no display, in a process group of its own, its
// output in `errors`.
pid_t startWithoutDisplay(const std::vector<std::string>& arguments, const std::string& home, const std::string& errors) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setpgid(0, 0);
    unsetenv("DISPLAY");
    unsetenv("XAUTHORITY");
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    freopen("/dev/null", "w", stdout);
    freopen(errors.c_str(), "w", stderr);
    std::vector<char*> argv = {const_cast<char*>(ENGINE_HOST_PATH)};
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ENGINE_HOST_PATH, argv.data());
    _exit(127);
}

// The file a server was told to take its cookies from ("-auth FILE"), or "".
std::string authorityOf(pid_t server) {
    std::string words = readFile("/proc/" + std::to_string(server) + "/cmdline");
    const std::string flag = std::string("-auth") + '\0';
    auto at = words.find(flag);
    if (at == std::string::npos) return "";
    return words.substr(at + flag.size()).c_str();
}

// A variable of a process's environment as it started, or "".
std::string environmentOf(pid_t pid, const std::string& name) {
    std::istringstream all(readFile("/proc/" + std::to_string(pid) + "/environ"));
    for (std::string entry; std::getline(all, entry, '\0');)
        if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
    return "";
}

// Whether an X client reaches the display with the first cookie of the authority file
// ("" for none).
bool connects(const std::string& display, const std::string& authority) {
    xcb_auth_info_t auth{};
    Xauth* entry = nullptr;
    if (FILE* f = authority.empty() ? nullptr : std::fopen(authority.c_str(), "r")) {
        entry = XauReadAuth(f);
        std::fclose(f);
    }
    if (entry) auth = {entry->name_length, entry->name, entry->data_length, entry->data};
    xcb_connection_t* client = xcb_connect_to_display_with_auth_info(display.c_str(), &auth, nullptr);
    const bool in = !xcb_connection_has_error(client);
    xcb_disconnect(client);
    if (entry) XauDisposeAuth(entry);
    return in;
}

TEST(EngineHost, HostsStartedTogetherWithoutADisplayEachRunOnTheirOwn) {
    const std::string page = temporaryPath(".html");
    { std::ofstream(page) << "<body style='background:#0a0'>together</body>"; }
    struct Run {
        std::string png, home, errors;
        pid_t pid;
    };
    std::vector<Run> runs(4);
    for (auto& r : runs) {
        r.png = temporaryPath(".png");
        r.home = temporaryPath(".home");
        r.errors = temporaryPath(".err");
        r.pid = startWithoutDisplay({"--timeout", "60", "--size", "64x48", "--out", r.png, page}, r.home, r.errors);
    }
    for (auto& r : runs) {
        int status = -1;
        waitpid(r.pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << readFile(r.errors);
        const std::string bytes = readFile(r.png);
        int w = 0, h = 0;
        std::vector<std::uint8_t> rgba;
        EXPECT_TRUE(decodePng(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), &w, &h, &rgba)) << readFile(r.errors);
        EXPECT_EQ(w, 64);
        std::error_code ignored;
        std::filesystem::remove_all(r.home, ignored);
        std::filesystem::remove(r.png, ignored);
        std::filesystem::remove(r.errors, ignored);
    }
    unlink(page.c_str());
}

struct DisplayEnd {
    const char* name;
    int signal;
    bool toTheGroup;  // as a terminal sends it (a shell alone waits for its command first)
};

// Readable in the test's output ("GetParam() = ...") instead of the bytes of the struct.
void PrintTo(const DisplayEnd& c, std::ostream* os) {
    *os << strsignal(c.signal) << (c.toTheGroup ? " to the process group" : "");
}

class HostWithoutDisplay : public ::testing::TestWithParam<DisplayEnd> {};

TEST_P(HostWithoutDisplay, ItsXServerAndItsCookieEndWhenASignalEndsIt) {
    const DisplayEnd c = GetParam();
    const std::string script = temporaryPath(".scenario"), home = temporaryPath(".home"), errors = temporaryPath(".err");
    { std::ofstream(script) << "new3d v 320 200\nloadUrl v \"about:blank\"\nsleep 120000\n"; }
    const pid_t root = startWithoutDisplay({"run", script}, home, errors);
    ASSERT_GE(root, 0);
    // The host runs its page (its web process is a client of the server), under its server.
    std::vector<pid_t> servers;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline && running(root) &&
           (servers.empty() || webProcesses(root).empty())) {
        servers = descendants("Xvfb", root);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(running(root)) << readFile(errors);
    ASSERT_EQ(servers.size(), 1u) << readFile(errors);
    // Only a client with the host's cookie is let in.
    const std::string authority = authorityOf(servers[0]);
    const std::vector<pid_t> pages = webProcesses(root);
    ASSERT_FALSE(pages.empty());
    const std::string display = environmentOf(pages[0], "DISPLAY");
    EXPECT_EQ(environmentOf(pages[0], "XAUTHORITY"), authority);
    EXPECT_FALSE(authority.empty());
    EXPECT_TRUE(connects(display, authority));
    EXPECT_FALSE(connects(display, ""));

    kill(c.toTheGroup ? -root : root, c.signal);
    waitpid(root, nullptr, 0);
    const auto ends = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (running(servers[0]) && std::chrono::steady_clock::now() < ends)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(running(servers[0]));
    kill(servers[0], SIGKILL);  // whatever a failure left
    // A signal that can be caught also takes the cookie away.
    if (c.signal != SIGKILL) EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(authority).parent_path()));
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(authority).parent_path(), ignored);
    std::filesystem::remove_all(home, ignored);
    std::filesystem::remove(script, ignored);
    std::filesystem::remove(errors, ignored);
}

INSTANTIATE_TEST_SUITE_P(Signals, HostWithoutDisplay,
                         ::testing::Values(DisplayEnd{"Term", SIGTERM, false}, DisplayEnd{"Int", SIGINT, false},
                                           DisplayEnd{"Hup", SIGHUP, false}, DisplayEnd{"IntToTheGroup", SIGINT, true},
                                           DisplayEnd{"Kill", SIGKILL, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
