// PDF documents through the plug-in in the real web engine: local and downloaded
// documents open in the embedded viewer and are drawn into the texture; failed
// downloads are reported; a page's link to a document takes the same road.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "host_runner.h"
#include "http_server.h"
#include "web_view_fixture.h"  // decodePng

namespace e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// A one-page document filled with one colour (components 0 to 1).
std::string colouredPdf(const char* rgb) {
    std::string content = std::string(rgb) + " rg 0 0 200 100 re f";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Posts "rendered" through the page bridge once the viewer has drawn its first page.
const std::string kWhenRendered =
    "executeJavaScript v1 \"(function(){var app=PDFViewerApplication;function done(){_tavlinBridge.postMessage('rendered')}"
    "var v=app.pdfViewer&&app.pdfViewer.getPageView(0);if(v&&v.renderingState===3){done()}else{app.eventBus.on('pagerendered',done)}"
    "return 'watching'})()\" r1\n"
    "wait v1 HandleJavaScriptResult * 30\n"
    "wait v1 HandleMessageEmitted \"rendered\" 60\n"
    "frame v1 30\nframe v1 30\nframe v1 30\n";

// The colour in the middle of the texture's picture.
std::vector<int> middleColour(const std::string& png) {
    std::string bytes = slurp(png);
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgba;
    if (!decodePng(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), &w, &h, &rgba)) return {};
    std::size_t at = (static_cast<std::size_t>(h / 2) * w + w / 2) * 4;
    return {rgba[at], rgba[at + 1], rgba[at + 2]};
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
        HostRun run = scenario("new3d v1 400 300\nloadUrl v1 " + word(url) + "\nwait v1 HandleLoadFinished * 60\n" +
                               kWhenRendered + "snapshot v1 " + png + "\n");
        ASSERT_EQ(run.status, 0) << run.errors << lastLines(run);
        // The engine is told the document's own address, never the viewer's.
        EXPECT_EQ(messages(run, "v1", kEndMethods),
                  (std::vector<std::string>{"HandleUrlChanged\t" + url, "HandleLoadStarted\t", "HandleLoadFinished\t"}));
        auto colour = middleColour(png);
        ASSERT_EQ(colour.size(), 3u);
        EXPECT_LT(colour[0], 40);
        EXPECT_LT(colour[1], 40);
        EXPECT_GT(colour[2], 215) << "the page is drawn into the texture";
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
    HostRun run = scenario("new3d v1 200 100\nloadUrl v1 " + word(url) + "\nwait v1 HandleLoadFailed * 60\n");
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(messages(run, "v1", kEndMethods), std::vector<std::string>{"HandleLoadFailed\tNotFound," + url});
    EXPECT_THAT(run.lines, Contains(HasSubstr("The download of the PDF from " + url + " failed with status code: 404")));
    EXPECT_THAT(run.lines, Contains(HasSubstr("PDF file not found: " + url)));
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
                           "\nwait v1 HandleUrlChanged " + word(url) + " 60\nwait v1 HandleLoadFinished * 60\n" +
                           kWhenRendered);
    ASSERT_EQ(run.status, 0) << run.errors;
    auto sequence = messages(run, "v1", kEndMethods);
    ASSERT_GE(sequence.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(sequence.end() - 3, sequence.end()),
              (std::vector<std::string>{"HandleUrlChanged\t" + url, "HandleLoadStarted\t", "HandleLoadFinished\t"}));
}

}  // namespace e2e
