// MainPage: the window-only road, the splash image's place, the manifest's colour,
// rendering started, and what the page's end removes.
#include "MainPage.h"
#include "app_fixture.h"

#include <cmath>

namespace apptest {
namespace {

using Colour = Corvane_Atelier::MainPage::SplashColour;
using Windows::Foundation::Rect;

// The backdrop colour the page's markup sets, which stays whenever the manifest yields no colour.
constexpr Windows::UI::Color kMarkupColour{255, 0x10, 0x14, 0x18};

Windows::UI::Color backdropColour(const std::shared_ptr<Controls::Canvas>& backdrop) {
    // Assumes the backdrop's background is a SolidColorBrush.
    return platform::as<Media::SolidColorBrush>(backdrop->Background())->Color();
}

// Every test gets a 620×300 splash image in a 1280×720 window and a made App. Each test launches
// on its own.
class MainPageTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        platform::testing::setSplashImageSize({620, 300});
        platform::testing::runOnUi([] { Window::Current()->setBounds({0, 0, 1280, 720}); });
        startApp();
    }
    // The image's place; it stays reachable after the backdrop has left the tree.
    Rect imagePlace() {
        // The image is looked up once and cached, so its place can still be read after the
        // backdrop has left the page. Width and height are NaN when nothing has sized it.
        return platform::testing::runOnUi([this] {
            if (!image_) image_ = named<Controls::Image>(u"splashImage");
            auto& image = image_;
            return Rect{float(Controls::Canvas::GetLeft(image)), float(Controls::Canvas::GetTop(image)), float(image->Width()),
                        float(image->Height())};
        });
    }
    bool backdropShown() {
        // The backdrop counts as shown only while the panel has exactly one child and that child
        // is a Canvas.
        return platform::testing::runOnUi([] {
            auto panel = named<Controls::SwapChainPanel>(u"enginePanel");
            return panel->Children().Size() == 1 && std::dynamic_pointer_cast<Controls::Canvas>(panel->Children().GetAt(0));
        });
    }
    void TearDown() override {
        // The cached image is released on the UI thread before the base teardown resets the
        // window.
        platform::testing::runOnUi([this] { image_ = nullptr; });
        AppTest::TearDown();
    }
    std::shared_ptr<Controls::Image> image_;
};

void expectRect(Rect r, Rect expected) {
    // EXPECT_FLOAT_EQ allows a difference of up to 4 ULPs.
    EXPECT_FLOAT_EQ(r.X, expected.X);
    EXPECT_FLOAT_EQ(r.Y, expected.Y);
    EXPECT_FLOAT_EQ(r.Width, expected.Width);
    EXPECT_FLOAT_EQ(r.Height, expected.Height);
}

