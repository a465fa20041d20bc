/*
 * Tests the PDF road. A local or downloaded PDF is shown by navigating the control to a viewer
 * page served from the local stream, whose "pdf" query parameter carries the document's own stream
 * URI. Each test gets a fresh folder under /tmp, registered as the app's temporary folder before
 * the view is made. Downloads are answered by a replaceable handler, and the folder is deleted on
 * tear-down. The tests check reports and log lines for local, downloaded, missing, failing,
 * oversized and cancelled loads, and how leftovers and old documents leave the temporary folder.
 */
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include "TavlinWebViewRuntimeComponent/JavaScriptBridge.h"
#include "core/UwpWebView.h"
#include "local/FileUriToStreamResolver.h"
#include "platform/activation.h"
#include "platform/foundation/uri.h"
#include "platform/storage/streams.h"
#include "platform/testing/downloads.h"
#include "plugin/plugin_fixture.h"
#include "support/files.h"

using namespace websurface;
using namespace websurface::testing;
using platform::testing::DownloadAnswer;
using platform::testing::runOnUi;
using Windows::Foundation::Uri;
using testsupport::readFile;

namespace {

// Gives the reference digest as glib's lowercase hex MD5 of the exact bytes, copied before the
// glib buffer is freed; downloaded documents are expected under this name plus ".pdf".
std::string md5Of(const std::string& text) {
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_MD5, text.c_str(), static_cast<gssize>(text.size()));
    std::string result = digest;
    g_free(digest);
    return result;
}

// Parses the URI with the platform Uri type and returns the first value of the named query
// parameter, as the platform's query parser decodes it, in UTF-8.
std::string queryValue(const std::string& uri, const char16_t* name) {
    Uri parsed(platform::hstring(platform::toUtf16(uri)));
    return platform::toUtf8(parsed.QueryParsed()->GetFirstValueByName(platform::hstring(name)).view());
}

