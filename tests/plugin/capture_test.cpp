// The capture loop of 3D web views: which path captures, the limitations warning,
// failures, rendering turned off and on, navigations, and the end of a view.
#include <cstdlib>

#include "platform/testing/d3d11.h"
#include "platform/testing/display.h"
#include "plugin/render_fixture.h"

using namespace websurface;
using namespace websurface::testing;
using platform::testing::failCall;
using platform::testing::injectedFailureCount;
using platform::testing::runOnUi;
using platform::testing::ScriptedWebView;
namespace d3d = platform::testing::d3d11;

namespace {

enum class Path { RenderTarget, Preview };
const char* name(Path p) { return p == Path::RenderTarget ? "render target" : "preview"; }
void PrintTo(Path p, std::ostream* os) { *os << name(p); }

class CaptureTest : public RenderTest {
protected:
    // A window large enough for the render-target path, or too small for the view.
    void windowFor(Path path) {
        Windows::Foundation::Rect bounds{0, 0, path == Path::RenderTarget ? 1280.0f : 10.0f, 720.0f};
        runOnUi([&] { platform::testing::setVisibleBounds(bounds); });
    }
    bool loopRunning(UwpWebView3D* view) {
        return runOnUi([&] { return view->isCaptureLoopRunning(); });
    }
    // A 3D view whose frames come by the path, and its scripted control.
    std::pair<UwpWebView3D*, std::shared_ptr<ScriptedWebView>> viewOn(Path path, std::int32_t width = 16,
                                                                      std::int32_t height = 8) {
        windowFor(path);
        auto* view = newView(width, height);
        return {view, controlOf(view)};
    }
    static std::string warningFor(const std::string& reason) {
        return "Because " + reason +
               ", webviews will have the following limitations:\n"
               "- When a text input is focused, no blinking text caret will appear\n"
               "- Transparent backgrounds will be rendered as black\n"
               "For more details and tips to avoid these limitations, please see this article: " +
               limitationsArticleUrl;
    }
};

// The cases whose steps are the same on both paths, once for each.
class CaptureOnBothPaths : public CaptureTest, public ::testing::WithParamInterface<Path> {};

std::string pathName(const ::testing::TestParamInfo<Path>& info) {
    return info.param == Path::RenderTarget ? "RenderTarget" : "Preview";
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(CaptureTest, CaptureOnBothPaths, ::testing::Values(Path::RenderTarget, Path::Preview),
                         pathName);

// ---------------------------------------------------------------------------
// Which path captures

TEST_F(CaptureTest, PathFollowsSizeWindowAndHeadset) {
    struct Case {
        std::int32_t width, height;
        float boundsWidth, boundsHeight;
        bool holoLens;
        Path path;
        std::string reason;  // of the warning, for the preview path
    };
    const Case cases[] = {
        {4096, 4096, 5000, 5000, false, Path::RenderTarget, ""},
        {4097, 4096, 5000, 5000, false, Path::Preview, "the webview's width (4097 pixels) exceeds 4096 pixels"},
        {4096, 4097, 5000, 5000, false, Path::Preview, "the webview's height (4097 pixels) exceeds 4096 pixels"},
        {1000, 800, 1000, 800, false, Path::RenderTarget, ""},
        {1000, 800, 999.9f, 900, false, Path::Preview,
         "the webview's size (1000 x 800 pixels) exceeds the size of the application's window (999 x 900 pixels)"},
        {1000, 800, 1000, 799.99f, false, Path::Preview,
         "the webview's size (1000 x 800 pixels) exceeds the size of the application's window (1000 x 799 pixels)"},
        {100, 100, 5000, 5000, true, Path::Preview, "the app is running on a Hololens headset"},
        {5000, 100, 5000, 5000, true, Path::Preview, "the app is running on a Hololens headset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.holoLens ? " on a headset" : ""));
        websurface::testing::resetLimitationsWarning();
        runOnUi([&] { platform::testing::setVisibleBounds({0, 0, c.boundsWidth, c.boundsHeight}); });
        auto* view = newView(c.width, c.height, c.holoLens);
        auto control = controlOf(view);
        giveBackTextures();
        // Whichever path runs consumes its failure, silently (E_FAIL), and the loop stops.
        const int bitmaps = injectedFailureCount("RenderTargetBitmap.RenderTargetBitmap");
        const int previews = injectedFailureCount("WebView.CapturePreviewToStreamAsync");
        failCall("RenderTargetBitmap.RenderTargetBitmap", E_FAIL);
        failCall("WebView.CapturePreviewToStreamAsync", E_FAIL);
        domContentLoaded(control);
        ASSERT_TRUE(waitUntil([&] { return !view->isCaptureLoopRunning(); }));
        EXPECT_EQ(injectedFailureCount("RenderTargetBitmap.RenderTargetBitmap") - bitmaps,
                  c.path == Path::RenderTarget ? 1 : 0);
        EXPECT_EQ(injectedFailureCount("WebView.CapturePreviewToStreamAsync") - previews, c.path == Path::Preview ? 1 : 0);
        platform::testing::clearAllFailures();
        EXPECT_TRUE(log.texts('e').empty()) << "E_FAIL is silent";
        if (c.path == Path::Preview)
            EXPECT_EQ(log.texts('w'), std::vector<std::string>{warningFor(c.reason)});
        else
            EXPECT_TRUE(log.texts('w').empty());
        destroy(view);
    }
}

TEST_F(CaptureTest, LimitationsWarningOncePerProcess) {
    windowFor(Path::Preview);
    auto* first = newView(100, 50, false, "first");
    auto* second = newView(60, 40, false, "second");
    for (auto* view : {first, second}) {
        auto control = controlOf(view);
        ASSERT_TRUE(startCaptureLoop(control));
        ASSERT_TRUE(finishHeldCapture(control));
    }
    EXPECT_EQ(log.texts('w'), std::vector<std::string>{warningFor(
                                  "the webview's size (100 x 50 pixels) exceeds the size of the application's window "
                                  "(10 x 720 pixels)")});
}

// ---------------------------------------------------------------------------
// Frames of the two paths

TEST_F(CaptureTest, RenderTargetFramesArePremultipliedPreviewFramesStraightAndScaled) {
    struct Case {
        Path path;
        double displayScale;
        std::uint8_t blue, green, red;  // of a page in colour (alpha 128, red 200, green 100, blue 40)
    };
    const Case cases[] = {
        {Path::RenderTarget, 1.0, 20, 50, 100},
        {Path::RenderTarget, 2.0, 20, 50, 100},
        {Path::Preview, 1.0, 40, 100, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name(c.path)) + " at display scale " + std::to_string(c.displayScale));
        runOnUi([&] { platform::testing::setDisplayScale(c.displayScale); });
        auto [view, control] = viewOn(c.path, 40, 30);
        control->setPageColor(80, 60, {128, 200, 100, 40});  // larger than the view: scaled down
        ASSERT_TRUE(startCaptureLoop(control));
        ASSERT_TRUE(finishHeldCapture(control));
        giveBackTextures();
        render(view);
        auto views = announced();
        ASSERT_EQ(views.size(), 1u);
        auto texture = d3d::readTexture(views[0]);
        ASSERT_EQ(texture.desc.Width, 40u);
        ASSERT_EQ(texture.desc.Height, 30u);
        for (UINT y = 0; y < 30; ++y)
            for (UINT x = 0; x < 40; ++x) {
                const std::uint8_t* p = texture.pixel(x, y);
                ASSERT_LE(std::abs(p[0] - c.blue), 1) << x << "," << y;
                ASSERT_LE(std::abs(p[1] - c.green), 1) << x << "," << y;
                ASSERT_LE(std::abs(p[2] - c.red), 1) << x << "," << y;
                ASSERT_EQ(p[3], 128) << x << "," << y;
            }
        giveBackTextures();
        destroy(view);
    }
}

// ---------------------------------------------------------------------------
// Failures

TEST_P(CaptureOnBothPaths, FailedCaptureKeepsThePreviousFrameAndTheLoopGoesOn) {
    struct Case {
        HRESULT code;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {E_FAIL, {}},
        {E_ACCESSDENIED, {"An exception occurred while rendering. HResult: -2147024891, message: denied"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto [view, control] = viewOn(GetParam());
        control->setPageImage(16, 8, pattern(16, 8));
        ASSERT_TRUE(startCaptureLoop(control));
        ASSERT_TRUE(finishHeldCapture(control)) << "the first frame";
        control->setPageColor(16, 8, {255, 9, 9, 9});
        control->failCaptures(c.code, 1, "denied");
        giveBackTextures();
        ASSERT_TRUE(finishHeldCapture(control)) << "after the failure the next capture starts";
        EXPECT_EQ(log.texts('e'), c.errors);
        EXPECT_TRUE(log.texts('w').empty());
        render(view);
        ASSERT_EQ(announced().size(), 1u);
        auto texture = d3d::readTexture(announced()[0]);
        auto first = pattern(16, 8);
        EXPECT_EQ(texture.pixels, first) << "the frame from before the failure";
        giveBackTextures();
        destroy(view);
    }
}

TEST_F(CaptureTest, FailureWhileStartingACaptureStopsTheLoopAndDestroyGoesOn) {
    struct Case {
        const char* call;
        Path path;
    };
    const Case cases[] = {
        {"RenderTargetBitmap.RenderTargetBitmap", Path::RenderTarget},
        {"RenderTargetBitmap.RenderAsync", Path::RenderTarget},
        {"DisplayInformation.GetForCurrentView", Path::RenderTarget},
        {"ApplicationView.GetForCurrentView", Path::RenderTarget},
        {"InMemoryRandomAccessStream.InMemoryRandomAccessStream", Path::Preview},
        {"WebView.CapturePreviewToStreamAsync", Path::Preview},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        auto [view, control] = viewOn(c.path);
        control->holdCaptures(true);
        giveBackTextures();
        const int failedBefore = injectedFailureCount(c.call);
        failCall(c.call, E_ACCESSDENIED);
        domContentLoaded(control);
        ASSERT_TRUE(waitUntil([&] { return injectedFailureCount(c.call) > failedBefore && !view->isCaptureLoopRunning(); }));
        platform::testing::clearAllFailures();
        auto errors = log.texts('e');
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("An exception occurred while rendering. HResult: -2147024891, message: ", 0), 0u);
        EXPECT_EQ(control->pendingCaptureCount(), 0u) << "no capture runs";
        auto released = control;
        WebView_destroy(view);
        std::erase(views, view);
        EXPECT_TRUE(waitUntil([&] { return released->released(); })) << "destroy does not wait for a stopped loop";
    }
}

// ---------------------------------------------------------------------------
// Starting and stopping

TEST_P(CaptureOnBothPaths, RenderingOffStopsTheLoopAfterTheRunningCaptureAndOnRestartsItOnce) {
    auto [view, control] = viewOn(GetParam());
    ASSERT_TRUE(startCaptureLoop(control));
    domContentLoaded(control);
    drain();
    EXPECT_EQ(control->captureCount(), 1u) << "a running loop starts no second chain";

    WebView_setRenderingEnabled(view, 0);
    control->completeCaptures();
    ASSERT_TRUE(waitUntil([&] { return !view->isCaptureLoopRunning(); }));
    EXPECT_EQ(control->captureCount(), 1u);
    render(view);
    EXPECT_EQ(announced().size(), 1u) << "the running capture still stored its frame";

    WebView_setRenderingEnabled(view, 0);
    WebView_setRenderingEnabled(view, 1);
    WebView_setRenderingEnabled(view, 1);
    ASSERT_TRUE(waitUntil([&] { return control->pendingCaptureCount() == 1; }));
    drain();
    EXPECT_EQ(control->captureCount(), 2u) << "one new start";
    EXPECT_TRUE(loopRunning(view));
    giveBackTextures();
    destroy(view);
}

TEST_P(CaptureOnBothPaths, NavigationPausesThePreviewPathOnly) {
    auto [view, control] = viewOn(GetParam());
    ASSERT_TRUE(startCaptureLoop(control));
    runOnUi([&] { control->raiseNavigationStarting("https://example.test/next"); });
    control->completeCaptures();
    if (GetParam() == Path::RenderTarget) {
        ASSERT_TRUE(waitUntil([&] { return control->captureCount() == 2; })) << "keeps capturing while loading";
    } else {
        ASSERT_TRUE(waitUntil([&] { return !view->isCaptureLoopRunning(); })) << "paused";
        EXPECT_EQ(control->captureCount(), 1u);
    }
    domContentLoaded(control);
    ASSERT_TRUE(waitUntil([&] { return control->pendingCaptureCount() == 1; }));
    drain();
    EXPECT_EQ(control->captureCount(), 2u) << "one chain after the page's DOMContentLoaded";
    destroy(view);
}

TEST_P(CaptureOnBothPaths, RenderingTurnedOnBeforeTheFirstPage) {
    auto [view, control] = viewOn(GetParam());
    control->holdCaptures(true);
    WebView_setRenderingEnabled(view, 0);
    WebView_setRenderingEnabled(view, 1);
    // The preview path keeps passing through the dispatcher: each runOnUi waits behind one step.
    for (int i = 0; i < 5; ++i) runOnUi([] {});
    EXPECT_TRUE(loopRunning(view));
    EXPECT_EQ(control->captureCount(), GetParam() == Path::RenderTarget ? 1u : 0u)
        << "the render-target path captures the control as it is; the preview path waits for a page";
    domContentLoaded(control);
    ASSERT_TRUE(waitUntil([&] { return control->pendingCaptureCount() == 1; }));
    destroy(view);
}

// ---------------------------------------------------------------------------
// The end of a view

TEST_P(CaptureOnBothPaths, DestroyWaitsForTheRunningCapture) {
    auto [view, control] = viewOn(GetParam());
    ASSERT_TRUE(startCaptureLoop(control));
    WebView_destroy(view);
    std::erase(views, view);
    for (int i = 0; i < 3; ++i) drain();
    EXPECT_FALSE(control->released()) << "the loop is still capturing";
    const auto captures = control->captureCount();
    control->completeCaptures();
    ASSERT_TRUE(waitUntil([&] { return control->released(); }));
    EXPECT_EQ(control->captureCount(), captures) << "no capture after the view was marked destroyed";
    EXPECT_TRUE(announced().empty());
    EXPECT_EQ(d3d::liveTextureCount(), texturesBefore);
}

TEST_F(CaptureTest, DestroyOfAViewWhoseLoopNeverRanEndsAtOnce) {
    auto* idle = newView(16, 8);
    auto control = controlOf(idle);
    WebView_destroy(idle);
    std::erase(views, idle);
    EXPECT_TRUE(waitUntil([&] { return control->released(); }));
    EXPECT_EQ(d3d::liveTextureCount(), texturesBefore);
}
