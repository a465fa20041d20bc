#include "render/UwpWebView3D.h"

#include <cstring>

#include "base/Log.h"
#include "base/UiThread.h"
#include "core/PluginState.h"
#include "engine/unity_interfaces.h"
#include "render/Numbers.h"

namespace websurface {

using Windows::Foundation::AsyncCompletion;
using Windows::Foundation::IAsyncAction;

namespace {

// The engine's device; it belongs to the engine and is neither kept nor released.
ID3D11Device* engineDevice() {
    IUnityInterfaces* interfaces = unityInterfaces.load();
    if (!interfaces) return nullptr;
    auto* graphics = interfaces->Get<IUnityGraphicsD3D11>();
    return graphics ? graphics->GetDevice() : nullptr;
}

std::string unsignedCode(HRESULT code) { return std::to_string(static_cast<std::uint32_t>(code)); }

}  // namespace

// The constructor's fallible work is done in Resources before the base posts its set-up
// with this instance, so a failure can never leave that step pointing at freed memory.
UwpWebView3D::UwpWebView3D(std::string id, std::int32_t width, std::int32_t height, bool holoLens)
    : UwpWebView3D(Resources{}, std::move(id), width, height, holoLens) {}

// Off screen: 10000 device-independent pixels to the right of the window.
UwpWebView3D::UwpWebView3D(Resources&& resources, std::string id, std::int32_t width, std::int32_t height,
                           bool holoLens)
    : UwpWebView(std::move(id), 10000, 0, width, height, false),
      captureStopped(std::move(resources.captureStopped)),
      holoLens(holoLens),
      frameTimer(resources.frameTimer),
      height(height),
      width(width),
      alive(lifetime) {
    // Two hops, so that the first texture is made after everything already queued on the
    // UI thread when the first hop runs, the base's set-up included.
    try {
        runOnUiThread([this, alive = alive] {
            if (alive.expired()) return;
            postUpdateSizeAndTexture();
        });
    } catch (...) {
        // The instance stands without a texture until its next resize or zoom.
        try {
            logError("[WebView_new] The texture of the new webview could not be scheduled.");
        } catch (...) {
        }
    }
}

UwpWebView3D::~UwpWebView3D() = default;

// ---------------------------------------------------------------------------
// Overrides

void UwpWebView3D::resize(std::int32_t newWidth, std::int32_t newHeight) {
    width.store(newWidth);
    height.store(newHeight);
    postUpdateSizeAndTexture();
}

void UwpWebView3D::setRect(std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}

void UwpWebView3D::setRenderingEnabled(bool enabled) {
    bool was = renderingEnabled.exchange(enabled);
    if (enabled && !was) {
        runOnUiThread([this, alive = alive] {
            if (alive.expired()) return;
            startCaptureLoop();
        });
    }
}

void UwpWebView3D::setVisible(bool) {}

void UwpWebView3D::zoomIn() {
    float next = zoom.load() - 0.1f;
    if (next < 0.1f) next = 0.1f;
    zoom.store(next);
    postUpdateSizeAndTexture();
}

void UwpWebView3D::zoomOut() {
    zoom.store(zoom.load() + 0.1f);
    postUpdateSizeAndTexture();
}

std::int32_t UwpWebView3D::toViewCoordinate(std::int32_t value) {
    return truncateToInt32(zoom.load() * static_cast<float>(value));
}

std::int32_t UwpWebView3D::scaledHeight() { return truncateToInt32(static_cast<float>(height.load()) * zoom.load()); }

std::int32_t UwpWebView3D::scaledWidth() { return truncateToInt32(static_cast<float>(width.load()) * zoom.load()); }

void UwpWebView3D::handleDomContentLoaded(
    const std::shared_ptr<WebView>& sender,
    const std::shared_ptr<Windows::UI::Xaml::Controls::WebViewDOMContentLoadedEventArgs>& args) {
    if (destroyed.load()) return;
    UwpWebView::handleDomContentLoaded(sender, args);
    startCaptureLoop();
}

IAsyncAction UwpWebView3D::prepareForDestroy() {
    IAsyncAction stopped = captureLoopRunning.load() ? captureStopped.operation() : platform::completedAction();
    AsyncCompletion<void> done;
    stopped.then(
        [this, done](const IAsyncAction&) {
            {
                std::lock_guard lock(pixelMutex);
                pendingPixels.reset();
            }
            done.complete();
        },
        platform::Context::ThreadPool);
    return done.operation();
}

bool UwpWebView3D::focusesNativeControl() { return !holoLens; }

// ---------------------------------------------------------------------------
// Texture

void UwpWebView3D::postUpdateSizeAndTexture() {
    runOnUiThread([this, alive = alive] {
        if (alive.expired()) return;
        updateSizeAndTexture();
    });
}

void UwpWebView3D::updateSizeAndTexture() {
    if (!webView) return;  // the set-up failed: there is no control to size and nothing to show
    webView->Width(static_cast<double>(scaledWidth()));
    webView->Height(static_cast<double>(scaledHeight()));
    auto view = createTexture(scaledWidth(), scaledHeight());
    // No texture of the new size (a size of 0, or beyond the device): the previous one
    // stays, and frames of the new size are copied into it row by row.
    if (!view) return;
    platform::com_ptr<ID3D11Resource> resource;
    view->GetResource(resource.put());
    HRESULT queried;
    {
        std::lock_guard lock(textureMutex);
        texture = nullptr;
        queried = resource->QueryInterface(ID3D11Texture2D::iid, texture.put_void());
        resource = nullptr;
        pendingTextureView = std::move(view);
    }
    if (queried != S_OK) logError("Getting the texture failed with error code: " + unsignedCode(queried));
}

platform::com_ptr<ID3D11ShaderResourceView> UwpWebView3D::createTexture(std::int32_t textureWidth,
                                                                        std::int32_t textureHeight) {
    ID3D11Device* device = engineDevice();
    if (!device) {
        logError("Texture creation failed with code: " + unsignedCode(E_POINTER));
        return nullptr;
    }
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = static_cast<UINT>(textureWidth);
    desc.Height = static_cast<UINT>(textureHeight);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    desc.MiscFlags = 0;
    platform::com_ptr<ID3D11Texture2D> created;
    HRESULT result = device->CreateTexture2D(&desc, nullptr, created.put());
    if (FAILED(result)) {
        logError("Texture creation failed with code: " + unsignedCode(result));
        return nullptr;
    }
    platform::com_ptr<ID3D11ShaderResourceView> view;
    result = device->CreateShaderResourceView(created.get(), nullptr, view.put());
    if (FAILED(result)) {
        logError("Shader resource creation failed with code: " + unsignedCode(result));
        return nullptr;
    }
    return view;  // the view keeps the texture alive
}

void UwpWebView3D::render() {
    std::shared_ptr<PixelArray> frame;
    std::int32_t frameWidth, frameHeight;
    {
        std::lock_guard lock(pixelMutex);
        frame = std::move(pendingPixels);
        pendingPixels = nullptr;
        frameWidth = pendingWidth;
        frameHeight = pendingHeight;
    }
    if (!frame) return;

    ID3D11Device* device = engineDevice();
    platform::com_ptr<ID3D11ShaderResourceView> announced;
    HRESULT mapResult = S_OK;
    {
        std::lock_guard lock(textureMutex);
        if (frame->empty()) return;
        // Without a texture (none could be made yet) the frame is dropped.
        if (texture && device) {
            D3D11_TEXTURE2D_DESC desc{};
            texture->GetDesc(&desc);
            platform::com_ptr<ID3D11DeviceContext> context;
            device->GetImmediateContext(context.put());
            D3D11_MAPPED_SUBRESOURCE mapped{};
            mapResult = context->Map(texture.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped);
            if (SUCCEEDED(mapResult)) {
                copyFrame(*frame, frameWidth, frameHeight, desc.Width, desc.Height,
                          static_cast<std::uint8_t*>(mapped.pData), mapped.RowPitch);
                context->Unmap(texture.get(), 0);
                context->Flush();
            }
        }
        announced = std::move(pendingTextureView);
        pendingTextureView = nullptr;
    }
    // Logged and sent with no lock held: the engine's callbacks may take locks of their own.
    if (FAILED(mapResult))
        logError("[UwpWebView::render] ID3D11DeviceContext::Map failed with result: " + std::to_string(mapResult));
    if (announced) announceTexture(std::move(announced));
}

void UwpWebView3D::announceTexture(platform::com_ptr<ID3D11ShaderResourceView> view) {
    // The message's callback is read once: with none, nobody would ever give the view
    // back, so it is released here instead of leaking with its texture.
    SendMessageCallback send = sendMessageFunction.load(std::memory_order_acquire);
    if (!send) {
        logError("Can't send message, because the _unitySendMessage function is NULL");
        return;
    }
    std::string payload = std::to_string(reinterpret_cast<std::uintptr_t>(view.get()));
    noteAnnouncedView(view.get());
    view.detach();  // the engine's reference now, given back with WebView_destroyTexture
    send(id.c_str(), "HandleTextureChanged", payload.c_str());
}

// ---------------------------------------------------------------------------

void copyFrame(const PixelArray& frame, std::int32_t frameWidth, std::int32_t frameHeight, UINT textureWidth,
               UINT textureHeight, std::uint8_t* mapped, UINT rowPitch) {
    const std::size_t textureRow = std::size_t(textureWidth) * 4;
    if (rowPitch == textureRow && frame.size() == textureRow * textureHeight) {
        std::memcpy(mapped, frame.data(), frame.size());
        return;
    }
    if (frameWidth <= 0 || frameHeight <= 0) return;
    const std::size_t frameRow = std::size_t(frameWidth) * 4;
    std::size_t rows = std::min<std::size_t>(std::size_t(frameHeight), textureHeight);
    rows = std::min(rows, frame.size() / frameRow);  // a frame shorter than its size says
    const std::size_t rowBytes = std::min(frameRow, textureRow);
    for (std::size_t i = 0; i < rows; ++i) std::memcpy(mapped + i * rowPitch, frame.data() + i * frameRow, rowBytes);
}

}  // namespace websurface
