// PDF documents through the plug-in in the real web engine: local and downloaded
// documents open in the embedded viewer and are drawn into the texture; failed
// downloads are reported; a page's link to a document takes the same road.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host_runner.h"
#include "http_server.h"
#include "pdf_fixtures.h"
#include "web_view_fixture.h"  // decodePng

namespace e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Posts "rendered" through the page bridge once the viewer has drawn its first page.
const std::string kWhenRendered =
    "executeJavaScript v1 \"(function(){var app=PDFViewerApplication;function done(){_tavlinBridge.postMessage('rendered')}"
    "var v=app.pdfViewer&&app.pdfViewer.getPageView(0);if(v&&v.renderingState===3){done()}else{app.eventBus.on('pagerendered',done)}"
    "return 'watching'})()\" r1\n"
    "wait v1 HandleJavaScriptResult * 30\n"
    "wait v1 HandleMessageEmitted \"rendered\" 60\n"
    "frame v1 30\nframe v1 30\nframe v1 30\n";

// The colour at a point of the texture's picture; the middle when x or y is negative.
std::vector<int> colourAt(const std::string& png, int x = -1, int y = -1) {
    std::string bytes = readFile(png);
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgba;
    if (!decodePng(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), &w, &h, &rgba)) return {};
    if (x < 0 || y < 0) {
        x = w / 2;
        y = h / 2;
    }
    if (x >= w || y >= h) return {};
    std::size_t at = (static_cast<std::size_t>(y) * w + x) * 4;
    return {rgba[at], rgba[at + 1], rgba[at + 2]};
}

// What the viewer page said on its console that points at a fault (warnings, errors, the
// library's own "Warning:" lines), and the plug-in's warning and error lines. The library's
// note that it runs its worker on the page's thread is expected here.
std::vector<std::string> complaints(const HostRun& run) {
    std::vector<std::string> found;
    for (const auto& line : run.lines) {
        const bool console = line.find("tavlin.webview.consoleMessageLogged") != std::string::npos;
        const bool bad = console && (line.find("\"level\":\"WARNING\"") != std::string::npos ||
                                     line.find("\"level\":\"ERROR\"") != std::string::npos ||
                                     (line.find("\"message\":\"Warning:") != std::string::npos &&
                                      line.find("Warning: Setting up fake worker.") == std::string::npos));
        if (bad || line.rfind("log\terror\t", 0) == 0 || line.rfind("log\twarning\t", 0) == 0) found.push_back(line);
    }
    return found;
}

Route bluePdfRoute() {
    Route route;
    route.contentType = "application/pdf";
    route.body = colouredPdf("0 0 1");
    return route;
}

// The end of what the host printed, for failures.
std::string lastLines(const HostRun& run) {
    std::string text;
    std::size_t from = run.lines.size() > 40 ? run.lines.size() - 40 : 0;
    for (std::size_t i = from; i < run.lines.size(); ++i) text += run.lines[i] + "\n";
    return text;
}

const std::vector<std::string> kEndMethods = {"HandleUrlChanged", "HandleLoadStarted", "HandleLoadFinished",
                                              "HandleLoadFailed"};

// A wait for the end of a download races the download's own time-out of 60 s.
const std::string kDownloadWait = "150";

}  // namespace

