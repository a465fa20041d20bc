// App: display preferences, the engine object, each activation's argument string and
// splash screen, and when a page is made.
#include "app_fixture.h"
#include "platform/ui/display.h"

namespace apptest {
namespace {

using Windows::Foundation::Uri;

// Builds a file activation from paths, each one wrapped in a StorageFile made from its UTF-16 form
// and its UTF-8 form. An empty list gives an activation with no files, which the table below
// expects to reach the engine as the bare "File=".
std::shared_ptr<FileActivatedEventArgs> fileArgs(std::vector<std::u16string> paths) {
    std::vector<std::shared_ptr<Windows::Storage::StorageFile>> files;
    for (auto& p : paths) files.push_back(std::make_shared<Windows::Storage::StorageFile>(platform::hstring(p), platform::toUtf8(p)));
    return std::make_shared<FileActivatedEventArgs>(std::move(files), ApplicationExecutionState::NotRunning);
}

// Only making the App happens here. Yet rotation is landscape and launch is full screen, and
// activating the engine class makes no call on the engine, so its call list stays empty.
TEST_F(AppTest, ConstructionSetsDisplayPreferencesAndActivatesTheEngineClass) {
    startApp();
    EXPECT_EQ(Windows::Graphics::Display::DisplayInformation::AutoRotationPreferences(),
              Windows::Graphics::Display::DisplayOrientations::Landscape);
    EXPECT_EQ(Windows::UI::ViewManagement::ApplicationView::PreferredLaunchWindowingMode(),
              Windows::UI::ViewManagement::ApplicationViewWindowingMode::FullScreen);
    EXPECT_TRUE(engine_.calls().empty());
}

TEST_F(AppTest, AnEngineClassThatCannotBeActivatedStopsTheStart) {
    // With no class behind the name, making the App throws hresult_error out of runOnUi. The
    // fixture's registration unregisters the name again when it is destroyed.
    platform::activation::unregisterClass("UnityPlayer.AppCallbacks");
    EXPECT_THROW(startApp(), platform::hresult_error);
}

// The string each activation kind hands to SetAppArguments. A launch passes its text unchanged,
// spaces included. A protocol gives "Uri=" plus the URI as written, escapes kept. Files give
// "File=" and their paths joined by ';'.
TEST_F(AppTest, EachActivationHandsItsArgumentStringAndTakesItsSplash) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<IActivatedEventArgs>()> args;
        std::string expected;
        bool replacesSplash;
    };
    // The share-target case follows a file case, so its expected "" shows that SetAppArguments was
    // called again with an empty string, not skipped.
    const Case cases[] = {
        {"launch without arguments", [] { return launchArgs(u""); }, "", true},
        {"launch with arguments", [] { return launchArgs(u"  -x \"a b\";Uri=z é "); }, "  -x \"a b\";Uri=z é ", true},
        {"protocol",
         [] {
             return std::make_shared<ProtocolActivatedEventArgs>(std::make_shared<Uri>(platform::hstring(u"corvane-atelier:open?page=a%20b")),
                                                                 ApplicationExecutionState::Running);
         },
         "Uri=corvane-atelier:open?page=a%20b", true},
        {"file, none", [] { return fileArgs({}); }, "File=", true},
        {"file, one", [] { return fileArgs({u"/docs/a.html"}); }, "File=/docs/a.html", true},
        {"file, two", [] { return fileArgs({u"/docs/a.html", u"/docs/b c.pdf"}); }, "File=/docs/a.html;/docs/b c.pdf", true},
        {"another kind",
         [] { return std::make_shared<IActivatedEventArgs>(ActivationKind::ShareTarget, ApplicationExecutionState::Running); },
         "", false},
    };
    startApp();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = c.args();
        // Read before activating, so a kind that takes no splash can be checked against the
        // unchanged value.
        auto before = platform::testing::runOnUi([] { return app()->activationSplash; });
        platform::testing::runOnUi([&] { platform::testing::activate(args); });
        EXPECT_EQ(engine_.lastArguments(), c.expected);
        auto after = platform::testing::runOnUi([] { return app()->activationSplash; });
        EXPECT_EQ(after, c.replacesSplash ? args->SplashScreen() : before);
    }
}

