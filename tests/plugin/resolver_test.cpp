#include <glib.h>
#include <glib/gstdio.h>

#include <sys/stat.h>

#include <fstream>

#include "local/FileUriToStreamResolver.h"
#include "platform/foundation/uri.h"
#include "platform/storage/streams.h"
#include "plugin/plugin_fixture.h"

using namespace websurface;
using namespace websurface::testing;
using Windows::Foundation::Uri;
using Windows::Storage::Streams::DataReader;

namespace {

class ResolverTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        char pattern[] = "/tmp/resolver-XXXXXX";
        root = g_mkdtemp(pattern);
        std::ofstream(root + "/a.html") << "<p>a</p>";
        std::ofstream(root + "/A") << "the letter";
    }
    void TearDown() override {
        std::string command = "rm -rf '" + root + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        PluginTest::TearDown();
    }
    // The bytes the resolver answers for the URI, or nullopt for no stream.
    std::optional<std::string> request(const std::string& uri) {
        auto resolver = std::make_shared<FileUriToStreamResolver>();
        auto answer = resolver->UriToStreamAsync(std::make_shared<Uri>(platform::hstring(platform::toUtf16(uri)))).get();
        if (!answer) return std::nullopt;
        auto bytes = DataReader::readAllAsync(answer).get();
        return std::string(bytes.begin(), bytes.end());
    }
    std::string root;
};

const std::string kApp = "ms-local-stream://app_54617676";

}  // namespace

TEST_F(ResolverTest, FilesAreServedFromTheFileSystem) {
    struct Case {
        std::string path;
        std::optional<std::string> answer;
        std::vector<std::string> errors;
    } cases[] = {
        {"/file/C:" + root + "/a.html", "<p>a</p>", {}},
        {"/file" + root + "/%2541", "the letter", {}},  // decoded twice
        {"/file/C:" + root + "/missing.html", std::nullopt,
         {"An error occurred while trying to load a local file with LoadUrl(). Error message: "}},
        {"/fake/file/path", std::nullopt,
         {"FileUriToStreamResolver is unable to resolve the unsupported URL " + kApp + "/fake/file/path"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        log.clear();
        EXPECT_EQ(request(kApp + c.path), c.answer);
        auto errors = log.texts('e');
        ASSERT_EQ(errors.size(), c.errors.size());
        for (std::size_t i = 0; i < errors.size(); ++i) EXPECT_EQ(errors[i].rfind(c.errors[i], 0), 0u) << errors[i];
        if (c.path.find("missing") != std::string::npos) {
            std::string backslashPath = "C:" + root + "/missing.html";
            for (char& ch : backslashPath)
                if (ch == '/') ch = '\\';
            EXPECT_TRUE(g_str_has_suffix(errors.at(0).c_str(), (", file path: " + backslashPath).c_str())) << errors[0];
        }
    }
}

// The viewer's own files answer their exact names under "/web/" and nothing else: no
// further decoding, no other file, no name the table does not hold.
TEST_F(ResolverTest, ViewerFilesAnswerOnlyTheirOwnNames) {
    const std::string unsupported = "FileUriToStreamResolver is unable to resolve the unsupported URL ";
    struct Case {
        std::string path;
        std::string startsWith;  // empty: no stream, one unsupported-URL line
    } cases[] = {
        {"/web/cmaps/UniKS-UCS2-H", "/CIDInit /ProcSet findresource begin\n"},
        {"/web/cmaps/Adobe-Korea1-UCS2", "/CIDInit"},
        {"/web/cmaps%2FUniKS-UCS2-H", "/CIDInit"},  // the one decoding every path gets
        {"/web/standard_fonts/FoxitSymbol.pfb", std::string("\x01\x00\x04", 3)},  // a bare CFF font
        {"/web/images/annotation-note.svg", "<"},
        {"/web/", ""},
        {"/web/cmaps/", ""},
        {"/web/cmaps/uniks-ucs2-h", ""},
        {"/web/cmaps/UniKS-UCS2-H/", ""},
        {"/web/cmaps/UniKS-UCS2-H.bcmap", ""},
        {"/web/cmaps/%252e%252e%252f%252e%252e%252ffile%252f" + root.substr(1) + "%252fA", ""},
        {"/web/standard_fonts/LICENSE_FOXIT", ""},
        {"/web/images/..%5c..%5cfile%5c" + root.substr(1) + "%5cA", ""},
        {"/web" + root + "/A", ""},
        {"/Web/cmaps/UniKS-UCS2-H", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        log.clear();
        auto answer = request(kApp + c.path);
        if (c.startsWith.empty()) {
            EXPECT_FALSE(answer.has_value());
            auto errors = log.texts('e');
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].rfind(unsupported, 0), 0u) << errors[0];
        } else {
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(answer->substr(0, c.startsWith.size()), c.startsWith);
            EXPECT_TRUE(log.lines().empty());
        }
    }
    // The whole file, byte for byte.
    auto font = request(kApp + "/web/standard_fonts/FoxitSymbol.pfb");
    ASSERT_TRUE(font.has_value());
    std::ifstream packaged("/usr/share/javascript/pdf/web/standard_fonts/FoxitSymbol.pfb", std::ios::binary);
    ASSERT_TRUE(packaged.good());
    EXPECT_EQ(*font, std::string(std::istreambuf_iterator<char>(packaged), {}));
}

TEST_F(ResolverTest, OnlyRegularFilesByACleanPathAreServed) {
    g_mkdir((root + "/sub").c_str(), 0700);
    ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0600), 0);
    const std::string kControl = "the path holds a control character, file path: ";
    std::string backslashed = root;
    for (char& ch : backslashed)
        if (ch == '/') ch = '\\';
    struct Case {
        std::string path;  // after "/file"
        bool served;
        std::string error = {};  // what the error line holds after "Error message: "
    } cases[] = {
        // What a local page may still reach: any path naming a regular file.
        {root + "/sub/../a.html", true},
        {root + "/sub/%2e%2e/a.html", true},
        {root + "/sub/%252e%252e/a.html", true},  // decoded twice
        {"/C:" + root + "/a.html", true},
        {"/C:" + platform::toUtf8(Uri::EscapeComponent(platform::hstring(platform::toUtf16(backslashed))).view()) +
             "%5Ca.html",
         true},
        // Refused: a NUL or another control character after either decoding, or no regular file.
        {root + "/a.html%00.txt", false, kControl + backslashed.substr(1) + "\\a.html%00.txt"},
        {root + "/a.html%2500.txt", false, kControl},
        {root + "/a%0Ab.html", false, kControl},
        {root + "/a%1Fb.html", false, kControl},
        {root + "/a%7Fb.html", false, kControl},
        {root + "/a%09b.html", false, kControl},
        {root, false, "The parameter is incorrect."},
        {root + "/sub", false, "The parameter is incorrect."},
        {root + "/fifo", false, "The system cannot find the file specified."},
        {root + "/missing.html", false, "The system cannot find the file specified."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        log.clear();
        auto answer = request(kApp + "/file" + c.path);
        EXPECT_EQ(answer.has_value(), c.served);
        if (c.served) {
            EXPECT_EQ(answer.value_or(""), "<p>a</p>");
        }
        auto errors = log.texts('e');
        if (c.served) {
            EXPECT_TRUE(errors.empty());
            continue;
        }
        ASSERT_EQ(errors.size(), 1u);
        const std::string head = "An error occurred while trying to load a local file with LoadUrl(). Error message: ";
        EXPECT_EQ(errors[0].rfind(head + c.error, 0), 0u) << errors[0];
    }
}