class PdfTest : public NativeViewTest {
protected:
    PdfTest() : NativeViewTest("pdf") {}
    // Registrations and the registered temporary folder come before NativeViewTest::SetUp, so the
    // files planted by beforeTheFirstView already exist when the view is made.
    void SetUp() override {
        ASSERT_TRUE(platform::activation::loadRegistrations(WEBSURFACE_CLASS_TABLE));
        // g_mkdtemp fills in the X's in place, so the pattern must be a writable array; root keeps
        // the created path.
        char pattern[] = "/tmp/pdf-road-XXXXXX";
        root = g_mkdtemp(pattern);
        platform::testing::setTemporaryFolder(root + "/TempState");
        g_mkdir_with_parents((root + "/TempState").c_str(), 0700);
        beforeTheFirstView();
        NativeViewTest::SetUp();
    }
    // What an earlier run left in the temporary folder.
    virtual void beforeTheFirstView() {}
    // The view goes first, then the download handler, the size limit (0 meaning the product's own)
    // and the folder are reset, and the folder is removed; a failing rm fails the test.
    void TearDown() override {
        NativeViewTest::TearDown();
        platform::testing::setDownloadHandler({});
        websurface::testing::setPdfDownloadLimit(0);
        platform::testing::setTemporaryFolder("");
        std::string command = "rm -rf '" + root + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // Every download answers with this.
    void answerDownloads(DownloadAnswer answer) {
        platform::testing::setDownloadHandler([answer](const std::string&) { return answer; });
    }
    // The URI of the viewer navigation, once the control got it.
    std::string viewerNavigation() {
        // Polls the recorded calls until one is NavigateToLocalStreamUri and returns its first
        // argument, the last one if several; empty if waitUntil gives up.
        std::string uri;
        waitUntil([&] {
            for (auto& call : control->calls())
                if (call.method == "NavigateToLocalStreamUri") uri = call.args.at(0);
            return !uri.empty();
        });
        return uri;
    }
    std::vector<std::string> messages() {
        std::vector<std::string> r;
        // Joins method and payload with one space, or gives the method alone for an empty payload,
        // e.g. "HandleLoadFailed NotFound,<url>".
        for (auto& m : log.messages()) r.push_back(m.method + (m.payload.empty() ? "" : " " + m.payload));
        return r;
    }
    std::vector<std::string> temporaryFiles() {
        std::vector<std::string> entries;
        if (GDir* dir = g_dir_open((root + "/TempState").c_str(), 0, nullptr)) {
            while (const char* name = g_dir_read_name(dir)) entries.emplace_back(name);
            g_dir_close(dir);
        }
        return entries;
    }
    // Whether a download wrote `size` bytes into its partial file and let go of it.
    bool partialWrittenWhole(std::size_t size) {
        for (const auto& name : temporaryFiles()) {
            if (!g_str_has_suffix(name.c_str(), ".part")) continue;
            int fd = ::open((root + "/TempState/" + name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat st {};
            // A .part file counts only if it has exactly `size` bytes and a non-blocking exclusive
            // flock succeeds, which fails while the downloader still holds its lock; closing the
            // descriptor drops the probe's own lock.
            bool whole = fstat(fd, &st) == 0 && std::size_t(st.st_size) == size && flock(fd, LOCK_EX | LOCK_NB) == 0;
            ::close(fd);
            if (whole) return true;
        }
        return false;
    }
    std::string requestText(const std::string& uri) {
        // Asks the control's stream resolver for the URI and reads the whole stream as text;
        // "(none)" when no stream comes back.
        auto stream = control->requestLocalStream(uri).get();
        if (!stream) return "(none)";
        auto bytes = Windows::Storage::Streams::DataReader::readAllAsync(stream).get();
        return {bytes.begin(), bytes.end()};
    }
    std::string root;
};

}  // namespace

TEST_F(PdfTest, LocalDocumentOpensInTheViewerAndIsReportedUnderItsFileUrl) {
    g_mkdir_with_parents((root + "/docs").c_str(), 0700);
    std::ofstream(root + "/docs/My File.pdf") << "%PDF-1.4 local";
    // Drive-letter form plus the real path, with the blank escaped; the loader must unescape it to
    // find "My File.pdf".
    std::string url = "file:///C:" + root + "/docs/My%20File.pdf";
    WebView_loadUrl(view, url.c_str());

    std::string viewer = viewerNavigation();
    ASSERT_FALSE(viewer.empty());
    EXPECT_NE(viewer.find("/pdf?pdf=ms-local-stream%3A%2F%2F"), std::string::npos) << viewer;
    std::string document = queryValue(viewer, u"pdf");
    EXPECT_NE(document.find("/file/C%3A%2Ftmp%2Fpdf-road-"), std::string::npos) << "the path is encoded once here";
    EXPECT_EQ(requestText(document), "%PDF-1.4 local");
    // The viewer page served is exactly the one buildPdfViewerPage builds from the document URI.
    EXPECT_EQ(requestText(viewer), buildPdfViewerPage(document));

    // The viewer's own navigation is not cancelled, and the URL change is reported under the
    // original file URL, not the viewer's stream URI.
    auto starting = runOnUi([&] { return control->raiseNavigationStarting(viewer); });
    EXPECT_FALSE(starting->Cancel()) << "the viewer's own navigation passes";
    EXPECT_EQ(messages(), (std::vector<std::string>{"HandleUrlChanged " + url, "HandleLoadStarted"}));
    EXPECT_TRUE(log.lines().empty());
}

// A local document that is not there fails as a download the server does not have would,
// and no viewer opens.
TEST_F(PdfTest, MissingLocalDocumentIsReportedAsNotFound) {
    g_mkdir_with_parents((root + "/docs/folder.pdf").c_str(), 0700);
    // Both a missing file and a directory named like a PDF fail as not found, and neither reaches
    // the control.
    for (std::string url : {"file:///C:" + root + "/docs/missing.pdf", "file://" + root + "/docs/folder.pdf"}) {
        SCOPED_TRACE(url);
        log.clear();
        WebView_loadUrl(view, url.c_str());
        ASSERT_TRUE(waitUntil([&] { return !log.messages().empty(); }));
        drain();
        EXPECT_EQ(messages(), std::vector<std::string>{"HandleLoadFailed NotFound," + url});
        EXPECT_EQ(log.texts('e'), std::vector<std::string>{"PDF file not found: " + url});
    }
    EXPECT_TRUE(control->calls().empty());
}

TEST_F(PdfTest, UnsupportedSchemesFailWithoutNavigating) {
    // The scheme check is case-sensitive: ftp, upper-case "FILE" and "HTTP", and a bare ".pdf" all
    // fail as unsupported without a navigation.
    for (std::string url : {"ftp://docs.test/a.pdf", "FILE:///C:/docs/a.pdf", "HTTP://docs.test/a.pdf", ".pdf"}) {
        SCOPED_TRACE(url);
        log.clear();
        WebView_loadUrl(view, url.c_str());
        drain();
        EXPECT_EQ(log.texts('e'), std::vector<std::string>{"Cannot load PDF URL with unsupported scheme: " + url});
        EXPECT_EQ(messages(), std::vector<std::string>{"HandleLoadFailed UnsupportedUriScheme," + url});
    }
    EXPECT_TRUE(control->calls().empty());
}

TEST_F(PdfTest, DownloadedDocumentIsNamedByItsDigestAndReportedUnderItsAddressOnce) {
    const std::string url = "https://docs.test/report.pdf";
    // The file name depends only on the address, so each download of it overwrites the same file;
    // the longer first body shows the second replaces it whole, leaving no tail.
    const std::string file = root + "/TempState/" + md5Of(url) + ".pdf";
    for (std::string body : {"%PDF-1.4 first, longer", "%PDF-1.4 second"}) {
        answerDownloads({200, body, S_OK, {}});
        control->clearCalls();
        WebView_loadUrl(view, url.c_str());
        std::string viewer = viewerNavigation();
        ASSERT_FALSE(viewer.empty());
        EXPECT_EQ(readFile(file), body) << "every download of an address replaces its file";
        EXPECT_EQ(requestText(queryValue(viewer, u"pdf")), body);
    }
    EXPECT_EQ(temporaryFiles(), std::vector<std::string>{md5Of(url) + ".pdf"});

    std::string viewer = viewerNavigation();
    log.clear();
    // The same viewer URI is raised twice: the first is reported under the web address, the second
    // under the stored file's URL, two messages each, four in all.
    runOnUi([&] {
        control->raiseNavigationStarting(viewer);
        control->raiseNavigationStarting(viewer);
    });
    auto changes = log.messages();
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[0].payload, url) << "the first viewer navigation is reported under the web address";
    EXPECT_EQ(changes[2].payload.rfind("file:///C:", 0), 0u) << changes[2].payload;
    EXPECT_TRUE(g_str_has_suffix(changes[2].payload.c_str(), (md5Of(url) + ".pdf").c_str())) << changes[2].payload;
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PdfTest, DownloadStatusesAndFailures) {
    const std::string url = "http://docs.test/a.pdf";
    struct Case {
        std::string name;
        std::function<DownloadAnswer(const std::string&)> handler;
        bool shown;
        std::vector<std::string> warnings, errors;
    } cases[] = {
        {"304", [](auto&) { return DownloadAnswer{304, "", S_OK, {}}; }, false, {},
         {"The download of the PDF from " + url + " failed with status code: 304", "PDF file not found: " + url}},
        {"404", [](auto&) { return DownloadAnswer{404, "gone", S_OK, {}}; }, false, {},
         {"The download of the PDF from " + url + " failed with status code: 404", "PDF file not found: " + url}},
        {"203", [](auto&) { return DownloadAnswer{203, "%PDF", S_OK, {}}; }, true, {},
         {"The download of the PDF from " + url + " finished with status code: 203"}},
        {"platform error", [](auto&) { return DownloadAnswer{0, "", hr(0x80072EFD), "cannot connect"}; }, false,
         {"An error occurred while trying to download the PDF from " + url + ". Error message: cannot connect"},
         {"PDF file not found: " + url}},
        {"other error", [](auto&) -> DownloadAnswer { throw std::runtime_error("boom"); }, false, {},
         {"An unexpected error occurred while trying to download the PDF from " + url, "PDF file not found: " + url}},
    };
    // Statuses 304 and 404 fail as not found, and 203 is shown with an error line only. A failing
    // platform result logs a warning with its message, and a thrown exception logs a generic
    // error; each failure also ends as not found.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        control->clearCalls();
        platform::testing::setDownloadHandler(c.handler);
        // The folder is removed before each case so the file check sees only that case; the shown
        // case still expects its document, so the download must create the folder again.
        std::string command = "rm -rf '" + root + "/TempState'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        WebView_loadUrl(view, url.c_str());
        // Waits for a log line plus either the viewer navigation or the failure message, whichever
        // the case expects; drain then runs anything still queued.
        ASSERT_TRUE(waitUntil([&] { return !log.lines().empty() && (c.shown ? !control->calls().empty() : !log.messages().empty()); }));
        drain();
        EXPECT_EQ(log.texts('w'), c.warnings);
        EXPECT_EQ(log.texts('e'), c.errors);
        // A failed download leaves no file behind, under any name.
        EXPECT_EQ(temporaryFiles(), c.shown ? std::vector<std::string>{md5Of(url) + ".pdf"} : std::vector<std::string>{});
        if (c.shown) {
            EXPECT_TRUE(log.messages().empty());
            EXPECT_EQ(control->calls().at(0).method, "NavigateToLocalStreamUri");
        } else {
            EXPECT_EQ(messages(), std::vector<std::string>{"HandleLoadFailed NotFound," + url});
            EXPECT_TRUE(control->calls().empty());
        }
    }
}