TEST(PdfDocuments, LocalAndDownloadedDocumentsAreShownInTheViewer) {
    HttpServer server;
    server.route("/docs/blue.pdf", bluePdfRoute());

    const std::string file = temporaryPath(" local.pdf");
    std::ofstream(file, std::ios::binary) << colouredPdf("0 0 1");
    std::string fileUrl = "file://" + file;
    fileUrl.replace(fileUrl.find(' '), 1, "%20");

    for (const std::string& url : {fileUrl, server.url("/docs/blue.pdf")}) {
        SCOPED_TRACE(url);
        const std::string png = temporaryPath(".png");
        HostRun run = scenario("new3d v1 400 300\nsetConsoleMessageEventsEnabled v1 1\nloadUrl v1 " + word(url) +
                               "\nwait v1 HandleLoadFinished * " + kDownloadWait + "\n" + kWhenRendered + "snapshot v1 " +
                               png + "\n");
        ASSERT_EQ(run.status, 0) << run.errors << lastLines(run);
        // The engine is told the document's own address, never the viewer's.
        EXPECT_EQ(messages(run, "v1", kEndMethods),
                  (std::vector<std::string>{"HandleUrlChanged\t" + url, "HandleLoadStarted\t", "HandleLoadFinished\t"}));
        auto colour = colourAt(png);
        ASSERT_EQ(colour.size(), 3u);
        EXPECT_LT(colour[0], 40);
        EXPECT_LT(colour[1], 40);
        EXPECT_GT(colour[2], 215) << "the page is drawn into the texture";
        EXPECT_EQ(complaints(run), std::vector<std::string>{});
        unlink(png.c_str());
    }
    unlink(file.c_str());
}

TEST(PdfDocuments, FailedDownloadIsReportedAsNotFound) {
    HttpServer server;
    Route missing;
    missing.status = 404;
    missing.body = "gone";
    server.route("/gone.pdf", missing);
    const std::string url = server.url("/gone.pdf");
    HostRun run = scenario("new3d v1 200 100\nloadUrl v1 " + word(url) + "\nwait v1 HandleLoadFailed * " + kDownloadWait +
                           "\n");
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(messages(run, "v1", kEndMethods), std::vector<std::string>{"HandleLoadFailed\tNotFound," + url});
    EXPECT_THAT(run.lines, Contains(HasSubstr("The download of the PDF from " + url + " failed with status code: 404")));
    EXPECT_THAT(run.lines, Contains(HasSubstr("PDF file not found: " + url)));
}

// A response that announces more than the largest document downloaded is stopped at once,
// whatever it sends; nothing stays in the temporary folder.
TEST(PdfDocuments, ADocumentAnnouncedLargerThanTheLimitIsNotDownloaded) {
    HttpServer server;
    Route huge;
    huge.contentType = "application/pdf";
    huge.body = "%PDF-1.4\n";
    huge.announcedLength = std::uint64_t(600) << 20;
    server.route("/huge.pdf", huge);
    const std::string url = server.url("/huge.pdf");
    const std::string home = temporaryPath(".home");
    HostRun run = scenario("new3d v1 200 100\nloadUrl v1 " + word(url) + "\nwait v1 HandleLoadFailed * " +
                               kDownloadWait + "\n",
                           home);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(messages(run, "v1", kEndMethods), std::vector<std::string>{"HandleLoadFailed\tNotFound," + url});
    EXPECT_THAT(run.lines, Contains(HasSubstr("The download of the PDF from " + url +
                                              " was stopped: the document is larger than 256 MB, the largest that "
                                              "is downloaded")));
    std::error_code none;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(home + "/cache/engine-host/TempState", none))
        left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{});
    std::filesystem::remove_all(home, none);
}

TEST(PdfDocuments, PageNavigationToADocumentOpensItInTheViewer) {
    HttpServer server;
    server.route("/linked.pdf", bluePdfRoute());
    Route page;
    page.body = "<!doctype html><title>links</title><p>links</p>";
    server.route("/page", page);
    const std::string url = server.url("/linked.pdf");

    HostRun run = scenario("new3d v1 400 300\nloadUrl v1 " + word(server.url("/page")) +
                           "\nwait v1 HandleLoadFinished * 60\n"
                           "executeJavaScript v1 " + word("location.href = '" + url + "'") + " \"\"" +
                           "\nwait v1 HandleUrlChanged " + word(url) + " " + kDownloadWait +
                           "\nwait v1 HandleLoadFinished * " + kDownloadWait + "\n" + kWhenRendered);
    ASSERT_EQ(run.status, 0) << run.errors;
    auto sequence = messages(run, "v1", kEndMethods);
    ASSERT_GE(sequence.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(sequence.end() - 3, sequence.end()),
              (std::vector<std::string>{"HandleUrlChanged\t" + url, "HandleLoadStarted\t", "HandleLoadFinished\t"}));
}

