// The capture loop of a 3D web view: on the UI thread, each finished capture starts the
// next, so the capture rate follows the platform. Frames go to render() by reference.
#include <atomic>
#include <utility>

#include "base/Log.h"
#include "base/UiThread.h"
#include "platform/imaging/bitmap_decoder.h"
#include "platform/ui/display.h"
#include "platform/ui/render_target_bitmap.h"
#include "render/Numbers.h"
#include "render/UwpWebView3D.h"

// The help article that ends the limitations warning: a setting of the build
// (WEBSURFACE_LIMITATIONS_ARTICLE_URL in plugin/CMakeLists.txt).
#ifndef WEBSURFACE_LIMITATIONS_ARTICLE_URL
#error "WEBSURFACE_LIMITATIONS_ARTICLE_URL is not set"
#endif

namespace websurface {

using Windows::Foundation::IAsyncAction;
using Windows::Storage::Streams::InMemoryRandomAccessStream;
using Windows::UI::Xaml::Media::Imaging::RenderTargetBitmap;
namespace Imaging = Windows::Graphics::Imaging;

namespace {

// Largest side of a view that the render-target path captures.
constexpr std::int32_t kMaxRenderTargetSide = 4096;

// Logged by the first view of the process that takes the preview path.
std::atomic<bool> limitationsWarningLogged{false};

std::string limitationsWarning(const std::string& reason) {
    return "Because " + reason +
           ", webviews will have the following limitations:\n"
           "- When a text input is focused, no blinking text caret will appear\n"
           "- Transparent backgrounds will be rendered as black\n"
           "For more details and tips to avoid these limitations, please see this article: " +
           limitationsArticleUrl;
}

std::string previewReason(bool holoLens, std::int32_t w, std::int32_t h, std::int32_t bw, std::int32_t bh) {
    if (holoLens) return "the app is running on a Hololens headset";
    if (w > kMaxRenderTargetSide)
        return "the webview's width (" + std::to_string(w) + " pixels) exceeds " + std::to_string(kMaxRenderTargetSide) +
               " pixels";
    if (h > kMaxRenderTargetSide)
        return "the webview's height (" + std::to_string(h) + " pixels) exceeds " +
               std::to_string(kMaxRenderTargetSide) + " pixels";
    return "the webview's size (" + std::to_string(w) + " x " + std::to_string(h) +
           " pixels) exceeds the size of the application's window (" + std::to_string(bw) + " x " +
           std::to_string(bh) + " pixels)";
}

// A failed capture: the generic failure code is routine and stays silent.
void reportCaptureFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const platform::hresult_error& error) {
        if (error.code() != E_FAIL)
            logError("An exception occurred while rendering. HResult: " + std::to_string(error.code()) +
                     ", message: " + error.messageUtf8());
    } catch (...) {
        logWarning("An unknown exception occurred while rendering.");
    }
}

}  // namespace

const char* const limitationsArticleUrl = WEBSURFACE_LIMITATIONS_ARTICLE_URL;

namespace testing {
void resetLimitationsWarning() { limitationsWarningLogged.store(false); }
}  // namespace testing

PixelArray::PixelArray(std::shared_ptr<Windows::Storage::Streams::IBuffer> buffer) {
    platform::check_pointer(buffer.get());
    auto access = std::dynamic_pointer_cast<Windows::Storage::Streams::IBufferByteAccess>(buffer);
    if (!access) throw platform::hresult_no_interface();
    BYTE* bytes = nullptr;
    platform::check_hresult(access->Buffer(&bytes));
    const std::uint32_t length = buffer->Length();
    if (length > 0) platform::check_pointer(bytes);
    bytes_ = bytes;
    size_ = length;
    buffer_ = std::move(buffer);
}

std::shared_ptr<PixelArray> bufferToArray(const std::shared_ptr<Windows::Storage::Streams::IBuffer>& buffer) {
    return std::make_shared<PixelArray>(buffer);
}

// ---------------------------------------------------------------------------
// Loop steps

void UwpWebView3D::startCaptureLoop() {
    // A running loop goes on by itself; a second chain beside it would only race it.
    if (captureLoopRunning.load()) return;
    continueCaptureLoop();
}

void UwpWebView3D::continueCaptureLoop() {
    // Marked running before destroyed is read, while destroy sets destroyed before it
    // reads this flag: either the loop sees destroyed or destroy sees the loop running.
    captureLoopRunning.store(true);
    if (destroyed.load()) {
        captureStopped.complete();
        captureLoopRunning.store(false);
        return;
    }
    if (!renderingEnabled.load() || !webView) {
        stopCaptureLoop();
        return;
    }
    try {
        frameTimer.tick([this] { captureFrame(); });
    } catch (...) {
        // The capture could not even start: with no step scheduled the loop must not
        // claim to run, or destroy would wait for it forever.
        reportCaptureFailure(std::current_exception());
        stopCaptureLoop();
    }
}

void UwpWebView3D::stopCaptureLoop() {
    captureLoopRunning.store(false);
    // destroy may have found the loop running just before: it waits for captureStopped.
    if (destroyed.load()) captureStopped.complete();
}

