// The application model of the platform: markup loading, the splash screen's image
// location, the command line as activations, objects across a binary interface, and
// Win32 file reading.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/object_box.h"
#include "platform/testing/application.h"
#include "platform/testing/display.h"
#include "platform/testing/failures.h"
#include "platform/ui/application.h"
#include "platform/ui/xaml.h"
#include "platform/win32/fileapi.h"

using namespace Windows::UI::Xaml;
using namespace Windows::UI::Xaml::Controls;

namespace {

// SetUp marks this thread as the UI thread and points the install folder at a per-process temp
// directory, so ms-appx URIs resolve to files created with write(). TearDown undoes each setting
// and deletes the folder.
class ApplicationModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::setUiThread(true);
        // The process id keeps parallel test processes out of each other's folders.
        folder_ = std::filesystem::temp_directory_path() / ("platform-app-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        platform::testing::setInstallFolder(folder_.string());
    }
    void TearDown() override {
        platform::testing::setInstallFolder("");
        // Restores the 620×300 splash image size that the splash test's expected rectangles are
        // computed from.
        platform::testing::setSplashImageSize({620, 300});
        platform::testing::resetWindow();
        platform::testing::clearAllFailures();
        platform::ui::setUiThread(false);
        std::filesystem::remove_all(folder_);
    }
    // Binary mode writes the text byte for byte; the full path is returned so tests can pass it
    // on, as the manifest test does.
    std::string write(const std::string& name, const std::string& text) {
        auto p = folder_ / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    static std::shared_ptr<Windows::Foundation::Uri> appx(const char16_t* name) {
        return std::make_shared<Windows::Foundation::Uri>(platform::hstring(std::u16string(u"ms-appx:///") + name));
    }
    std::filesystem::path folder_;
};

TEST_F(ApplicationModelTest, MarkupBuildsTheNamedElementsOnce) {
    write("Page.xaml", R"(<Page x:Class="A.Page" xmlns="x" xmlns:x="y">
  <SwapChainPanel x:Name="panel">
    <Canvas x:Name="backdrop" Background="#FF8000">
      <Image x:Name="image" Source="ms-appx:///a.png" Canvas.Left="12.5" Width="40"/>
    </Canvas>
  </SwapChainPanel>
</Page>)");
    auto page = std::make_shared<Page>();
    Application::LoadComponent(page, appx(u"Page.xaml"));
    // describeTree prints each element's type with its children in parentheses.
    EXPECT_EQ(platform::testing::describeTree(page), "Page(SwapChainPanel(Canvas(Image)))");
    auto backdrop = platform::as<Canvas>(page->FindName(u"backdrop"));
    // "#FF8000" has no alpha digits, so alpha is 255 and the colour is A=255, R=0xFF=255,
    // G=0x80=128, B=0x00=0.
    EXPECT_EQ(platform::as<Media::SolidColorBrush>(backdrop->Background())->Color(), (Windows::UI::Color{255, 255, 128, 0}));
    auto image = platform::as<Image>(page->FindName(u"image"));
    // The Canvas.Left attribute is read as an attached property of the image.
    EXPECT_EQ(Canvas::GetLeft(image), 12.5);
    EXPECT_EQ(image->Width(), 40);
    EXPECT_EQ(image->Source(), platform::hstring(u"ms-appx:///a.png"));
    // A name that appears nowhere in the markup gives nullptr.
    EXPECT_EQ(page->FindName(u"none"), nullptr);
    // A second load of the same page changes nothing, even when the file has changed.
    write("Page.xaml", "<Page><Grid/></Page>");
    Application::LoadComponent(page, appx(u"Page.xaml"));
    EXPECT_EQ(platform::testing::describeTree(page), "Page(SwapChainPanel(Canvas(Image)))");
}

TEST_F(ApplicationModelTest, MarkupItCannotReadIsAPlatformError) {
    struct Case {
        const char* markup;
        HRESULT code;
    };
    // Each markup breaks one rule: an unknown element, a root other than Page, an unknown
    // attribute, a non-numeric width, a short colour, two children under Page, a child under
    // Image, bare text, an unclosed tag and empty input.
    const Case cases[] = {
        {"<Page><Button/></Page>", E_XAMLPARSEFAILED},
        {"<Grid/>", E_XAMLPARSEFAILED},
        {"<Page><Grid Colour=\"red\"/></Page>", E_XAMLPARSEFAILED},
        {"<Page><Grid Width=\"wide\"/></Page>", E_XAMLPARSEFAILED},
        {"<Page><Grid Background=\"#12\"/></Page>", E_XAMLPARSEFAILED},
        {"<Page><Grid/><Grid/></Page>", E_XAMLPARSEFAILED},
        {"<Page><Image><Grid/></Image></Page>", E_XAMLPARSEFAILED},
        {"<Page>text</Page>", E_XAMLPARSEFAILED},
        {"<Page><Grid>", E_XAMLPARSEFAILED},
        {"", E_XAMLPARSEFAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markup);
        write("Bad.xaml", c.markup);
        try {
            Application::LoadComponent(std::make_shared<Page>(), appx(u"Bad.xaml"));
            // ADD_FAILURE, not FAIL, so the loop goes on to the remaining cases after one that
            // loads.
            ADD_FAILURE() << "loaded";
        } catch (const platform::hresult_error& e) {
            EXPECT_EQ(e.code(), c.code) << e.what();
        }
    }
    try {
        Application::LoadComponent(std::make_shared<Page>(), appx(u"Missing.xaml"));
        ADD_FAILURE() << "loaded";
    } catch (const platform::hresult_error& e) {
        // A missing file gives the file-not-found code, not the parse code.
        EXPECT_EQ(e.code(), ERROR_FILE_NOT_FOUND_HR);
    }
    // Dot segments never lead out of the installation folder.
    write("passwd", "<Page/>");
    // %2E%2E is a percent-encoded "..". The load succeeds with the <Page/> written inside the
    // folder.
    EXPECT_NO_THROW(Application::LoadComponent(std::make_shared<Page>(), appx(u"%2E%2E/passwd")));
}

TEST_F(ApplicationModelTest, TheSplashImageIsCentredAndFollowsTheWindow) {
    Windows::ApplicationModel::Activation::SplashScreen splash;
    struct Case {
        Windows::Foundation::Rect window, image;
    };
    // The image keeps 620×300 and is centred: (1280−620)/2=330 and (720−300)/2=210;
    // (1000−620)/2=190 and (400−300)/2=50. A 310-wide window halves it to 310×150, so X=0 and
    // Y=(600−150)/2=225.
    const Case cases[] = {
        {{0, 0, 1280, 720}, {330, 210, 620, 300}},
        {{0, 0, 1000, 400}, {190, 50, 620, 300}},
        {{0, 0, 310, 600}, {0, 225, 310, 150}},  // narrower than the image: scaled down
    };
    for (const auto& c : cases) {
        // ImageLocation reads the current window bounds on each call, so changing them moves the
        // image.
        Window::Current()->setBounds(c.window);
        auto r = splash.ImageLocation();
        EXPECT_FLOAT_EQ(r.X, c.image.X);
        EXPECT_FLOAT_EQ(r.Y, c.image.Y);
        EXPECT_FLOAT_EQ(r.Width, c.image.Width);
        EXPECT_FLOAT_EQ(r.Height, c.image.Height);
    }
}

TEST_F(ApplicationModelTest, CommandLinesBecomeActivations) {
    // The manifest declares one protocol and the file types .html and .PDF. The file written below
    // and the directory named dir.html are the command-line targets.
    const std::string manifest = write("AppxManifest.xml", R"(<Package><Applications><Application><Extensions>
  <uap:Protocol Name="corvane-atelier"/>
  <uap:FileType ContentType="text/html">.html</uap:FileType><uap:FileType>.PDF</uap:FileType>
</Extensions></Application></Applications></Package>)");
    const std::string cwd = folder_.string();
    write("a.html", "<p>a");
    write("b.pdf", "%PDF");
    write("my scenario.txt", "sleep 1");
    // A directory with a declared extension checks that the extension alone does not make
    // something a file.
    std::filesystem::create_directories(folder_ / "dir.html");
    struct Case {
        std::vector<std::string> args;
        bool first;
        std::string expected;
    };
    // Protocol names match in any letter case and come back in lower case; file extensions also
    // ignore case (.pdf against .PDF). Mixing a file with a plain word makes a launch. Missing or
    // non-file paths add a message and status 1, and an unknown option gives status 2. When
    // nothing usable remains, first decides between launch "" (true) and none (false).
    const Case cases[] = {
        {{}, true, "launch \"\""},
        {{"hello", "wide world"}, true, "launch \"hello wide world\""},
        {{"corvane-atelier:open?x=1"}, true, "protocol corvane-atelier:open?x=1"},
        {{"CORVANE-ATELIER://page"}, false, "protocol corvane-atelier://page/"},
        {{"https://example.test/"}, true, "launch \"https://example.test/\""},
        {{"a.html", cwd + "/b.pdf"}, true, "file " + cwd + "/a.html " + cwd + "/b.pdf"},
        {{"a.html", "notes"}, true, "launch \"" + cwd + "/a.html notes\""},
        // A launch runs in the installation folder: what names a file here goes over whole.
        {{"my scenario.txt"}, true, "launch \"" + cwd + "/my scenario.txt\""},
        {{"./dir.html/../my scenario.txt"}, false, "launch \"" + cwd + "/my scenario.txt\""},
        {{"scenario.txt"}, false, "launch \"scenario.txt\""},
        {{"file://" + cwd + "/a.html"}, false, "file " + cwd + "/a.html"},
        {{"missing.html"}, true, "launch \"\"; no such file: missing.html; status 1"},
        {{"missing.html"}, false, "none; no such file: missing.html; status 1"},
        {{"missing.html", "a.html"}, false, "file " + cwd + "/a.html; no such file: missing.html; status 1"},
        {{"dir.html"}, false, "none; not a file: dir.html; status 1"},
        {{"--help"}, true, "help"},
        {{"-x", "a.html"}, true, "none; unknown option -x; status 2"},
        {{"--", "-x"}, true, "launch \"-x\""},
        {{"-"}, true, "launch \"-\""},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        // describeCommandLine turns the arguments, working folder, manifest and flag into the
        // one-line summary compared here.
        EXPECT_EQ(platform::testing::describeCommandLine(c.args, cwd, manifest, c.first), c.expected);
    }
}

TEST_F(ApplicationModelTest, ObjectsCrossABinaryInterfaceAndComeBackTheSame) {
    auto panel = std::make_shared<SwapChainPanel>();
    // box wraps the shared_ptr in an IInspectable whose runtime class name is the element's full
    // type name.
    auto boxed = platform::box(panel);
    HSTRING name = nullptr;
    ASSERT_EQ(boxed->GetRuntimeClassName(&name), S_OK);
    EXPECT_EQ(platform::hstring::attach(name), platform::hstring(u"Windows.UI.Xaml.Controls.SwapChainPanel"));
    // Unboxing returns the very shared_ptr that was boxed. A null pointer unboxes to null, and
    // asking for the wrong element type throws hresult_no_interface.
    EXPECT_EQ(platform::unbox_as<SwapChainPanel>(boxed.get()), panel);
    EXPECT_EQ(platform::unbox(nullptr), nullptr);
    EXPECT_THROW(platform::unbox_as<Canvas>(boxed.get()), platform::hresult_no_interface);
    // Any other object is not one of the platform's boxes.
    auto other = platform::box(std::make_shared<Canvas>());
    // Foreign is an IInspectable that did not come from box, so unbox rejects it with
    // hresult_no_interface.
    struct Foreign final : platform::implements<Foreign, IInspectable> {};
    auto foreign = platform::make_com<Foreign>();
    EXPECT_THROW(platform::unbox(foreign.get()), platform::hresult_no_interface);
}

TEST_F(ApplicationModelTest, Win32FileReading) {
    write("data.txt", "0123456789");
    // CreateFile2 gets a relative path below, so the working folder must be the test folder.
    ASSERT_EQ(chdir(folder_.c_str()), 0);
    HANDLE file = CreateFile2(u"data.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 10);
    char buffer[16] = {};
    DWORD read = 0;
    // Asks for 16 bytes from a 10-byte file: 10 are read, and the buffer's zeroed tail ends the
    // string for EXPECT_STREQ.
    ASSERT_TRUE(ReadFile(file, buffer, 16, &read, nullptr));
    EXPECT_EQ(read, 10u);
    EXPECT_STREQ(buffer, "0123456789");
    // With an injected HRESULT, ReadFile returns FALSE, and the test expects the code's low word,
    // 0x1E, as the last error.
    platform::testing::failCall("ReadFile", hr(0x8007001E));
    EXPECT_FALSE(ReadFile(file, buffer, 16, &read, nullptr));
    EXPECT_EQ(GetLastError(), 0x1Eu);
    EXPECT_TRUE(CloseHandle(file));
    // Closing INVALID_HANDLE_VALUE fails and sets ERROR_INVALID_HANDLE.
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    EXPECT_EQ(CreateFile2(u"missing.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Opening the folder itself as a file fails with access denied.
    EXPECT_EQ(CreateFile2(folder_.u16string().c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // As with ReadFile, the injected code's low word, 0x20, becomes the last error.
    platform::testing::failCall("CreateFile2", hr(0x80070020));
    EXPECT_EQ(CreateFile2(u"data.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 0x20u);
}

}  // namespace