TEST_F(PdfTest, NavigationToADocumentIsCancelledAndTakesThePdfRoad) {
    answerDownloads({200, "%PDF", S_OK, {}});
    struct Case {
        std::string url;
        bool cancelled;
    } cases[] = {
        {"https://docs.test/linked.pdf", true},
        {"https://docs.test/linked.pdf?download=1", false},
        {"https://docs.test/linked.PDF", false},
        {"ms-local-stream://app_54/file/C%3A%2Fdocs%2Fa.pdf", false},
    };
    // Only an exact lowercase ".pdf" ending is cancelled. With a query, an upper-case extension or
    // a local-stream URI, the navigation goes on: the bridge object is added and two messages are
    // sent.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        log.clear();
        control->clearCalls();
        auto starting = runOnUi([&] { return control->raiseNavigationStarting(c.url); });
        EXPECT_EQ(starting->Cancel(), c.cancelled);
        if (c.cancelled) {
            // The road goes on by itself on other threads: look once it has reached the viewer.
            EXPECT_FALSE(viewerNavigation().empty()) << "the document goes to the viewer";
            auto calls = control->calls();
            ASSERT_EQ(calls.size(), 1u) << "no bridge for a cancelled navigation";
            EXPECT_EQ(calls[0].method, "NavigateToLocalStreamUri");
            EXPECT_TRUE(log.messages().empty());
        } else {
            EXPECT_EQ(control->callTexts().at(0), "AddWebAllowedObject _tavlinBridge");
            EXPECT_EQ(log.messages().size(), 2u);
        }
    }
}