// Parsing rules this table fixes. The value is read only from a SplashScreen element, between the
// first two double quotes after BackgroundColor=. A single-quoted value therefore yields the next
// double-quoted text, such as Image's "#445566". Only lowercase "transparent" counts. After '#'
// the text is read as a signed 32-bit number: leading space, "0x" and trailing junk are allowed,
// and only the low 24 bits are kept. So #12345678 gives 0x34,0x56,0x78, #-1 gives white, and
// #80FF8000 overflows and yields none.
TEST(SplashColourTest, ManifestValues) {
    struct Case {
        const char* manifest;
        std::optional<Colour> colour;
    };
    auto rgb = [](int r, int g, int b) { return std::optional<Colour>(Colour{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), false}); };
    const std::optional<Colour> none;
    const Case cases[] = {
        {R"(<SplashScreen BackgroundColor="#FF8000"/>)", rgb(255, 128, 0)},
        {R"(<SplashScreen BackgroundColor="transparent"/>)", Colour{0, 0, 0, true}},
        {R"(<SplashScreen BackgroundColor="Transparent"/>)", none},
        {R"(<SplashScreen BackgroundColor="orange"/>)", none},
        {R"(<SplashScreen BackgroundColor=""/>)", none},
        {R"(<SplashScreen BackgroundColor="#7F00FF00"/>)", rgb(0, 255, 0)},
        {R"(<SplashScreen BackgroundColor="#12345678"/>)", rgb(0x34, 0x56, 0x78)},
        {R"(<SplashScreen BackgroundColor="#80FF8000"/>)", none},  // beyond the signed 32-bit range
        {R"(<SplashScreen BackgroundColor="#"/>)", none},
        {R"(<SplashScreen BackgroundColor="#zz"/>)", none},
        {R"(<SplashScreen BackgroundColor="# 0x0000ff"/>)", rgb(0, 0, 255)},
        {R"(<SplashScreen BackgroundColor="#12ab!!"/>)", rgb(0, 0x12, 0xab)},
        {R"(<SplashScreen BackgroundColor="#-1"/>)", rgb(255, 255, 255)},
        {R"(<SplashScreen BackgroundColor='#FF0000' Image="#445566"/>)", rgb(0x44, 0x55, 0x66)},
        {R"(<SplashScreen BackgroundColor='#FF0000' Image="a.png"/>)", none},
        {R"(<VisualElements BackgroundColor="#FF8000"/>)", none},
        {R"(<VisualElements BackgroundColor="#FF8000"/><SplashScreen Image="a.png"/>)", none},
        {R"(<SplashScreen Image="a.png" BackgroundColor="#0000FF"/>)", rgb(0, 0, 255)},
        {R"(<SplashScreen BackgroundColor=")", none},
        {R"(<SplashScreen BackgroundColor="#FF8000)", none},
        {"", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        auto got = Corvane_Atelier::MainPage::SplashColourFromManifest(c.manifest);
        ASSERT_EQ(got.has_value(), c.colour.has_value());
        if (!got) continue;
        EXPECT_EQ(got->red, c.colour->red);
        EXPECT_EQ(got->green, c.colour->green);
        EXPECT_EQ(got->blue, c.colour->blue);
        EXPECT_EQ(got->transparent, c.colour->transparent);
    }
}

TEST_F(MainPageTest, TheManifestColourPaintsTheBackdrop) {
    struct Case {
        const char* manifest;
        Windows::UI::Color colour;
    };
    // Transparent comes out as an all-zero Color, alpha included.
    const Case cases[] = {
        {R"(<Package><uap:SplashScreen Image="a.png" BackgroundColor="#FF8000"/></Package>)", {255, 255, 128, 0}},
        {R"(<Package><uap:SplashScreen Image="a.png" BackgroundColor="transparent"/></Package>)", {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        writeManifest(c.manifest);
        // Resetting the window makes the next launch build a fresh page, which reads the newly
        // written manifest.
        platform::testing::runOnUi([] { platform::testing::resetWindow(); });
        launch();
        // Polled because the colour step is posted to the UI thread rather than run within the
        // launch.
        EXPECT_TRUE(eventually([&] { return backdropColour(named<Controls::Canvas>(u"splashBackdrop")) == c.colour; }));
    }
}

// Covers an overflowing value, a named colour, no SplashScreen, and no manifest file. None of them
// changes the markup colour, and the App still takes later activations.
TEST_F(MainPageTest, AManifestWithoutAUsableColourLeavesTheMarkupColourAndTheAppGoesOn) {
    const char* manifests[] = {
        R"(<Package><uap:SplashScreen BackgroundColor="#80FF8000"/></Package>)",
        R"(<Package><uap:SplashScreen BackgroundColor="red"/></Package>)",
        R"(<Package><uap:VisualElements/></Package>)",
        nullptr,  // no manifest at all
    };
    for (const char* manifest : manifests) {
        SCOPED_TRACE(manifest ? manifest : "no manifest");
        if (manifest)
            writeManifest(manifest);
        else
            removeManifest();
        platform::testing::runOnUi([] { platform::testing::resetWindow(); });
        launch();
        // The work item holds the page until it has run: once the page has gone with the
        // window's content, the reader is done, and whatever it posted has been queued.
        auto backdrop = platform::testing::runOnUi([] { return named<Controls::Canvas>(u"splashBackdrop"); });
        ASSERT_TRUE(emptyWindowAndAwaitPageEnd());
        // Runs anything the reader posted, so the colour check below cannot come early.
        platform::testing::drainUi();
        EXPECT_EQ(platform::testing::runOnUi([&] { return backdropColour(backdrop); }), kMarkupColour);
    }
    launch(u"goes on");
    EXPECT_EQ(engine_.lastArguments(), "goes on");
    EXPECT_TRUE(platform::testing::runOnUi([] { return page() != nullptr; }));
}

TEST_F(MainPageTest, TheWindowOnlyRoadHandsOverTheWindowAlone) {
    // On the window-only road the engine gets just the arguments, the initialized check and the
    // window's events. No rendering subscription and no size handler are added.
    engine_.windowOnly = true;
    const auto handlersBefore = sizeHandlers();
    launch(u"w");
    EXPECT_EQ(engine_.calls(),
              (std::vector<std::string>{"SetAppArguments w", "IsInitialized", "SetCoreWindowEvents Platform.Object"}));
    EXPECT_EQ(sizeHandlers(), handlersBefore);
    EXPECT_EQ(engine_.handlerCount(), 0u);
    // No splash: the image stays where the markup put it, also on resize, and no colour comes.
    platform::testing::runOnUi([] { Window::Current()->setBounds({0, 0, 800, 600}); });
    auto place = imagePlace();
    EXPECT_EQ(place.X, 0);
    EXPECT_EQ(place.Y, 0);
    EXPECT_TRUE(std::isnan(place.Width) && std::isnan(place.Height));
}

// The image is centred: (1280−620)/2 = 330 and (720−300)/2 = 210, and at 1000×400 it moves to 190,
// 50. Rendering started removes both the backdrop and the size handler, so at 1920×1080 it stays
// at 190, 50.
TEST_F(MainPageTest, TheSplashImageFollowsTheWindowUntilRenderingStarts) {
    const auto handlersBefore = sizeHandlers();
    launch();
    EXPECT_EQ(sizeHandlers(), handlersBefore + 1);
    expectRect(imagePlace(), {330, 210, 620, 300});
    platform::testing::runOnUi([] { Window::Current()->setBounds({0, 0, 1000, 400}); });
    expectRect(imagePlace(), {190, 50, 620, 300});
    EXPECT_EQ(raiseRenderingStarted(), std::vector<HRESULT>{S_OK});
    EXPECT_FALSE(backdropShown());
    EXPECT_EQ(sizeHandlers(), handlersBefore);
    platform::testing::runOnUi([] { Window::Current()->setBounds({0, 0, 1920, 1080}); });
    expectRect(imagePlace(), {190, 50, 620, 300});
}

TEST_F(MainPageTest, RenderingStartedBeforeTheColourKeepsTheBackdropRemoved) {
    // The colour step is posted to the UI thread, so it cannot run before this UI step ends.
    auto backdrop = platform::testing::runOnUi([&] {
        platform::testing::activate(launchArgs(u""));
        auto b = named<Controls::Canvas>(u"splashBackdrop");
        // Raised inside the activation's own UI step, so it runs before the posted colour step.
        for (HRESULT h : engine_.raiseRenderingStarted()) EXPECT_EQ(h, S_OK);
        return b;
    });
    // The late colour still paints the detached backdrop, but the backdrop is not put back: the
    // panel stays empty.
    EXPECT_TRUE(eventually([&] { return backdropColour(backdrop) == Windows::UI::Color{255, 255, 128, 0}; }));
    EXPECT_FALSE(backdropShown());
    EXPECT_EQ(platform::testing::runOnUi([] { return platform::testing::describeWindow(); }),
              "Frame(MainPage(SwapChainPanel()))");
    // The backdrop is released on the UI thread, where it was made.
    platform::testing::runOnUi([&] { backdrop = nullptr; });
}

// Ending the page adds exactly one call, removing its own rendering subscription. A foreign engine
// subscription and a foreign size handler stay. The page's size handler is removed only while the
// splash is still shown; after rendering started it was already gone.
TEST_F(MainPageTest, ThePageEndRemovesOnlyItsOwnSubscriptions) {
    struct Case {
        const char* name;
        bool renderingStarted;
    };
    const Case cases[] = {{"splash shown", false}, {"after rendering started", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        removeManifest();
        platform::testing::runOnUi([] { platform::testing::resetWindow(); });
        launch();
        if (c.renderingStarted) raiseRenderingStarted();
        // Someone else's subscriptions stay.
        auto otherHandler = UnityPlayer::makeRenderingStartedHandler([] {});
        UnityPlayer::EventRegistrationToken otherToken;
        // Made directly from the test thread; the fake's lock covers it.
        engine_.add_RenderingStarted(otherHandler.get(), &otherToken);
        auto otherSize = platform::testing::runOnUi([] { return Window::Current()->SizeChanged([](auto&&, auto&&) {}); });
        const auto handlersBefore = sizeHandlers();
        auto before = engine_.calls();

        ASSERT_TRUE(emptyWindowAndAwaitPageEnd());
        // The page ends on the UI thread, also when a work item let it go last.
        ASSERT_TRUE(eventually([&] { return engine_.calls().size() > before.size(); }));
        platform::testing::drainUi();

        auto calls = engine_.calls();
        std::vector<std::string> added(calls.begin() + std::ptrdiff_t(before.size()), calls.end());
        ASSERT_EQ(added.size(), 1u);
        // rfind at position 0 returning 0 means the call starts with that prefix.
        EXPECT_EQ(added[0].rfind("remove_RenderingStarted ", 0), 0u);
        EXPECT_NE(added[0], "remove_RenderingStarted " + std::to_string(otherToken.value));
        EXPECT_EQ(engine_.handlerCount(), 1u);
        const auto expected = handlersBefore - (c.renderingStarted ? 0 : 1);
        EXPECT_TRUE(eventually([&] { return Window::Current()->sizeChangedHandlerCount() == expected; }));
        // The foreign subscriptions are removed here, so the next case starts with the same
        // counts.
        engine_.remove_RenderingStarted(otherToken);
        platform::testing::runOnUi([&] { Window::Current()->SizeChanged(otherSize); });
    }
}

TEST_F(MainPageTest, RenderingStartedAfterThePageHasGoneAnswersDisconnected) {
    removeManifest();
    launch();
    auto handlers = engine_.handlers();
    ASSERT_EQ(handlers.size(), 1u);
    ASSERT_TRUE(emptyWindowAndAwaitPageEnd());
    // The engine still holds the page's handler. Invoked after the page has ended, it returns
    // RPC_E_DISCONNECTED instead of reaching the page.
    EXPECT_EQ(platform::testing::runOnUi([&] { return handlers[0]->Invoke(); }), RPC_E_DISCONNECTED);
}

}  // namespace
}  // namespace apptest
