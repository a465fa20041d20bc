#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <vector>

#include "platform/testing/display.h"
#include "platform/ui/render_target_bitmap.h"
#include "web_view_fixture.h"

using namespace websurface_test;
using Windows::Foundation::AsyncStatus;
using Windows::Storage::Streams::InMemoryRandomAccessStream;
using Windows::UI::Xaml::Media::Imaging::RenderTargetBitmap;

namespace {

struct Picture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bgra;  // straight alpha
};

Picture decodePng(const std::vector<std::uint8_t>& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {};
    image.format = PNG_FORMAT_BGRA;
    Picture p{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, p.bgra.data(), 0, nullptr)) return {};
    return p;
}

// A page of w x h pixels whose blue byte is the pixel's index, opaque.
std::vector<std::uint8_t> indexedPage(int w, int h) {
    std::vector<std::uint8_t> px;
    for (int i = 0; i < w * h; ++i) px.insert(px.end(), {static_cast<std::uint8_t>(i), 0, 0, 255});
    return px;
}

class WebViewCaptureTest : public WebViewTest {
protected:
    void TearDown() override {
        runOnUi([] { platform::testing::resetDisplay(); });
        WebViewTest::TearDown();
    }
    Windows::Foundation::IAsyncAction capture(const std::shared_ptr<InMemoryRandomAccessStream>& stream) {
        return runOnUi([&] { return view->CapturePreviewToStreamAsync(stream); });
    }
};

}  // namespace

TEST_F(WebViewCaptureTest, PreviewIsAPngOfThePageWithStraightAlpha) {
    // Premultiplied: half-transparent full red, then an opaque colour.
    scripted->setPageImage(2, 1, {0, 0, 128, 128, 10, 20, 30, 255});
    auto stream = std::make_shared<InMemoryRandomAccessStream>();
    capture(stream).get();
    EXPECT_EQ(stream->Position(), stream->Size()) << "written at the stream's position";
    auto picture = decodePng(stream->bytes());
    EXPECT_EQ(picture.width, 2u);
    EXPECT_EQ(picture.height, 1u);
    EXPECT_EQ(picture.bgra, (std::vector<std::uint8_t>{0, 0, 255, 128, 10, 20, 30, 255}));

    // Without a picture of its own the page is opaque white at the control's size.
    ScriptedWebView::reset();
    runOnUi([&] {
        view = std::make_shared<WebView>(WebViewExecutionMode::SeparateThread);
        view->Width(3);
        view->Height(2);
    });
    stream = std::make_shared<InMemoryRandomAccessStream>();
    capture(stream).get();
    picture = decodePng(stream->bytes());
    EXPECT_EQ(picture.width, 3u);
    EXPECT_EQ(picture.height, 2u);
    EXPECT_EQ(picture.bgra, std::vector<std::uint8_t>(3 * 2 * 4, 255));
}

TEST_F(WebViewCaptureTest, CapturesFailOrWaitAsTheTestSays) {
    scripted->setPageColor(4, 4, Windows::UI::Colors::Black());
    scripted->failCaptures(E_FAIL, 1, "lost the page");
    auto failed = capture(std::make_shared<InMemoryRandomAccessStream>());
    EXPECT_EQ(failed.ErrorCode(), E_FAIL);

    scripted->holdCaptures(true);
    auto stream = std::make_shared<InMemoryRandomAccessStream>();
    auto held = capture(stream);
    auto cancelled = capture(std::make_shared<InMemoryRandomAccessStream>());
    EXPECT_EQ(held.Status(), AsyncStatus::Started);
    EXPECT_EQ(scripted->pendingCaptureCount(), 2u);
    cancelled.Cancel();
    scripted->completeCaptures();
    EXPECT_EQ(held.Status(), AsyncStatus::Completed);
    EXPECT_EQ(cancelled.Status(), AsyncStatus::Canceled);
    EXPECT_EQ(decodePng(stream->bytes()).width, 4u);
    EXPECT_EQ(scripted->captureCount(), 3u);
    EXPECT_EQ(runOnUi([&] { return codeOf([&] { view->CapturePreviewToStreamAsync(nullptr); }); }), E_INVALIDARG);
}