TEST_F(PdfTest, LoadStillRunningAtDestroyEndsWithoutTouchingTheView) {
    for (int status : {200, 404}) {
        SCOPED_TRACE(status);
        std::mutex m;
        std::condition_variable cv;
        bool release = false, asked = false;
        // The handler blocks inside the download until released, so the view can be destroyed
        // while a load waits; asked tells the test the download has started.
        platform::testing::setDownloadHandler([&](const std::string&) {
            std::unique_lock lock(m);
            asked = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
            return DownloadAnswer{static_cast<std::uint32_t>(status), "%PDF", S_OK, {}};
        });
        // The first round destroys the fixture's view, so the second round makes its own and takes
        // its new control.
        if (!view) {
            view = WebView_newInNative2DMode(viewId.c_str(), 0, 0, 100, 100);
            control = lastControl();
        }
        WebView_loadUrl(view, "https://docs.test/slow.pdf");
        {
            std::unique_lock lock(m);
            ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return asked; }));
        }
        WebView_destroy(view);
        view = nullptr;
        // The download is released only after the control has been let go and the records cleared,
        // so any later call or message would come from the ended load.
        ASSERT_TRUE(waitUntil([&] { return control->released(); }));
        control->clearCalls();
        log.clear();
        {
            std::lock_guard lock(m);
            release = true;
        }
        cv.notify_all();
        // The download ends on its own thread; give its continuation time to run.
        ASSERT_TRUE(waitUntil([&] { return status == 200 || !log.lines().empty(); }));
        // A 200 ends with no log line to wait for, so about 200 ms of drains give any queued
        // continuation the chance to show itself.
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            drain();
        }
        EXPECT_TRUE(log.messages().empty());
        EXPECT_TRUE(control->calls().empty());
        platform::testing::setDownloadHandler({});
    }
}

