#include "core/UwpWebView.h"
#include "plugin/plugin_fixture.h"

using namespace websurface;
using namespace websurface::testing;

namespace {

// Gives the tests access to the instance's map of downloaded documents.
class DisplayUrlView : public UwpWebView {
public:
    DisplayUrlView() : UwpWebView("urls", 0, 0, 1, 1, true) {}
    void remember(const std::string& digest, const std::string& url) {
        std::lock_guard lock(pdfUrlsMutex);
        pdfUrlsByHash[digest] = url;
    }
};

const std::string kDigest = "0123456789abcdef0123456789ABCDEF";

class DisplayUrlTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        view = new DisplayUrlView();
    }
    void TearDown() override {
        view->destroy();
        PluginTest::TearDown();
    }
    DisplayUrlView* view = nullptr;
};

}  // namespace

TEST_F(DisplayUrlTest, PatternsMapStreamUrisBack) {
    struct Case {
        std::string url, expected;
    } cases[] = {
        {"https://x.test/a.pdf", "https://x.test/a.pdf"},
        {"MS-LOCAL-STREAM://app/file/a.html", "MS-LOCAL-STREAM://app/file/a.html"},
        {"ms-local-stream://app_54/file/home/u/a%20b.html", "file:///home/u/a%20b.html"},
        // The path after the authority begins "/file/"; later folders named "file" stay in it.
        {"ms-local-stream://app_54/file/C:/data/file/z.html", "file:///C:/data/file/z.html"},
        {"ms-local-stream://app_54/x/file/y/file/z.html", "ms-local-stream://app_54/x/file/y/file/z.html"},
        // A local page's query and fragment come back as they are; only its path is decoded.
        {"ms-local-stream://app_54/file/usr/doc/search.html?q=a%26b/file/c#top", "file:///usr/doc/search.html?q=a%26b/file/c#top"},
        {"ms-local-stream://app_54/file/usr/doc/index.html#section", "file:///usr/doc/index.html#section"},
        // Decoded characters that would end the path stay escaped.
        {"ms-local-stream://app_54/file/tmp/a%3Fb%2523c%25.html?x=1", "file:///tmp/a%3Fb%2523c%25.html?x=1"},
        {"ms-local-stream://app_54/file/.%00a/b%00%00c%20.html", "file:///.%00a/b%00%00c%20.html"},
        {"ms-local-stream://app_54/file/a/b%0F/..%01", "file:///a/b%0F/..%01"},
        // A file whose name holds what the viewer's query holds is still that file.
        {"ms-local-stream://app_54/file/tmp/pdf=ms-local-stream%3A%2F%2Fx%2Ffile%2Fy",
         "file:///tmp/pdf=ms-local-stream://x/file/y"},
        // An escaped backslash names a separator of the local path.
        {"ms-local-stream://app_54/file/C:/docs%5Ca%5Cb.html", "file:///C:/docs/a/b.html"},
        {"ms-local-stream://app_54/file/C:/docs/a/..%5Cb.html", "file:///C:/docs/b.html"},
        // A viewer URI: the local path inside is encoded twice.
        {"ms-local-stream://app_54/pdf?pdf=ms-local-stream%3A%2F%2Fapp_54%2Ffile%2Fhome%252Fu%252Fdoc.pdf",
         "file:///home/u/doc.pdf"},
        // 32 letters or digits before ".pdf" but no entry: the viewer pattern answers.
        {"ms-local-stream://app_54/pdf?pdf=ms-local-stream%3A%2F%2Fapp_54%2Ffile%2Ftmp%252F" + kDigest + ".pdf",
         "file:///tmp/" + kDigest + ".pdf"},
        {"ms-local-stream://app_54/other", "ms-local-stream://app_54/other"},
        {"ms-local-stream://app_54/file/a\nb", "ms-local-stream://app_54/file/a\nb"},  // '.' stops at a line feed
    };
    for (auto& c : cases) EXPECT_EQ(platform::testing::runOnUi([&] { return view->displayUrlFor(c.url); }), c.expected) << c.url;
}

TEST_F(DisplayUrlTest, DownloadedDocumentEntryIsUsedOnce) {
    view->remember(kDigest, "https://docs.test/report.pdf");
    std::string viewer =
        "ms-local-stream://app_54/pdf?pdf=ms-local-stream%3A%2F%2Fapp_54%2Ffile%2Ftmp%252F" + kDigest + ".pdf";
    EXPECT_EQ(view->displayUrlFor(viewer), "https://docs.test/report.pdf");
    EXPECT_EQ(view->displayUrlFor(viewer), "file:///tmp/" + kDigest + ".pdf") << "the entry was erased";
}

TEST_F(DisplayUrlTest, LongUrlsAreMatchedWithoutTrouble) {
    std::string filler(2 * 1024 * 1024, 'a');
    struct Case {
        std::string url;
        std::string expectedPrefix;
    } cases[] = {
        {"ms-local-stream://app/file/" + filler + "/file/x.html", "file:///" + filler + "/file/x.html"},
        {"ms-local-stream://app/" + filler, "ms-local-stream://app/"},
        {"ms-local-stream://app/" + filler + "x.pdf", "ms-local-stream://app/"},
        {"ms-local-stream://app/pdf=ms-local-stream%3A%2F%2F" + filler, "ms-local-stream://app/"},
    };
    for (auto& c : cases) {
        std::string result = view->displayUrlFor(c.url);
        EXPECT_EQ(result.rfind(c.expectedPrefix, 0), 0u) << result.substr(0, 40);
    }
}