TEST(PdfViewer, CidFontDrawsThroughItsCharacterMaps) {
    const std::string file = temporaryPath(".pdf");
    std::ofstream(file, std::ios::binary) << hanjaPdf();
    const std::string png = temporaryPath(".png");
    // The page's canvas in the view, and the options that keep document content from running script.
    const std::string probe =
        "(function(){var r=document.querySelector('#viewer .page canvas').getBoundingClientRect();"
        "var o=PDFViewerApplicationOptions;"
        "return [r.left,r.top,r.width,r.height,o.get('isEvalSupported'),o.get('enableScripting')].join(' ')})()";
    HostRun run = scenario("new3d v1 440 280\nsetConsoleMessageEventsEnabled v1 1\nloadUrl v1 " + word("file://" + file) +
                           "\nwait v1 HandleLoadFinished * 120\n" + kWhenRendered + "executeJavaScript v1 " + word(probe) +
                           " r2\nwait v1 HandleJavaScriptResult * 30\nsnapshot v1 " + png + "\n");
    unlink(file.c_str());
    ASSERT_EQ(run.status, 0) << run.errors << lastLines(run);

    std::string probed;
    for (const auto& m : messages(run, "v1", {"HandleJavaScriptResult"}))
        if (m.rfind("HandleJavaScriptResult\tr2,", 0) == 0) probed = m.substr(std::string("HandleJavaScriptResult\tr2,").size());
    double left = 0, top = 0, width = 0, height = 0;
    char isEval[8] = {}, scripting[8] = {};
    ASSERT_EQ(std::sscanf(probed.c_str(), "%lf %lf %lf %lf %7s %7s", &left, &top, &width, &height, isEval, scripting), 6)
        << probed;
    EXPECT_STREQ(isEval, "false");
    EXPECT_STREQ(scripting, "false");
    ASSERT_GT(width, 100);

    // A point of the page (points, origin bottom left) in the texture.
    const double scale = width / 220;
    auto at = [&](double x, double y) {
        return colourAt(png, static_cast<int>(left + x * scale), static_cast<int>(top + (140 - y) * scale));
    };
    struct Point {
        double x, y;
        bool ink;
        const char* what;
    } points[] = {
        {60, 60, true, "the square of U+6F22"},
        {40, 90, true, "the square of U+6F22, upper left"},
        {135, 60, true, "the bar of U+5B57"},
        {170, 60, false, "right of the bar: the square would be here if the codes had swapped"},
        {60, 120, false, "above the glyphs"},
    };
    for (const auto& p : points) {
        auto colour = at(p.x, p.y);
        ASSERT_EQ(colour.size(), 3u) << p.what;
        if (p.ink)
            EXPECT_LT(colour[0] + colour[1] + colour[2], 150) << p.what;
        else
            EXPECT_GT(colour[0] + colour[1] + colour[2], 600) << p.what;
    }
    EXPECT_EQ(complaints(run), std::vector<std::string>{});
    unlink(png.c_str());
}

TEST(PdfViewer, PasswordDialogReadsItsLabel) {
    const std::string file = temporaryPath(".pdf");
    std::ofstream(file, std::ios::binary) << lockedPdf();
    // Posts the dialog's label once the viewer has opened it.
    const std::string watcher =
        "(function(){var t=setInterval(function(){var d=document.getElementById('passwordDialog');"
        "if(d&&d.open){clearInterval(t);_tavlinBridge.postMessage('label:'+document.getElementById('passwordText').textContent)}"
        "},20);return 'watching'})()";
    HostRun run = scenario("new3d v1 600 400\nsetConsoleMessageEventsEnabled v1 1\nloadUrl v1 " + word("file://" + file) +
                           "\nwait v1 HandleLoadFinished * 120\nexecuteJavaScript v1 " + word(watcher) +
                           " r1\nwait v1 HandleJavaScriptResult * 30\n"
                           "wait v1 HandleMessageEmitted \"label:Enter the password to open this PDF file:\" 60\n");
    unlink(file.c_str());
    ASSERT_EQ(run.status, 0) << run.errors << lastLines(run);
    EXPECT_EQ(complaints(run), std::vector<std::string>{});
}

