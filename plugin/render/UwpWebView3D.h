// The 3D mode of a web view: the control stands off screen, the page is captured
// again and again on the UI thread into a frame of BGRA pixels, and on the engine's
// render thread the newest frame is copied into a dynamic texture on the engine's device.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/UwpWebView.h"
#include "platform/async.h"
#include "platform/d3d11.h"
#include "platform/storage/streams.h"
#include "render/FrameTimer.h"

namespace Windows::UI::Xaml::Media::Imaging {
class RenderTargetBitmap;
}

namespace websurface {

// A captured frame: BGRA bytes, rows packed top to bottom. Handed from the capture to
// the render thread by reference, never copied on the way: it holds either bytes of its
// own (a decoder's, detached) or the platform buffer they came in (a rendered bitmap's).
class PixelArray {
public:
    PixelArray() = default;
    explicit PixelArray(std::size_t size, std::uint8_t value = 0) : own_(size, value) {}
    explicit PixelArray(std::vector<std::uint8_t> bytes) : own_(std::move(bytes)) {}
    // The buffer's first Length() bytes, read through its byte access; a failing HRESULT
    // raises the platform error.
    explicit PixelArray(std::shared_ptr<Windows::Storage::Streams::IBuffer> buffer);

    std::uint8_t* data() noexcept { return buffer_ ? bytes_ : own_.data(); }
    const std::uint8_t* data() const noexcept { return buffer_ ? bytes_ : own_.data(); }
    std::size_t size() const noexcept { return buffer_ ? size_ : own_.size(); }
    bool empty() const noexcept { return size() == 0; }
    std::uint8_t& operator[](std::size_t i) noexcept { return data()[i]; }
    const std::uint8_t& operator[](std::size_t i) const noexcept { return data()[i]; }

private:
    std::vector<std::uint8_t> own_;
    std::shared_ptr<Windows::Storage::Streams::IBuffer> buffer_;
    std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
};

class UwpWebView3D : public UwpWebView {
public:
    UwpWebView3D(std::string id, std::int32_t width, std::int32_t height, bool holoLens);
    ~UwpWebView3D() override;

    void render() override;
    void resize(std::int32_t width, std::int32_t height) override;
    void setRect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) override;
    void setRenderingEnabled(bool enabled) override;
    void setVisible(bool visible) override;
    void zoomIn() override;
    void zoomOut() override;
    std::int32_t toViewCoordinate(std::int32_t value) override;
    std::int32_t scaledHeight() override;
    std::int32_t scaledWidth() override;
    void handleDomContentLoaded(const std::shared_ptr<WebView>& sender,
                                const std::shared_ptr<Windows::UI::Xaml::Controls::WebViewDOMContentLoadedEventArgs>& args)
        override;
    Windows::Foundation::IAsyncAction prepareForDestroy() override;
    bool focusesNativeControl() override;

    float zoomFactor() const { return zoom.load(); }
    bool isCaptureLoopRunning() const { return captureLoopRunning.load(); }

protected:
    // What construction needs that can fail, made before the base posts its set-up
    // with this instance: nothing after that post may throw.
    struct Resources {
        FrameTimer frameTimer;
        Windows::Foundation::AsyncCompletion<void> captureStopped;
    };
    UwpWebView3D(Resources&& resources, std::string id, std::int32_t width, std::int32_t height, bool holoLens);

    // Texture output (UI thread).
    void postUpdateSizeAndTexture();
    void updateSizeAndTexture();
    static platform::com_ptr<ID3D11ShaderResourceView> createTexture(std::int32_t width, std::int32_t height);
    // Hands the view's reference to the engine (render thread).
    void announceTexture(platform::com_ptr<ID3D11ShaderResourceView> view);

    // The capture loop (UI thread).
    void startCaptureLoop();
    void continueCaptureLoop();
    void stopCaptureLoop();
    void captureFrame();
    void captureWithRenderTargetBitmap();
    void startPreviewCapture();
    void captureWithPreview();
    // The asynchronous rest of the two chains, after their capture has started.
    Windows::Foundation::IAsyncAction readRenderedPixels(
        Windows::Foundation::IAsyncAction rendering,
        std::shared_ptr<Windows::UI::Xaml::Media::Imaging::RenderTargetBitmap> bitmap);
    Windows::Foundation::IAsyncAction decodePreview(
        Windows::Foundation::IAsyncAction capturing,
        std::shared_ptr<Windows::Storage::Streams::InMemoryRandomAccessStream> stream, std::int32_t w, std::int32_t h);
    void finishCapture(const Windows::Foundation::IAsyncAction& chain);
    void storeFrame(std::shared_ptr<PixelArray> pixels, std::int32_t width, std::int32_t height);
    // Ends a chain with finishCapture on the UI thread, unless the instance has ended.
    void whenCaptured(const Windows::Foundation::IAsyncAction& chain);

    // Members, in this order.
    Windows::Foundation::AsyncCompletion<void> captureStopped;  // set once the loop has ended for good
    const bool holoLens;
    std::shared_ptr<PixelArray> pendingPixels;  // pixelMutex
    std::mutex pixelMutex;
    std::int32_t pendingHeight = 0;  // pixelMutex
    std::int32_t pendingWidth = 0;   // pixelMutex
    std::atomic<bool> renderingEnabled{true};
    std::atomic<bool> captureLoopRunning{false};  // written on the UI thread only
    FrameTimer frameTimer;                        // UI thread only
    std::atomic<float> zoom{1.0f};
    platform::com_ptr<ID3D11Texture2D> texture;  // textureMutex
    std::mutex textureMutex;
    platform::com_ptr<ID3D11ShaderResourceView> pendingTextureView;  // textureMutex
    std::atomic<std::int32_t> height;
    std::atomic<std::int32_t> width;

    // Expires when the instance ends: UI steps and chain continuations test it first.
    const std::weak_ptr<void> alive;
};

// Copies a frame into mapped texture memory: in one block when the rows of both are
// packed and the sizes agree, otherwise row by row over the part they share.
void copyFrame(const PixelArray& frame, std::int32_t frameWidth, std::int32_t frameHeight, UINT textureWidth,
               UINT textureHeight, std::uint8_t* mapped, UINT rowPitch);

// The bytes of a platform buffer (through its byte access, Length bytes) as a frame that
// keeps the buffer: moved, not copied.
std::shared_ptr<PixelArray> bufferToArray(const std::shared_ptr<Windows::Storage::Streams::IBuffer>& buffer);

// The help article that ends the limitations warning.
extern const char* const limitationsArticleUrl;

namespace testing {
// Lets the once-per-process limitations warning be logged again.
void resetLimitationsWarning();
}  // namespace testing

}  // namespace websurface