TEST_F(WebViewCaptureTest, RenderTargetBitmapScalesThePageToPhysicalPixels) {
    scripted->setPageImage(4, 2, indexedPage(4, 2));
    struct Case {
        double scale;
        int scaledWidth, scaledHeight;
        int pixelWidth, pixelHeight;
        std::vector<std::uint8_t> blues;  // the blue byte of each pixel, row by row
    };
    const std::vector<Case> cases = {
        {1.0, 0, 0, 4, 2, {0, 1, 2, 3, 4, 5, 6, 7}},  // the page's own size
        {1.0, 2, 1, 2, 1, {0, 2}},                    // half size, nearest pixels
        {2.0, 2, 1, 4, 2, {0, 1, 2, 3, 4, 5, 6, 7}},  // DIPs times the display scale
        {1.0, 2, 0, 2, 1, {0, 2}},                    // height from the page's aspect ratio
        {1.0, 8, 2, 8, 2, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7}},
    };
    for (const auto& c : cases) {
        auto bitmap = runOnUi([&] {
            platform::testing::setDisplayScale(c.scale);
            auto b = std::make_shared<RenderTargetBitmap>();
            b->RenderAsync(view, c.scaledWidth, c.scaledHeight);
            return b;
        });
        auto [w, h, buffer] = runOnUi([&] {
            return std::tuple{bitmap->PixelWidth(), bitmap->PixelHeight(), bitmap->GetPixelsAsync()};
        });
        EXPECT_EQ(w, c.pixelWidth);
        EXPECT_EQ(h, c.pixelHeight);
        auto bytes = Windows::Storage::Streams::bufferBytes(buffer.get());
        std::vector<std::uint8_t> blues;
        for (std::size_t i = 0; i < bytes.size(); i += 4) blues.push_back(bytes[i]);
        EXPECT_EQ(blues, c.blues) << c.scale << " " << c.scaledWidth << "x" << c.scaledHeight;
    }

    // Any other element renders transparent at its size.
    auto [w, h, transparent] = runOnUi([&] {
        platform::testing::setDisplayScale(2.0);
        auto image = std::make_shared<Windows::UI::Xaml::Controls::Image>();
        image->Width(3);
        image->Height(2);
        auto b = std::make_shared<RenderTargetBitmap>();
        b->RenderAsync(image);
        return std::tuple{b->PixelWidth(), b->PixelHeight(), b->GetPixelsAsync()};
    });
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 4);
    auto bytes = Windows::Storage::Streams::bufferBytes(transparent.get());
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::vector<std::uint8_t>(6 * 4 * 4, 0));
}

TEST_F(WebViewCaptureTest, RenderTargetBitmapHandsOverThePicturesBytesWithoutCopies) {
    scripted->setPageImage(4, 2, indexedPage(4, 2));
    auto render = [&](int w, int h) {
        auto bitmap = runOnUi([] { return std::make_shared<RenderTargetBitmap>(); });
        runOnUi([&] { return bitmap->RenderAsync(view, w, h); }).get();
        return std::pair(bitmap, runOnUi([&] { return bitmap->GetPixelsAsync(); }).get());
    };
    // At the picture's own size, every bitmap and every buffer holds the page's one picture.
    auto [first, firstBuffer] = render(4, 2);
    auto [second, secondBuffer] = render(4, 2);
    auto again = runOnUi([&] { return first->GetPixelsAsync(); }).get();
    auto bytes = Windows::Storage::Streams::bufferBytes(firstBuffer);
    EXPECT_EQ(bytes.size(), 4u * 2 * 4);
    EXPECT_EQ(Windows::Storage::Streams::bufferBytes(secondBuffer).data(), bytes.data());
    EXPECT_EQ(Windows::Storage::Streams::bufferBytes(again).data(), bytes.data());
    // The buffer keeps the picture alive after the bitmap and the page have moved on.
    runOnUi([&] { first.reset(); });
    scripted->setPageImage(1, 1, {1, 2, 3, 255});
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), indexedPage(4, 2));
    // At another size the bitmap has pixels of its own.
    auto [half, halfBuffer] = render(2, 1);
    EXPECT_NE(Windows::Storage::Streams::bufferBytes(halfBuffer).data(), bytes.data());
    EXPECT_EQ(Windows::Storage::Streams::bufferBytes(halfBuffer).size(), 2u * 1 * 4);
    runOnUi([&] {
        second.reset();
        half.reset();
    });
}