// A document encrypted with AES-256 and a user password: a wrong password, given with Enter
// or with OK, is asked for again, and the right one opens the document.
TEST(PdfViewer, AWrongPasswordIsAskedForAgainUntilTheRightOneOpensTheDocument) {
    const std::string png = temporaryPath(".png");
    // Tells each change: the prompt asking (with its label), its dialog closing (told before
    // the dialog's own listeners hear of it), the viewer failing to open the document, a page drawn.
    const std::string watcher =
        "(function(){var app=PDFViewerApplication,d=document.getElementById('passwordDialog'),"
        "l=document.getElementById('passwordText'),last='';"
        "function post(s){if(s!==last){last=s;_tavlinBridge.postMessage(s)}}"
        "function asking(){if(d.open)post('asked:'+l.textContent)}"
        "new MutationObserver(asking).observe(l,{childList:true,characterData:true,subtree:true});"
        "document.addEventListener('close',function(e){if(e.target===d)post('closed')},true);"
        "app.eventBus.on('documenterror',function(){post('failed')});"
        "app.eventBus.on('pagerendered',function(){post('drawn')});"
        "asking();return 'watching'})()";
    auto type = [](const std::string& text) {
        std::string lines;
        for (char c : text) lines += "sendKey v1 " + word(std::string(1, c)) + "\n";
        return lines;
    };
    const std::string asked = "\nwait v1 HandleMessageEmitted " + word("asked:Enter the password to open this PDF file:") + " 30\n";
    const std::string askedAgain = "wait v1 HandleMessageEmitted " + word("asked:Invalid password. Please try again.") + " 30\n";
    HostRun run = scenario(
        "new3d v1 400 300\nsetConsoleMessageEventsEnabled v1 1\nsetFocusedInputFieldEventsEnabled v1 1\n"
        "loadUrl v1 " + word("file://" LOCKED_PDF_PATH) + "\n"
        // The prompt has the keyboard.
        "wait v1 HandleMessageEmitted " + word(R"({"type":"tavlin.webview.focusedInputFieldChanged","value":"TEXT"})") +
        " 120\nexecuteJavaScript v1 " + word(watcher) + " r1" + asked +
        type("nope") + "sendKey v1 Enter\n" + askedAgain +
        type("nope") + "executeJavaScript v1 \"document.getElementById('passwordSubmit').click()\" \"\"\n" + askedAgain +
        type(LOCKED_PDF_PASSWORD) + "sendKey v1 Enter\n"
        "wait v1 HandleMessageEmitted drawn 60\nframe v1 30\nsnapshot v1 " + png + "\n");
    ASSERT_EQ(run.status, 0) << run.errors << lastLines(run);
    std::vector<std::string> told;
    for (const auto& m : messages(run, "v1", {"HandleMessageEmitted"}))
        if (m.find("tavlin.webview.") == std::string::npos) told.push_back(m.substr(m.find('\t') + 1));
    // The last dialog's close event and the first page drawn race each other.
    if (told.size() >= 2) std::sort(told.end() - 2, told.end());
    EXPECT_EQ(told, (std::vector<std::string>{"asked:Enter the password to open this PDF file:", "closed",
                                              "asked:Invalid password. Please try again.", "closed",
                                              "asked:Invalid password. Please try again.", "closed", "drawn"}));
    EXPECT_EQ(colourAt(png), (std::vector<int>{0, 0, 255})) << "the document's page fills the middle";
    EXPECT_EQ(complaints(run), std::vector<std::string>{});
    unlink(png.c_str());
}