TEST_F(PdfTest, DocumentsLargerThanTheLimitStopWithAClearErrorAndLeaveNothing) {
    const std::string url = "https://docs.test/huge.pdf";
    const std::string stopped = "The download of the PDF from " + url + " was stopped: the document is larger than ";
    struct Case {
        std::string name;
        std::uint64_t limit;  // 0: the product's own
        DownloadAnswer answer;
        std::string error;
    } cases[] = {
        // Announced by the response: stopped before its body comes.
        {"announced", 0, {200, "%PDF-1.4", S_OK, {}, std::uint64_t(600) << 20}, stopped + "256 MB, the largest that is downloaded"},
        // Not announced: stopped once more has come.
        {"received", std::uint64_t(1) << 20, {200, std::string(3 << 20, 'x'), S_OK, {}, 0},
         stopped + "1 MB, the largest that is downloaded"},
    };
    // Late: the transfer has ended before the road attaches its progress handler, so the
    // handler sees no report and the size is learnt from the finished transfer alone.
    for (bool late : {false, true}) for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (late ? ", late" : ""));
        // The announced case uses the product's limit, 256 MB, against a 600 MB announced size;
        // the received case sets 1 MB and sends a 3 MB body without announcing it.
        websurface::testing::setPdfDownloadLimit(c.limit);
        answerDownloads(c.answer);
        log.clear();
        control->clearCalls();
        if (late) {
            // Holding StartAsync once lets the transfer write its partial file fully before the
            // road continues; the load runs on its own thread because it may block on the held
            // call.
            platform::testing::holdCalls("DownloadOperation.StartAsync", 1);
            // The road may run up to the held call on the calling thread itself.
            std::thread loading([&] { WebView_loadUrl(view, url.c_str()); });
            // The held start is released only once the partial file is complete and unlocked, so
            // the late case is truly late; joining before asserting keeps the thread from
            // outliving the test.
            bool written = waitUntil([&] { return partialWrittenWhole(c.answer.body.size()); });
            platform::testing::releaseHeldCalls("DownloadOperation.StartAsync");
            loading.join();
            ASSERT_TRUE(written);
        } else {
            WebView_loadUrl(view, url.c_str());
        }
        ASSERT_TRUE(waitUntil([&] { return !log.messages().empty(); }));
        drain();
        EXPECT_EQ(log.texts('e'), (std::vector<std::string>{c.error, "PDF file not found: " + url}));
        EXPECT_EQ(messages(), std::vector<std::string>{"HandleLoadFailed NotFound," + url});
        EXPECT_TRUE(control->calls().empty());
        // The partial file may go after the failure is reported, so this polls; on failure it
        // prints the first name left.
        EXPECT_TRUE(waitUntil([&] { return temporaryFiles().empty(); })) << temporaryFiles().front();
    }
}

