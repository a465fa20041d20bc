// 3D web views: size and zoom, the texture, and the copy on the render thread.
#include <cmath>
#include <cstring>
#include <thread>

#include "core/PluginState.h"
#include "platform/testing/d3d11.h"
#include "platform/ui/xaml.h"
#include "plugin/render_fixture.h"

using namespace websurface;
using namespace websurface::testing;
using platform::testing::runOnUi;
using platform::testing::ScriptedWebView;
namespace d3d = platform::testing::d3d11;

namespace {

// Reads back the texture behind a shader-resource view and keeps only its description, which the
// tests use to check width and height.
D3D11_TEXTURE2D_DESC descOf(ID3D11ShaderResourceView* view) { return d3d::readTexture(view).desc; }

}  // namespace

// ---------------------------------------------------------------------------
// Size and zoom

TEST_F(RenderTest, ZoomStepsInSinglePrecision) {
    // Going by the expected values, each WebView_zoomIn lowers the factor by 0.1 from 1.0: about
    // 0.9, 0.8 and on to 0.2, each with float rounding, and 0.1 is a floor the factor stays at.
    auto* view = newView(1280, 720);
    std::vector<float> seen;
    for (int i = 0; i < 10; ++i) {
        WebView_zoomIn(view);
        seen.push_back(view->zoomFactor());
    }
    // Each step as single-precision arithmetic gives it; the ninth falls below 0.1.
    const std::vector<float> expected = {0x1.ccccccp-1f, 0x1.999998p-1f, 0x1.666664p-1f, 0x1.33333p-1f,
                                         0x1.fffffap-2f, 0x1.999994p-2f, 0x1.33332ep-2f, 0x1.99999p-3f,
                                         0.1f,           0.1f};
    // Exact float equality pins the rounding drift: the eighth value is 0.19999993 rather than
    // 0.2, so the ninth step lands just under 0.1 and the floor applies.
    EXPECT_EQ(seen, expected);
    EXPECT_NEAR(seen[7], 0.19999993, 5e-9) << "the eighth step";

    // A second view starts again at 1.0, showing the factor is kept per view; five WebView_zoomOut
    // calls add 0.1 each and drift upward.
    auto* other = newView(10, 10, false, "other");
    for (int i = 0; i < 5; ++i) WebView_zoomOut(other);
    EXPECT_EQ(other->zoomFactor(), 0x1.800002p+0f) << "about 1.5000001, with no upper bound";
    EXPECT_NEAR(other->zoomFactor(), 1.5000001, 1e-7);
}

TEST_F(RenderTest, ScaledSizesAndViewCoordinatesTruncateTowardZero) {
    struct Case {
        std::int32_t width, height;
        int zoomIns, zoomOuts;
        std::int32_t scaledWidth, scaledHeight;
        std::int32_t coordinate, viewCoordinate;
    };
    // The scaled size and view coordinate are the size or coordinate times the zoom, truncated.
    // For example, 1280 x 0.1 = 128, 720 x 0.1 = 72 and 1000 x 0.1 = 100; at zoom 0.49999991, 101
    // gives 50.49999, so 50, and 3 gives 1.4999997, so 1; at zoom 1.0 the coordinate -7 is
    // unchanged.
    const Case cases[] = {
        {1280, 720, 9, 0, 128, 72, 1000, 100},  // zoom 0.1
        {5, 5, 9, 0, 0, 0, -9, 0},              // 0.5 and -0.9 truncate to 0
        {101, 3, 5, 0, 50, 1, -7, -3},          // zoom 0.49999991: -3.4999 is -3
        {100, 100, 0, 5, 150, 150, -7, -10},    // zoom 1.5000001: -10.5 is -10
        {640, 480, 0, 0, 640, 480, -7, -7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " in " + std::to_string(c.zoomIns) +
                     " out " + std::to_string(c.zoomOuts));
        auto* view = newView(c.width, c.height);
        for (int i = 0; i < c.zoomIns; ++i) WebView_zoomIn(view);
        for (int i = 0; i < c.zoomOuts; ++i) WebView_zoomOut(view);
        // Drained so any UI work queued by the zoom calls has run before the element's Width and
        // Height are compared below.
        drain();
        EXPECT_EQ(view->scaledWidth(), c.scaledWidth);
        EXPECT_EQ(view->scaledHeight(), c.scaledHeight);
        EXPECT_EQ(view->toViewCoordinate(c.coordinate), c.viewCoordinate);
        auto sizes = runOnUi([&] { return std::pair(view->getWebView()->Width(), view->getWebView()->Height()); });
        EXPECT_EQ(sizes, std::pair(double(c.scaledWidth), double(c.scaledHeight))) << "the element has the scaled size";
        // Destroyed inside the loop, waiting for release, so each case's view and control are gone
        // before the next case makes its own.
        destroy(view);
    }
}

