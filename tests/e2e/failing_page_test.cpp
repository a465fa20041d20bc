// Pages that fail as a whole, through the command-line host: a web process that dies, a
// page that stops answering, a redirect the web engine will not follow. Each is reported
// to the engine once, and the view goes on with the next load.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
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

const std::vector<std::string> kEnds = {"HandleLoadFinished", "HandleLoadFailed"};

Route html(const std::string& body) {
    Route r;
    r.body = "<!doctype html><html><head><meta charset='utf-8'></head><body style='margin:0'>" + body + "</body></html>";
    return r;
}

// The picture's colour at its middle, as "r,g,b".
std::string middleOf(const std::string& png) {
    const std::string bytes = readFile(png);
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgba;
    if (!decodePng(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), &w, &h, &rgba)) return "no picture";
    const std::uint8_t* p = &rgba[(std::size_t(h / 2) * w + w / 2) * 4];
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

TEST(FailingPages, AKilledWebProcessIsReportedAndTheViewShowsTheNextPage) {
    HttpServer server;
    server.route("/blue", html("<div style='height:100vh;background:#0000ff'></div>"));
    server.route("/green", html("<div style='height:100vh;background:#00ff00'></div>"));
    const std::string blue = server.url("/blue"), green = server.url("/green");
    const std::string shown = temporaryPath(".png"), next = temporaryPath(".png");
    HostRun run;
    std::atomic<bool> ended{false};
    std::thread host([&] {
        run = scenario("new3d v 320 200\nloadUrl v " + word(blue) + "\nwait v HandleLoadFinished * 60\nframe v 60\n"
                       "snapshot v " + shown + "\nwait v HandleLoadFailed * 60\n"
                       "executeJavaScript v \"1+1\" r1\nwait v HandleJavaScriptResult * 30\n"
                       "loadUrl v " + word(green) + "\nwait v HandleLoadFinished * 60\nframe v 60\nsnapshot v " + next + "\n");
        ended = true;
    });
    // Once the page is in the texture, its process dies.
    int killed = 0;
    while (!ended && killed == 0) {
        if (std::filesystem::exists(shown)) killed = killWebProcesses();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    host.join();
    ASSERT_GT(killed, 0) << run.errors;
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_THAT(messages(run, "v", kEnds), ElementsAre("HandleLoadFinished\t", "HandleLoadFailed\tUnknown," + blue,
                                                       "HandleLoadFinished\t"));
    EXPECT_THAT(run.lines, Contains(HasSubstr("log\twarning\t")));
    EXPECT_THAT(run.lines, Contains(HasSubstr("The page's web process ended (it crashed or was killed); the next load "
                                              "starts a new one, url: " + blue)));
    // A script on the dead page fails, and the log says why.
    EXPECT_THAT(messages(run, "v", {"HandleJavaScriptResult"}),
                ElementsAre(HasSubstr("HandleJavaScriptResult\tr1,Error: An unexpected error occurred")));
    EXPECT_THAT(run.lines, Contains(HasSubstr("message: the page is gone: its web process ended")));
    EXPECT_EQ(middleOf(shown), "0,0,255");
    EXPECT_EQ(middleOf(next), "0,255,0");
    unlink(shown.c_str());
    unlink(next.c_str());
}

// A page whose script never yields is reported once as a failed load ("Timeout"), whatever it
// was doing; the next load replaces it, and the other view answers all the while.
TEST(FailingPages, APageThatStopsAnsweringIsReportedAndTheNextLoadReplacesIt) {
    HttpServer server;
    server.route("/ok", html("<p>ok</p>"));
    // Its load never ends: the parser runs the loop.
    server.route("/loading", html("<p>loading</p><script>for(;;){}</script>"));
    // Loaded, then it loops; it says so first. Nothing is owed to it when the load comes.
    server.route("/loaded", html("<p>loaded</p><script>addEventListener('load',function(){setTimeout(function(){"
                                 "_tavlinBridge.postMessage('looping');for(;;){}},0)})</script>"));
    const std::string ok = server.url("/ok");
    struct Case {
        std::string name, url, before;
        std::vector<std::string> ends;
    };
    const std::vector<Case> cases = {
        {"a loop while it loads", server.url("/loading"), "wait v HandleLoadFailed * 90\n",
         {"HandleLoadFailed\tTimeout," + server.url("/loading"), "HandleLoadFinished\t"}},
        {"a loop once loaded, then a script", server.url("/loaded"),
         "wait v HandleLoadFinished * 60\nwait v HandleMessageEmitted looping 60\nexecuteJavaScript v \"1+1\" r1\n"
         "wait v HandleLoadFailed * 90\n",
         {"HandleLoadFinished\t", "HandleLoadFailed\tTimeout," + server.url("/loaded"), "HandleLoadFinished\t"}},
        {"a loop once loaded, then a load", server.url("/loaded"),
         "wait v HandleLoadFinished * 60\nwait v HandleMessageEmitted looping 60\n",
         {"HandleLoadFinished\t", "HandleLoadFailed\tTimeout," + server.url("/loaded"), "HandleLoadFinished\t"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostRun run = scenario("new3d w 200 100\nloadUrl w " + word(ok) + "\nwait w HandleLoadFinished * 60\n"
                               "new3d v 320 200\nloadUrl v " + word(c.url) + "\n" + c.before +
                               "executeJavaScript w \"3+3\" r3\nwait w HandleJavaScriptResult r3,6 30\n"
                               "loadUrl v " + word(ok) + "\nwait v HandleLoadFinished * 90\n"
                               "executeJavaScript v \"2+2\" r2\nwait v HandleJavaScriptResult r2,4 30\n");
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(messages(run, "v", kEnds), c.ends);
        EXPECT_THAT(run.lines, Contains(HasSubstr("The page stopped answering: its script has run for ")));
    }
}

// Destroying a 3D view whose page never yields ends that page's web process while the host
// goes on; the process is not left spinning until the host ends.
TEST(FailingPages, ADestroyedViewsStuckPageEndsWithIt) {
    HttpServer server;
    server.route("/ok", html("<p>ok</p>"));
    server.route("/loop", html("<script>addEventListener('load',function(){setTimeout(function(){"
                               "_tavlinBridge.postMessage('looping');for(;;){}},0)})</script>"));
    // Pictures of the other view mark the steps: it alone has a page, the stuck one loops, it is destroyed.
    const std::string alone = temporaryPath(".png"), looping = temporaryPath(".png"), destroyed = temporaryPath(".png");
    HostRun run;
    std::atomic<bool> ended{false};
    std::thread host([&] {
        // The host stays up for 10 s after the destroy, over three times what the end takes.
        run = scenario("new3d w 320 200\nloadUrl w " + word(server.url("/ok")) + "\nwait w HandleLoadFinished * 60\n"
                       "frame w 60\nsnapshot w " + alone + "\nsleep 200\nnew3d v 320 200\nloadUrl v " +
                       word(server.url("/loop")) + "\nwait v HandleMessageEmitted looping 60\nsnapshot w " + looping +
                       "\ndestroy v\nsnapshot w " + destroyed + "\nsleep 10000\n");
        ended = true;
    });
    std::vector<int> before, stuck;
    bool gone = false;
    while (!ended && !gone) {
        if (before.empty() && std::filesystem::exists(alone)) before = webProcesses();
        if (stuck.empty() && std::filesystem::exists(looping)) {
            for (int pid : webProcesses())
                if (std::find(before.begin(), before.end(), pid) == before.end()) stuck.push_back(pid);
        }
        if (stuck.size() == 1 && std::filesystem::exists(destroyed)) {
            auto now = webProcesses();
            gone = std::find(now.begin(), now.end(), stuck.front()) == now.end();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    host.join();
    ASSERT_EQ(run.status, 0) << run.errors;
    ASSERT_EQ(stuck.size(), 1u);
    EXPECT_TRUE(gone) << "the stuck page's process outlived its view";
    EXPECT_THAT(run.errors, ::testing::Not(HasSubstr("gave up waiting")));
    for (const auto& png : {alone, looping, destroyed}) unlink(png.c_str());
}

// The web engine will not follow a web page's redirect to a local file: the load fails, no
// local content shows, and the view loads the next page.
TEST(FailingPages, ARedirectToAFileAddressEndsInOneFailureAndTheViewGoesOn) {
    const std::string secret = temporaryPath(".html");
    std::ofstream(secret) << "<p>local secret</p>";
    HttpServer server;
    Route redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", "file://" + secret}};
    server.route("/redirect", redirect);
    server.route("/ok", html("<p>ok</p>"));
    const std::string url = server.url("/redirect");
    HostRun run = scenario("new3d v 320 200\nloadUrl v " + word(url) + "\nwait v HandleLoadFailed * 60\n"
                           "loadUrl v " + word(server.url("/ok")) + "\nwait v HandleLoadFinished * 60\n"
                           "executeJavaScript v \"document.body.textContent\" r1\nwait v HandleJavaScriptResult * 30\n");
    unlink(secret.c_str());
    ASSERT_EQ(run.status, 0) << run.errors;
    auto ends = messages(run, "v", kEnds);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_THAT(ends[0], HasSubstr("," + url));
    EXPECT_EQ(ends[1], "HandleLoadFinished\t");
    EXPECT_THAT(messages(run, "v", {"HandleJavaScriptResult"}), ElementsAre("HandleJavaScriptResult\tr1,ok"));
    for (const auto& line : run.lines) EXPECT_THAT(line, ::testing::Not(HasSubstr("local secret")));
}

// A page opens no dialog (none shows in a 3D view, and a dialog would hold the page and the
// engine's next load until answered): alert and print return at once, confirm and prompt are
// declined, and a page that asks to stay when left is left all the same.
TEST(FailingPages, PagesOpenNoDialogsAndTheNextLoadGoesOn) {
    HttpServer server;
    server.route("/next", html("<script>_tavlinBridge.postMessage('next'+location.search)</script>"));
    const struct {
        std::string name, script, told;
    } cases[] = {
        {"alert", "String(alert('hello'))", "undefined"},
        {"confirm", "String(confirm('sure?'))", "false"},
        {"prompt", "String(prompt('name?','default'))", "null"},
        {"print", "String(print())", "undefined"},
        {"beforeunload", "(addEventListener('beforeunload',function(e){e.preventDefault();e.returnValue='stay'}),'armed')",
         "armed"},
    };
    std::string script = "new3d v 320 200\n";
    for (const auto& c : cases) {
        server.route("/" + c.name, html("<script>addEventListener('load',function(){_tavlinBridge.postMessage('" +
                                        c.name + ":'+" + c.script + ")})</script>"));
        script += "loadUrl v " + word(server.url("/" + c.name)) + "\nwait v HandleMessageEmitted " +
                  word(c.name + ":" + c.told) + " 30\n"
                  // as a person would have touched it: a page asks to stay only after that
                  "click v 10 10\n"
                  "loadUrl v " + word(server.url("/next?" + c.name)) + "\nwait v HandleMessageEmitted " +
                  word("next?" + c.name) + " 30\n";
    }
    HostRun run = scenario(script);
    EXPECT_EQ(run.status, 0) << run.errors;
}

// A page that sends messages without end would grow the host without end (the web engine
// queues all it sends): it is ended and reported as a lost process, and the view loads the
// next page. A page that sends many at once, and then stops, loses none.
TEST(FailingPages, APageThatFloodsTheEngineWithMessagesIsEndedAndOneThatSendsManyIsNot) {
#ifdef __SANITIZE_ADDRESS__
    // The bound counts what the host takes, and a sanitized host takes a megabyte message
    // about as slowly as the bound lets a page send on: it may never be reached.
    GTEST_SKIP() << "a sanitized host takes page messages too slowly to reach the bound";
#endif
    HttpServer server;
    // Megabyte messages: the bound is reached within seconds however slowly the host takes
    // them (a sanitized build takes them slowly).
    server.route("/flood", html("<script>var big='x'.repeat(1<<20);"
                                "(function burst(){for(var i=0;i<20;i++)_tavlinBridge.postMessage(big);"
                                "setTimeout(burst,0)})()</script>"));
    server.route("/many", html("<script>for(var i=0;i<5000;i++)_tavlinBridge.postMessage('item'+i);"
                               "_tavlinBridge.postMessage('many:done')</script>"));
    server.route("/next", html("<script>_tavlinBridge.postMessage('next'+location.search)</script>"));
    const std::string flood = server.url("/flood");
    HostRun run = scenario("new3d v 320 200\nnew3d w 320 200\n"
                           "loadUrl w " + word(server.url("/many")) + "\nwait w HandleMessageEmitted \"many:done\" 60\n"
                           "loadUrl v " + word(flood) + "\nwait v HandleLoadFailed * 60\n"
                           "loadUrl v " + word(server.url("/next?v")) + "\nwait v HandleMessageEmitted \"next?v\" 60\n"
                           "loadUrl w " + word(server.url("/next?w")) + "\nwait w HandleMessageEmitted \"next?w\" 60\n");
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_THAT(messages(run, "v", kEnds), Contains("HandleLoadFailed\tUnknown," + flood));
    EXPECT_THAT(run.lines, Contains(HasSubstr("The page's web process ended (it crashed or was killed); the next load "
                                              "starts a new one, url: " + flood)));
    int many = 0;
    for (const auto& m : messages(run, "w", {"HandleMessageEmitted"}))
        if (m.rfind("HandleMessageEmitted\titem", 0) == 0) ++many;
    EXPECT_EQ(many, 5000);
}

// A page that keeps the UI thread busy (same-document navigations without end, each one
// told to the agent, which tells the engine) while it sends: the UI thread takes its
// messages more slowly than they come, and WebKit's queue grew the host by about 130 MB a
// second, to 3.5 GB before the bounds on what is taken were reached. It is ended once its
// messages are found half a second late, before the host grows by a gigabyte. On a loaded
// machine the queue grows more slowly, and the end comes later (up to 80 s seen).
TEST(FailingPages, APageThatKeepsTheEngineBusyWhileItSendsIsEnded) {
    HttpServer server;
    server.route("/hashes", html("<script>var n=0,q='q'.repeat(500);(function go(){"
                                 "for(var i=0;i<500;i++)location.hash='h'+(n++)+q;setTimeout(go,0)})()</script>"));
    server.route("/next", html("<script>_tavlinBridge.postMessage('next')</script>"));
    const std::string hashes = server.url("/hashes");
    // The host's peak resident size (VmHWM), read while it runs.
    std::atomic<bool> ended{false};
    std::atomic<long> peakKb{0};
    std::thread watch([&] {
        while (!ended) {
            for (pid_t pid : descendants("engine-host")) peakKb = std::max(peakKb.load(), statusKb(pid, "VmHWM"));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    HostRun run = scenario("new3d v 320 200\nloadUrl v " + word(hashes) + "\nwait v HandleLoadFailed * 180\n"
                           "loadUrl v " + word(server.url("/next")) + "\nwait v HandleMessageEmitted \"next\" 60\n");
    ended = true;
    watch.join();
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_THAT(messages(run, "v", kEnds), Contains("HandleLoadFailed\tUnknown," + hashes));
#ifndef __SANITIZE_ADDRESS__  // whose own memory dwarfs this
    EXPECT_LT(peakKb.load(), 1024 * 1024) << "KB resident at most in the host";
#endif
}

// A page's process holds a few gigabytes at most (the web engine sets no bound of its own, so
// one page could take all the machine's memory): past it the process is ended, and the engine
// hears of it as of a process lost.
TEST(FailingPages, APageThatTakesMoreMemoryThanAPageMayIsEnded) {
    HttpServer server;
    server.route("/hoard", html("<script>var kept=[];(function go(){var a=new Uint8Array(256<<20);a.fill(1);"
                                "kept.push(a);if(kept.length<20)setTimeout(go,50);"
                                "else _tavlinBridge.postMessage('kept all')})()</script>"));
    server.route("/next", html("<script>_tavlinBridge.postMessage('next')</script>"));
    const std::string hoard = server.url("/hoard");
    HostRun run = scenario("new3d v 320 200\nloadUrl v " + word(hoard) + "\nwait v HandleLoadFailed * 90\n"
                           "executeJavaScript v \"1\" r1\nwait v HandleJavaScriptResult * 30\n"
                           "loadUrl v " + word(server.url("/next")) + "\nwait v HandleMessageEmitted \"next\" 60\n");
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_THAT(messages(run, "v", kEnds), Contains("HandleLoadFailed\tUnknown," + hoard));
    EXPECT_THAT(run.lines, Contains(HasSubstr("it took more memory than a page may")));
    EXPECT_THAT(run.lines, ::testing::Not(Contains(HasSubstr("kept all"))));
}

// Pages' own storage is bounded by origin (and in all, across origins), so a page with frames
// of many origins cannot fill the disk: an origin keeps what a page needs, not the engine's
// default gigabyte.
TEST(PageStorage, AnOriginKeepsAQuarterOfAGigabyteAtMost) {
    struct Case {
        int megabytes;
        const char* answer;
    };
    const Case cases[] = {{64, "stored"}, {300, "refused QuotaExceededError"}};
    HttpServer server;
    server.route("/store", html("<script>var mb=+location.search.slice(1);caches.open('c').then(function(c){"
                                "return c.put('/big',new Response(new Uint8Array(mb<<20)))}).then("
                                "function(){return 'stored'},function(e){return 'refused '+e.name}).then(function(a){"
                                "_tavlinBridge.postMessage(a);_tavlinBridge.postMessage('done')})</script>"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.megabytes);
        HostRun run = scenario("new3d v 320 200\nloadUrl v " + word(server.url("/store?" + std::to_string(c.megabytes))) +
                               "\nwait v HandleMessageEmitted \"done\" 60\n");
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_THAT(messages(run, "v", {"HandleMessageEmitted"}), Contains(std::string("HandleMessageEmitted\t") + c.answer));
    }
}

}  // namespace
}  // namespace e2e