// What downloads of an earlier run left goes at the start, and the documents kept stay
// within the folder's budget (1 GB), the oldest going first; nothing else in the folder goes.
class PdfCleaningTest : public PdfTest {
protected:
    // A document of that size (sparse: no disk taken), changed `hours` ago.
    void plantDocument(const std::string& name, std::uint64_t megabytes, int hours) {
        // An empty file grown by truncate takes no disk; 300 MB becomes 300 << 20 = 314572800
        // bytes, and both access and change times are set `hours` back.
        const std::string path = root + "/TempState/" + name;
        ASSERT_EQ(g_file_set_contents(path.c_str(), "", 0, nullptr), TRUE);
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(megabytes << 20)), 0);
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - hours * 3600;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // Thirty-two copies of the digit plus ".pdf", shaped like the digest names of downloaded
    // documents.
    std::string document(char digit) { return std::string(32, digit) + ".pdf"; }
    void beforeTheFirstView() override {
        // The expectation keeps notes.txt, x.part, engine-cache.bin and the ".partial" file, and
        // removes the all-zero and " (2)" ".part" files and the .goutputstream file.
        for (const char* name : {"00000000000000000000000000000000.pdf.part",
                                 "0123456789abcdef0123456789ABCDEF.pdf (2).part", ".goutputstream-K2X9QZ", "notes.txt",
                                 "x.part", "engine-cache.bin", "11111111111111111111111111111111.pdf.partial"})
            ASSERT_EQ(g_file_set_contents((root + "/TempState/" + name).c_str(), "left", 4, nullptr), TRUE);
        // A download of another run still writing.
        const std::string writing = root + "/TempState/22222222222222222222222222222222.pdf.part";
        ASSERT_EQ(g_file_set_contents(writing.c_str(), "half", 4, nullptr), TRUE);
        writer = ::open(writing.c_str(), O_WRONLY | O_CLOEXEC);
        // The held exclusive lock marks this partial as still being written, so the cleaning must
        // leave it.
        ASSERT_EQ(flock(writer, LOCK_EX), 0);
        // Five 300 MB documents aged 5 down to 1 hours make 1500 MB, over the 1024 MB budget;
        // dropping digits 5 and 4 leaves 900 MB, so 1, 2 and 3 stay.
        for (char digit : {'5', '4', '3', '2', '1'}) plantDocument(document(digit), 300, digit - '0');
    }
    void TearDown() override {
        if (writer >= 0) ::close(writer);
        PdfTest::TearDown();
    }
    int writer = -1;
};

TEST_F(PdfCleaningTest, LeftoversGoAtTheStartAndKeptDocumentsStayWithinTheirBudget) {
    // Waits for the asynchronous cleaning to finish before the folder is listed.
    UwpWebView::cleanTemporaryFolderAtStart().get();
    auto expected = std::vector<std::string>{"notes.txt", "x.part", "engine-cache.bin",
                                             "11111111111111111111111111111111.pdf.partial",
                                             "22222222222222222222222222222222.pdf.part", document('1'),
                                             document('2'), document('3')};
    auto sorted = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(sorted(temporaryFiles()), sorted(expected));

    // A newer document, and then a download: the folder is over its budget, the oldest goes.
    plantDocument(document('6'), 300, 0);
    answerDownloads({200, "%PDF-1.4 new", S_OK, {}});
    const std::string url = "https://docs.test/new.pdf";
    WebView_loadUrl(view, url.c_str());
    ASSERT_FALSE(viewerNavigation().empty());
    // Polls because the removal may finish after the viewer navigation.
    ASSERT_TRUE(waitUntil([&] { return !g_file_test((root + "/TempState/" + document('3')).c_str(), G_FILE_TEST_EXISTS); }));
    expected.erase(std::find(expected.begin(), expected.end(), document('3')));
    expected.push_back(document('6'));
    expected.push_back(md5Of(url) + ".pdf");
    EXPECT_EQ(sorted(temporaryFiles()), sorted(expected));
}

TEST(PdfDigest, Md5HexOfTheUtf8Text) {
    for (std::string text : {"", "https://docs.test/report.pdf", "https://d\xC3\xA9.test/\xE2\x82\xAC.pdf"}) {
        // md5Hex must match glib's digest for empty, ASCII and multi-byte text, so the UTF-16
        // string is hashed as its UTF-8 bytes.
        EXPECT_EQ(platform::toUtf8(UwpWebView::md5Hex(platform::hstring(platform::toUtf16(text))).view()), md5Of(text));
    }
    EXPECT_EQ(platform::toUtf8(appendPdfExtension(platform::hstring(u"abc")).view()), "abc.pdf");
}