TEST_F(RenderTest, ControlStandsOffScreenAndLayoutCallsChangeNothing) {
    auto* view = newView(300, 200);
    auto* headset = newView(300, 200, true, "headset");
    auto describe = [&] {
        return runOnUi([&] {
            auto control = view->getWebView();
            // The RenderTransform is expected to be a TranslateTransform; an X of 10000 and a Y of
            // 0 place the element far to the right.
            auto transform = std::dynamic_pointer_cast<Windows::UI::Xaml::Media::TranslateTransform>(control->RenderTransform());
            return std::to_string(transform->X()) + "," + std::to_string(transform->Y()) + " " +
                   std::to_string(control->Width()) + "x" + std::to_string(control->Height()) + " " +
                   std::to_string(int(control->Visibility()));
        });
    };
    const std::string before = describe();
    // Only the part before the first space, the translation, is pinned here; size and visibility
    // are compared after the layout calls.
    EXPECT_EQ(before.substr(0, before.find(' ')), "10000.000000,0.000000");
    WebView_setRect(view, 1, 2, 3, 4);
    WebView_setVisible(view, 0);
    drain();
    // WebView_setRect and WebView_setVisible on a 3D view must leave translation, size and
    // visibility exactly as they were.
    EXPECT_EQ(describe(), before);
    // The view made with holoLens set is expected not to focus its native control, unlike the
    // plain one.
    EXPECT_TRUE(view->focusesNativeControl());
    EXPECT_FALSE(headset->focusesNativeControl());
}

// ---------------------------------------------------------------------------
// The copy into the texture