void UwpWebView3D::captureFrame() {
    const std::int32_t w = scaledWidth(), h = scaledHeight();
    const auto bounds = Windows::UI::ViewManagement::ApplicationView::GetForCurrentView()->VisibleBounds();
    const std::int32_t bw = truncateToInt32(bounds.Width), bh = truncateToInt32(bounds.Height);
    if (!holoLens && w <= kMaxRenderTargetSide && h <= kMaxRenderTargetSide && w <= bw && h <= bh) {
        captureWithRenderTargetBitmap();
        return;
    }
    if (!limitationsWarningLogged.exchange(true)) logWarning(limitationsWarning(previewReason(holoLens, w, h, bw, bh)));
    startPreviewCapture();
}

void UwpWebView3D::storeFrame(std::shared_ptr<PixelArray> pixels, std::int32_t w, std::int32_t h) {
    std::shared_ptr<PixelArray> previous;
    {
        std::lock_guard lock(pixelMutex);
        previous = std::exchange(pendingPixels, std::move(pixels));
        pendingHeight = h;
        pendingWidth = w;
    }
    // An untaken frame is freed here, outside the lock.
}

void UwpWebView3D::whenCaptured(const IAsyncAction& chain) {
    chain.then(
        [this, alive = alive](const IAsyncAction& finished) {
            if (alive.expired()) return;
            finishCapture(finished);
        },
        platform::Context::UiThread);
}

void UwpWebView3D::finishCapture(const IAsyncAction& chain) {
    try {
        chain.GetResults();
    } catch (...) {
        reportCaptureFailure(std::current_exception());
    }
    continueCaptureLoop();
}

// ---------------------------------------------------------------------------
// Render-target path

void UwpWebView3D::captureWithRenderTargetBitmap() {
    auto bitmap = std::make_shared<RenderTargetBitmap>();
    const double scale = Windows::Graphics::Display::DisplayInformation::GetForCurrentView()->RawPixelsPerViewPixel();
    const std::int32_t w = scaledWidth(), h = scaledHeight();
    // The element's size over the display scale: the bitmap comes back at about the
    // scaled size in physical pixels.
    auto rendering = bitmap->RenderAsync(webView, truncateToInt32(w / scale), truncateToInt32(h / scale));
    whenCaptured(readRenderedPixels(std::move(rendering), std::move(bitmap)));
}

IAsyncAction UwpWebView3D::readRenderedPixels(IAsyncAction rendering, std::shared_ptr<RenderTargetBitmap> bitmap) {
    const std::weak_ptr<void> guard = alive;
    co_await rendering;
    auto reading = bitmap->GetPixelsAsync();
    auto buffer = co_await reading;
    auto pixels = bufferToArray(buffer);
    const std::int32_t w = bitmap->PixelWidth(), h = bitmap->PixelHeight();
    if (guard.expired()) co_return;
    storeFrame(std::move(pixels), w, h);
}

// ---------------------------------------------------------------------------
// Preview path

void UwpWebView3D::startPreviewCapture() {
    // Through the dispatcher, so that other UI work runs between the decision and the capture.
    runOnUiThread([this, alive = alive] {
        if (alive.expired()) return;
        try {
            captureWithPreview();
        } catch (...) {
            reportCaptureFailure(std::current_exception());
            stopCaptureLoop();
        }
    });
}

void UwpWebView3D::captureWithPreview() {
    auto stream = std::make_shared<InMemoryRandomAccessStream>();
    const std::int32_t w = scaledWidth(), h = scaledHeight();
    if (navigating.load() || !renderingEnabled.load() || !webView) {
        // Paused until the page's DOMContentLoaded or until rendering is turned on again.
        stopCaptureLoop();
        return;
    }
    if (!loadedOnce.load()) {
        // Nothing worth a preview before the first page: pass through the dispatcher again.
        continueCaptureLoop();
        return;
    }
    auto capturing = webView->CapturePreviewToStreamAsync(stream);
    whenCaptured(decodePreview(std::move(capturing), std::move(stream), w, h));
}

IAsyncAction UwpWebView3D::decodePreview(IAsyncAction capturing, std::shared_ptr<InMemoryRandomAccessStream> stream,
                                         std::int32_t w, std::int32_t h) {
    const std::weak_ptr<void> guard = alive;
    co_await capturing;
    // The decoder reads the stream from its start; its position after the capture is left as is.
    auto opening = Imaging::BitmapDecoder::CreateAsync(stream);
    auto decoder = co_await opening;
    auto transform = std::make_shared<Imaging::BitmapTransform>();
    transform->ScaledWidth(static_cast<std::uint32_t>(w));
    transform->ScaledHeight(static_cast<std::uint32_t>(h));
    auto decoding = decoder->GetPixelDataTransformedAsync(
        Imaging::BitmapPixelFormat::Bgra8, Imaging::BitmapAlphaMode::Straight, transform,
        Imaging::ExifOrientationMode::RespectExifOrientation, Imaging::ColorManagementMode::DoNotColorManage);
    auto provider = co_await decoding;
    if (guard.expired()) co_return;
    // Detached, not copied: the decoder's bytes become the frame.
    storeFrame(std::make_shared<PixelArray>(provider->DetachPixelData()), w, h);
}

}  // namespace websurface