// The engine starts out not initialized, so the first launch builds the page. Its calls come in
// this order: arguments, the initialized check, the rendering subscription, the panel, the core
// window, then start-up. The window is activated once.
TEST_F(AppTest, TheFirstActivationShowsTheMainPageInAFrame) {
    startApp();
    const int activations = activationCount();
    launch(u"first");
    EXPECT_EQ(platform::testing::runOnUi([] { return platform::testing::describeWindow(); }),
              "Frame(MainPage(SwapChainPanel(Canvas(Image))))");
    EXPECT_EQ(engine_.calls(), (std::vector<std::string>{
                                   "SetAppArguments first",
                                   "IsInitialized",
                                   "add_RenderingStarted",
                                   "SetSwapChainPanel Windows.UI.Xaml.Controls.SwapChainPanel",
                                   "SetCoreWindow Platform.Object",
                                   "InitializeD3DXAML",
                               }));
    EXPECT_EQ(activationCount(), activations + 1);
    // SetSwapChainPanel stores the unboxed object, so this compares it with the page's
    // "enginePanel" as the same object.
    EXPECT_EQ(engine_.panel(), platform::testing::runOnUi([] { return std::shared_ptr<platform::Object>(named<Controls::SwapChainPanel>(u"enginePanel")); }));
    EXPECT_EQ(platform::testing::runOnUi([] { return page()->NavigationCacheMode(); }),
              Navigation::NavigationCacheMode::Required);
}

// The page already exists, so only SetAppArguments is added, the same page object stays, and the
// window is activated a second time.
TEST_F(AppTest, ASecondActivationWithThePagePresentOnlyHandsItsStringAndActivates) {
    startApp();
    const int activations = activationCount();
    launch(u"first");
    // A raw pointer is enough here: the window's frame keeps the page alive between the two reads.
    auto* firstPage = platform::testing::runOnUi([] { return page().get(); });
    auto callsBefore = engine_.calls().size();
    platform::testing::runOnUi([] { platform::testing::activate(fileArgs({u"/docs/a.pdf"})); });
    auto calls = engine_.calls();
    ASSERT_EQ(calls.size(), callsBefore + 1);
    EXPECT_EQ(calls.back(), "SetAppArguments File=/docs/a.pdf");
    EXPECT_EQ(platform::testing::runOnUi([] { return page().get(); }), firstPage);
    EXPECT_EQ(activationCount(), activations + 2);
}

TEST_F(AppTest, AnEmptyWindowGetsAPageOnlyWhileTheEngineIsNotInitialized) {
    startApp();
    const int activations = activationCount();
    // An initialized engine means an empty window stays empty, yet the window is still activated.
    // Clearing the flag lets the next launch make the page.
    engine_.initialized = true;
    launch(u"a");
    EXPECT_EQ(platform::testing::runOnUi([] { return platform::testing::describeWindow(); }), "null");
    EXPECT_EQ(activationCount(), activations + 1);
    engine_.initialized = false;
    launch(u"b");
    EXPECT_EQ(platform::testing::runOnUi([] { return platform::testing::describeWindow(); }),
              "Frame(MainPage(SwapChainPanel(Canvas(Image))))");
    EXPECT_EQ(activationCount(), activations + 2);
}

TEST_F(AppTest, WindowContentThatIsNoFrameFailsTheActivationAfterTheEngineHasTheString) {
    startApp();
    const int activations = activationCount();
    // Content that is not a Frame makes the activation throw after SetAppArguments has run. The
    // window is never activated, so the count stays unchanged.
    platform::testing::runOnUi([] { Window::Current()->Content(std::make_shared<Controls::StackPanel>()); });
    EXPECT_THROW(launch(u"late"), platform::hresult_error);
    EXPECT_EQ(engine_.lastArguments(), "late");
    EXPECT_EQ(activationCount(), activations);
}

}  // namespace
}  // namespace apptest