TEST(BufferToArray, TheFrameKeepsTheBufferAndReadsItInPlace) {
    using Windows::Storage::Streams::Buffer;
    using Windows::Storage::Streams::IBuffer;
    auto buffer = Buffer::fromBytes(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
    buffer->Length(6);  // only the used bytes make the frame
    auto frame = bufferToArray(buffer);
    // Same data pointer: bufferToArray reads the buffer's bytes in place instead of copying them.
    EXPECT_EQ(frame->data(), buffer->data());
    EXPECT_EQ(frame->size(), 6u);
    std::weak_ptr<IBuffer> held = buffer;
    buffer.reset();
    // The test's own reference is gone, so only the frame can keep the weak pointer alive; byte 5
    // still reads 6.
    EXPECT_FALSE(held.expired()) << "the frame holds its buffer";
    EXPECT_EQ((*frame)[5], 6);

    // A buffer without byte access, or none.
    struct Opaque final : IBuffer {
        std::uint32_t Capacity() const override { return 4; }
        std::uint32_t Length() const override { return 4; }
        void Length(std::uint32_t) override {}
    };
    // Maps any exception from bufferToArray to its HRESULT through platform::to_hresult, and a
    // normal return to S_OK.
    auto code = [](std::shared_ptr<IBuffer> b) {
        try {
            bufferToArray(b);
            return S_OK;
        } catch (...) {
            return platform::to_hresult();
        }
    };
    EXPECT_EQ(code(std::make_shared<Opaque>()), E_NOINTERFACE);
    EXPECT_EQ(code(nullptr), E_POINTER);
}

// Mapped memory is pitch bytes per texture row, prefilled with 0xEE, so any byte copyFrame should
// not touch still reads 0xEE.
TEST(CopyFrame, BlockOrRowsHonouringThePitch) {
    struct Case {
        const char* name;
        std::int32_t frameWidth, frameHeight;
        std::size_t frameBytes;  // may be fewer than the size says
        UINT textureWidth, textureHeight, pitch;
        std::int32_t rowsCopied, pixelsPerRow;
    };
    // Rows copied are the smaller of the two heights and pixels per row the smaller of the widths.
    // With pitch 64, a 16-wide frame's rows are 64 bytes and pack into one block, while a 10-wide
    // frame's 40-byte rows leave padding. The short frame has 8 x 3 x 4 + 5 = 101 bytes: three
    // whole 32-byte rows, so only 3 rows are copied.
    const Case cases[] = {
        {"packed, same size: one block", 16, 4, 16 * 4 * 4, 16, 4, 64, 4, 16},
        {"padded rows, same size", 10, 3, 10 * 3 * 4, 10, 3, 64, 3, 10},
        {"frame larger than the texture", 20, 10, 20 * 10 * 4, 10, 5, 64, 5, 10},
        {"frame smaller than the texture", 6, 4, 6 * 4 * 4, 12, 8, 64, 4, 6},
        {"frame shorter than its size says", 8, 8, 8 * 3 * 4 + 5, 8, 8, 64, 3, 8},
        {"frame of width 0", 0, 4, 16, 4, 4, 16, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PixelArray frame(c.frameBytes);
        // Byte i holds i x 7 + 1 (mod 256), so a copy that is shifted or misaligned by any amount
        // shows up as wrong values.
        for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = std::uint8_t(i * 7 + 1);
        std::vector<std::uint8_t> mapped(std::size_t(c.pitch) * c.textureHeight, 0xEE);
        copyFrame(frame, c.frameWidth, c.frameHeight, c.textureWidth, c.textureHeight, mapped.data(), c.pitch);
        for (UINT y = 0; y < c.textureHeight; ++y)
            for (UINT b = 0; b < c.pitch; ++b) {
                bool copied = std::int32_t(y) < c.rowsCopied && std::int32_t(b) < c.pixelsPerRow * 4;
                // The source offset uses the frame's own row length, frameWidth x 4, not the
                // pitch: texture row y, byte b comes from frame byte y x frameWidth x 4 + b.
                std::uint8_t expected =
                    copied ? frame[std::size_t(y) * c.frameWidth * 4 + b] : std::uint8_t(0xEE);
                ASSERT_EQ(mapped[std::size_t(y) * c.pitch + b], expected) << "row " << y << " byte " << b;
            }
    }
}

// The capture is requested at the frame's size, the view is then resized, and the stored frame
// must still land in the new texture at its top-left.
TEST_F(RenderTest, FramesReachTheTextureWholeAfterShrinkAndGrowth) {
    struct Case {
        const char* name;
        std::int32_t frameWidth, frameHeight, textureWidth, textureHeight;
    };
    // The stand-in's mapped rows are 64-byte aligned: width 16 is one block, width 10 is not.
    const Case cases[] = {
        {"same size, packed rows", 16, 6, 16, 6},
        {"same size, padded rows", 10, 6, 10, 6},
        {"shrunk texture: the frame's top-left part", 24, 12, 10, 5},
        {"grown texture: the frame fills its top-left part", 6, 4, 12, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* view = newView(c.frameWidth, c.frameHeight);
        auto control = controlOf(view);
        control->setPageImage(c.frameWidth, c.frameHeight, pattern(c.frameWidth, c.frameHeight));
        control->holdCaptures(true);
        domContentLoaded(control);
        // Checked with no wait, so the capture request exists before the resize below changes the
        // texture size.
        ASSERT_EQ(control->pendingCaptureCount(), 1u) << "captured at the frame's size";
        WebView_resize(view, c.textureWidth, c.textureHeight);
        drain();
        ASSERT_TRUE(finishHeldCapture(control));
        // Gives back whatever was announced so far and clears the log, so announced() after the
        // render lists only that render's view.
        giveBackTextures();
        render(view);
        auto views = announced();
        ASSERT_EQ(views.size(), 1u);
        auto snapshot = d3d::readTexture(views[0]);
        ASSERT_EQ(snapshot.desc.Width, UINT(c.textureWidth));
        ASSERT_EQ(snapshot.desc.Height, UINT(c.textureHeight));
        auto expected = pattern(c.frameWidth, c.frameHeight);
        // Only the overlap is compared: 24x12 into 10x5 checks 10x5 pixels, and 6x4 into 12x9
        // checks 6x4; the rest of a grown texture is not checked.
        for (std::int32_t y = 0; y < std::min(c.frameHeight, c.textureHeight); ++y)
            for (std::int32_t x = 0; x < std::min(c.frameWidth, c.textureWidth); ++x)
                ASSERT_EQ(0, std::memcmp(snapshot.pixel(x, y), &expected[(std::size_t(y) * c.frameWidth + x) * 4], 4))
                    << "pixel " << x << "," << y;
        giveBackTextures();
        destroy(view);
    }
}

// ---------------------------------------------------------------------------
// Announcements

TEST_F(RenderTest, OnlyTheNewestPendingViewIsAnnouncedAndTheOlderReleased) {
    auto* view = newView(30, 20);
    auto control = controlOf(view);
    // The first texture's view exists but is not yet announced; announcement waits for a rendered
    // frame.
    EXPECT_EQ(d3d::liveViewCount(), viewsBefore + 1) << "the first texture's view, pending";
    ASSERT_TRUE(startCaptureLoop(control));
    // Two resizes in a row each make a texture, yet the live counts must stay one above the start,
    // so each replaced pending view and texture is freed.
    WebView_resize(view, 40, 30);
    WebView_resize(view, 50, 40);
    drain();
    EXPECT_EQ(d3d::liveViewCount(), viewsBefore + 1) << "replaced views are released, never announced";
    EXPECT_EQ(d3d::liveTextureCount(), texturesBefore + 1);
    ASSERT_TRUE(finishHeldCapture(control));
    render(view);
    auto views = announced();
    ASSERT_EQ(views.size(), 1u);
    // The one announcement carries the newest size, 50x40, and the view's id v3d.
    EXPECT_EQ(descOf(views[0]).Width, 50u);
    EXPECT_EQ(descOf(views[0]).Height, 40u);
    EXPECT_EQ(log.messages().back().id, "v3d");
}

TEST_F(RenderTest, NoAnnouncementWithoutAFrame) {
    auto* view = newView(16, 16);
    auto control = controlOf(view);
    // Captures are held and DOMContentLoaded has not been raised, so no frame exists when the
    // renders below run.
    control->holdCaptures(true);
    const auto maps = d3d::mapCount();
    render(view);
    render(view);
    EXPECT_TRUE(announced().empty()) << "a view is pending, but no frame came";
    EXPECT_EQ(d3d::mapCount(), maps) << "nothing mapped";

    domContentLoaded(control);
    ASSERT_TRUE(finishHeldCapture(control));
    render(view);
    EXPECT_EQ(announced().size(), 1u) << "announced with the first frame";
    render(view);
    EXPECT_EQ(announced().size(), 1u);
    // The first frame both announces the pending view and is copied with one Map; a second render
    // of the same frame maps nothing more.
    EXPECT_EQ(d3d::contextCounts(device.get()).maps, 1u) << "each frame is copied once";

    ASSERT_TRUE(finishHeldCapture(control));
    render(view);
    // The second frame is mapped and flushed again but, with no new texture pending, brings no
    // second announcement.
    EXPECT_EQ(announced().size(), 1u) << "a new frame alone announces nothing";
    EXPECT_EQ(d3d::contextCounts(device.get()).maps, 2u);
    EXPECT_EQ(d3d::contextCounts(device.get()).flushes, 2u);
}

TEST_F(RenderTest, FailedMapDropsTheFrameButStillAnnounces) {
    auto* view = newView(16, 16);
    auto control = controlOf(view);
    ASSERT_TRUE(startCaptureLoop(control));
    ASSERT_TRUE(finishHeldCapture(control));
    // The next Map on the device context fails with E_FAIL; render must still announce the pending
    // view and log the error once, with no Unmap.
    platform::testing::failCall("ID3D11DeviceContext.Map", E_FAIL);
    render(view);
    EXPECT_EQ(announced().size(), 1u);
    EXPECT_EQ(log.texts('e'),
              std::vector<std::string>{"[UwpWebView::render] ID3D11DeviceContext::Map failed with result: -2147467259"});
    auto counts = d3d::contextCounts(device.get());
    EXPECT_EQ(counts.failedMaps, 1u);
    EXPECT_EQ(counts.unmaps, 0u);
    render(view);
    // A further render maps nothing, so the failed frame is not retried.
    EXPECT_EQ(d3d::contextCounts(device.get()).maps, 1u) << "the frame was dropped, not kept for later";
}

TEST_F(RenderTest, TexturesLiveUntilTheEngineGivesEveryAnnouncedViewBack) {
    auto* view = newView(20, 10);
    auto control = controlOf(view);
    ASSERT_TRUE(startCaptureLoop(control));
    // Each size is captured and rendered in turn, giving one announced view per size; the first
    // equals the current size but still yields its own.
    for (auto [w, h] : {std::pair(20, 10), std::pair(30, 15), std::pair(10, 40)}) {
        WebView_resize(view, w, h);
        drain();
        ASSERT_TRUE(finishHeldCapture(control));
        render(view);
    }
    auto views = announced();
    ASSERT_EQ(views.size(), 3u);
    for (auto* v : views) EXPECT_EQ(d3d::referenceCount(v), 1u) << "the engine holds the only reference";
    destroy(view);
    // After destroy, each announced view and its texture stay alive until WebView_destroyTexture
    // gives them back, after which the counts return to the start.
    EXPECT_EQ(d3d::liveTextureCount(), texturesBefore + 3) << "each announced view keeps its texture";
    EXPECT_EQ(d3d::liveViewCount(), viewsBefore + 3);
    giveBackTextures();
    EXPECT_EQ(d3d::liveTextureCount(), texturesBefore);
    EXPECT_EQ(d3d::liveViewCount(), viewsBefore);
}

TEST_F(RenderTest, ASizeOfZeroKeepsThePreviousTexture) {
    auto* view = newView(5, 5);
    auto control = controlOf(view);
    ASSERT_TRUE(startCaptureLoop(control));
    ASSERT_TRUE(finishHeldCapture(control));
    render(view);
    ASSERT_EQ(announced().size(), 1u);
    giveBackTextures();

    // Zoomed on the UI thread, so that every texture update runs at the final zoom: 5 x 0.1 is 0.
    runOnUi([&] {
        for (int i = 0; i < 9; ++i) WebView_zoomIn(view);
    });
    drain();
    // The zero-size texture creation must be logged as the first error, and the later 8x8 frame
    // must then not lead to an announcement.
    ASSERT_FALSE(log.texts('e').empty());
    EXPECT_EQ(log.texts('e').front(), "Texture creation failed with code: 2147942487");
    control->setPageImage(8, 8, pattern(8, 8));
    ASSERT_TRUE(finishHeldCapture(control));
    render(view);
    EXPECT_TRUE(announced().empty()) << "no new texture, nothing announced";

    // A view that never had a texture drops its frames.
    auto* empty = newView(0, 0, false, "empty");
    auto emptyControl = controlOf(empty);
    emptyControl->setPageImage(8, 8, pattern(8, 8));
    ASSERT_TRUE(startCaptureLoop(emptyControl));
    ASSERT_TRUE(finishHeldCapture(emptyControl));
    const auto maps = d3d::mapCount();
    render(empty);
    EXPECT_EQ(d3d::mapCount(), maps);
    EXPECT_TRUE(announced().empty());
}

TEST_F(RenderTest, NoSendFunctionReleasesTheViewItCouldNotAnnounce) {
    auto* view = newView(16, 16);
    auto control = controlOf(view);
    ASSERT_TRUE(startCaptureLoop(control));
    ASSERT_TRUE(finishHeldCapture(control));
    // Saves the current send function and restores it right after the one render, so later tests
    // and this test's destroy see it again.
    SendMessageCallback saved = sendMessageFunction.load();
    WebView_setSendMessageFunction(nullptr);
    render(view);
    WebView_setSendMessageFunction(saved);
    EXPECT_EQ(log.texts('e'), std::vector<std::string>{"Can't send message, because the _unitySendMessage function is NULL"});
    destroy(view);
    // With no way to announce, the view's texture must not linger: after destroy, no texture or
    // view beyond the start remains.
    EXPECT_EQ(d3d::liveTextureCount(), texturesBefore);
    EXPECT_EQ(d3d::liveViewCount(), viewsBefore);
}

// The engine's render thread copies while the UI thread captures and resizes. Captures
// are completed from the test's thread, as a platform would complete them later.
TEST_F(RenderTest, RenderThreadCopiesWhileTheLoopCapturesAndResizes) {
    auto* view = newView(64, 32);
    auto control = controlOf(view);
    control->holdCaptures(true);
    std::atomic<bool> stop{false};
    // Renders in a tight loop on its own thread, like the engine's render thread, until stop is
    // set.
    std::thread renderThread([&] {
        while (!stop.load()) render(view);
    });
    // Join sets stop and joins in its destructor, so the thread ends even when an ASSERT returns
    // from the test early.
    struct Join {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Join() {
            stop.store(true);
            thread.join();
        }
    } join{stop, renderThread};
    domContentLoaded(control);
    // Each poll completes whatever capture the loop has asked for, taking the platform's part,
    // then checks the number of announcements.
    auto announcedAtLeast = [&](std::size_t count) {
        return waitUntil([&] {
            control->completeCaptures();
            return announced().size() >= count;
        });
    };
    ASSERT_TRUE(announcedAtLeast(1));
    std::size_t expected = 1;
    // Each resize must bring one more announcement whose texture has the new size, while the
    // render thread keeps copying.
    for (auto [w, h] : {std::pair(48, 24), std::pair(80, 40), std::pair(16, 16)}) {
        WebView_resize(view, w, h);
        ASSERT_TRUE(announcedAtLeast(++expected));
        auto desc = descOf(announced().back());
        EXPECT_EQ(desc.Width, UINT(w));
        EXPECT_EQ(desc.Height, UINT(h));
    }
    // Stop is set, so the render loop ends after its current call. Pixel (15, 15) is the far
    // corner of the last 16x16 texture, and an alpha of 255 shows a frame reached it.
    stop.store(true);
    EXPECT_TRUE(waitUntil([&] {
        control->completeCaptures();
        return d3d::readTexture(announced().back()).pixel(15, 15)[3] == 255;
    })) << "the default page, opaque white, reaches the newest texture";
}