// The main job writes its picture once the viewer has drawn the document's page, not when
// the viewer's own page has loaded.
TEST(PdfDocuments, TheMainJobPicturesTheDrawnDocument) {
    const std::string file = temporaryPath(".pdf"), png = temporaryPath(".png");
    std::ofstream(file, std::ios::binary) << colouredPdf("0 0 1");
    HostRun run = host("--timeout 120 --size 400x300 --out " + png + " " + file);
    unlink(file.c_str());
    ASSERT_EQ(run.status, 0) << run.errors << lastLines(run);
    EXPECT_THAT(run.errors, HasSubstr("engine-host: drawing the document"));
    auto colour = colourAt(png);
    ASSERT_EQ(colour.size(), 3u);
    EXPECT_EQ(colour, (std::vector<int>{0, 0, 255})) << "the document's page fills the middle";
    unlink(png.c_str());

    // A missing document fails the run as a document the server does not have.
    HostRun missing = host("--size 400x300 --out " + png + " " + word("file://" + file));
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.errors, HasSubstr("the page failed to load: NotFound,file://" + file));

    // A document that needs a password fails the run as soon as the viewer asks, saying so.
    HostRun locked = host("--size 400x300 --out " + png + " " LOCKED_PDF_PATH);
    EXPECT_EQ(locked.status, 1);
    EXPECT_THAT(locked.errors, HasSubstr("engine-host: the document needs a password"));
    EXPECT_THAT(locked.errors, Not(HasSubstr("time-out")));
    EXPECT_NE(access(png.c_str(), F_OK), 0) << "no picture of the prompt";
}

// The viewer remembers where each document was left, in the website data that runs share,
// and the application opens it there again. The main job's picture shows the document from
// its own first view whatever an earlier run left.
TEST(PdfDocuments, TheMainJobShowsADocumentFromItsStartWhereverAnEarlierRunLeftIt) {
    const std::string file = temporaryPath(".pdf"), png = temporaryPath(".png"), home = temporaryPath(".home");
    std::ofstream(file, std::ios::binary) << colouredPagesPdf({"1 0 0", "0 1 0", "0 0 1", "0 1 0", "0 1 0"});
    // Once the viewer has placed the document: moves to the blue third page and tells when
    // the viewer has remembered it.
    const std::string toThirdPage =
        "(function(){var a=PDFViewerApplication,t=setInterval(function(){if(!a.isInitialViewSet||!a.pdfDocument)return;"
        "if(a.page!==3)a.page=3;var h=localStorage.getItem('pdfjs.history')||'';"
        "if(h.indexOf('\"page\":3')>=0){clearInterval(t);_tavlinBridge.postMessage('remembered')}},50);return 'moving'})()";
    HostRun moved = scenario("new3d v1 400 300\nloadUrl v1 " + word("file://" + file) +
                                 "\nwait v1 HandleLoadFinished * 60\nexecuteJavaScript v1 " + word(toThirdPage) +
                                 " r1\nwait v1 HandleMessageEmitted remembered 60\n",
                             home);
    ASSERT_EQ(moved.status, 0) << moved.errors << lastLines(moved);

    HostRun job = host("--timeout 120 --size 400x300 --out " + png + " " + file, home);
    ASSERT_EQ(job.status, 0) << job.errors << lastLines(job);
    EXPECT_EQ(colourAt(png), (std::vector<int>{255, 0, 0})) << "the first page fills the middle, not the third";
    unlink(file.c_str());
    unlink(png.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}

// Each run's first download starts while its web engine starts up. Many runs at once once
// left about one in seventeen stuck for good; every run ends with its document loaded.
TEST(PdfDocuments, ManyRunsAtOnceEachLoadTheirDocument) {
    HttpServer server;
    server.route("/docs/blue.pdf", bluePdfRoute());
    const std::string url = server.url("/docs/blue.pdf");
    std::vector<HostRun> runs(8);
    std::vector<std::thread> threads;
    for (auto& run : runs) {
        threads.emplace_back([&run, &url] {
            run = scenario("new3d v1 200 100\nloadUrl v1 " + word(url) + "\nwait v1 HandleLoadFinished * " + kDownloadWait +
                           "\n");
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].status, 0) << "run " << i << ": " << runs[i].errors;
}

}  // namespace e2e