TEST_F(ResolverTest, ViewerPathsGetTheViewerPageForTheirDocument) {
    std::string document = kApp + "/file/C%3A%2Fdocs%2Fa.pdf";
    std::string encoded = platform::toUtf8(Uri::EscapeComponent(platform::hstring(platform::toUtf16(document))).view());
    for (std::string path : {"/pdf?pdf=", "/pdfs/x?pdf="}) {
        SCOPED_TRACE(path);
        auto page = request(kApp + path + encoded);
        ASSERT_TRUE(page.has_value());
        EXPECT_EQ(*page, buildPdfViewerPage(document));
        EXPECT_NE(page->find("\"" + document + "\""), std::string::npos);
    }
    EXPECT_THROW(request(kApp + "/pdf?other=1"), platform::hresult_error) << "no document parameter";
    EXPECT_EQ(std::make_shared<FileUriToStreamResolver>()->UriToStreamAsync(nullptr).get(), nullptr);
    for (auto& line : log.lines()) ADD_FAILURE() << line.text;
}

TEST(PdfViewerPage, DocumentUrlIsEscapedForItsScriptString) {
    std::string plain = buildPdfViewerPage("ms-local-stream://app/file/a.pdf");
    struct Case {
        std::string url, escaped;
    } cases[] = {
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"\\\\", "\\\\\\\\"},
        {"x\r\ny</script>", "x\\r\\ny\\u003C/script>"},
        {"\xE2\x80\xA8|\xE2\x80\xA9|\xE2\x82\xAC", "\\u2028|\\u2029|\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string page = buildPdfViewerPage(c.url);
        auto at = page.find("\"" + c.escaped + "\"");
        ASSERT_NE(at, std::string::npos);
        // Everything else is the same page.
        std::string rest = page.substr(0, at) + page.substr(at + c.escaped.size() + 2);
        std::string plainRest = plain;
        auto plainAt = plain.find("\"ms-local-stream://app/file/a.pdf\"");
        plainRest.erase(plainAt, std::string("\"ms-local-stream://app/file/a.pdf\"").size());
        EXPECT_EQ(rest, plainRest);
    }
}
