// The copy of a 3D web view's frame into its texture on the render thread, against a
// plain memcpy of the same bytes in the same run, and the hand-off of a decoded frame
// from the capture to the texture (by reference, copied once into the mapped memory).
//
// Two devices: one that maps a texture's own memory, as a driver maps a dynamic texture
// (render's own cost), and the platform's stand-in, whose Map hands out fresh zeroed
// memory and whose Unmap copies it into the texture (two passes more than a driver).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "WebSurfacePlugin.h"
#include "engine/unity_interfaces.h"
#include "platform/imaging/bitmap_decoder.h"
#include "platform/testing/scripted_web_view.h"
#include "platform/testing/ui_thread.h"
#include "render/UwpWebView3D.h"

namespace {

using platform::com_ptr;
using platform::implements;

constexpr std::int32_t kWidth = 1280, kHeight = 720;
constexpr std::size_t kFrameBytes = std::size_t(kWidth) * kHeight * 4;

// ---------------------------------------------------------------------------
// A device whose textures map their own memory, rows packed.

class MappedTexture final : public implements<MappedTexture, ID3D11Texture2D> {
public:
    MappedTexture(ID3D11Device* device, const D3D11_TEXTURE2D_DESC& desc)
        : device_(device), desc_(desc), memory_(std::size_t(desc.Width) * desc.Height * 4) {}
    HRESULT queryOther(REFIID riid, void** object) {
        if (riid == ID3D11Resource::iid)
            *object = static_cast<ID3D11Resource*>(this);
        else if (riid == ID3D11DeviceChild::iid)
            *object = static_cast<ID3D11DeviceChild*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    void GetDevice(ID3D11Device** device) override;
    void GetType(D3D11_RESOURCE_DIMENSION* dimension) override { *dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D; }
    void GetDesc(D3D11_TEXTURE2D_DESC* desc) override { *desc = desc_; }
    std::uint8_t* memory() { return memory_.data(); }

private:
    ID3D11Device* device_;
    D3D11_TEXTURE2D_DESC desc_;
    std::vector<std::uint8_t> memory_;
};

class MappedView final : public implements<MappedView, ID3D11ShaderResourceView> {
public:
    MappedView(ID3D11Device* device, ID3D11Texture2D* texture) : device_(device) { texture_.copy_from(texture); }
    HRESULT queryOther(REFIID riid, void** object) {
        if (riid == ID3D11View::iid)
            *object = static_cast<ID3D11View*>(this);
        else if (riid == ID3D11DeviceChild::iid)
            *object = static_cast<ID3D11DeviceChild*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    void GetDevice(ID3D11Device** device) override;
    void GetResource(ID3D11Resource** resource) override {
        texture_->AddRef();
        *resource = texture_.get();
    }
    void GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* desc) override {
        *desc = {DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_SRV_DIMENSION_TEXTURE2D, {0, 1}};
    }

private:
    ID3D11Device* device_;
    com_ptr<ID3D11Texture2D> texture_;
};

class MappedContext final : public implements<MappedContext, ID3D11DeviceContext> {
public:
    explicit MappedContext(ID3D11Device* device) : device_(device) {}
    HRESULT queryOther(REFIID, void**) { return E_NOINTERFACE; }
    void GetDevice(ID3D11Device** device) override;
    HRESULT Map(ID3D11Resource* resource, UINT, D3D11_MAP, UINT, D3D11_MAPPED_SUBRESOURCE* mapped) override {
        auto* texture = static_cast<MappedTexture*>(static_cast<ID3D11Texture2D*>(resource));
        D3D11_TEXTURE2D_DESC desc;
        texture->GetDesc(&desc);
        *mapped = {texture->memory(), desc.Width * 4, desc.Width * 4 * desc.Height};
        return S_OK;
    }
    void Unmap(ID3D11Resource*, UINT) override {}
    void Flush() override {}
    void CopyResource(ID3D11Resource*, ID3D11Resource*) override {}
    void UpdateSubresource(ID3D11Resource*, UINT, const D3D11_BOX*, const void*, UINT, UINT) override {}

private:
    ID3D11Device* device_;
};

class MappedDevice final : public implements<MappedDevice, ID3D11Device> {
public:
    MappedDevice() : context_(platform::make_com<MappedContext>(this)) {}
    HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA*,
                            ID3D11Texture2D** texture) override {
        if (!desc || desc->Width == 0 || desc->Height == 0) return E_INVALIDARG;
        *texture = platform::make_com<MappedTexture>(this, *desc).detach();
        return S_OK;
    }
    HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC*,
                                     ID3D11ShaderResourceView** view) override {
        *view = platform::make_com<MappedView>(this, static_cast<ID3D11Texture2D*>(resource)).detach();
        return S_OK;
    }
    void GetImmediateContext(ID3D11DeviceContext** context) override { context_.copy_to(context); }

private:
    com_ptr<ID3D11DeviceContext> context_;
};

void MappedTexture::GetDevice(ID3D11Device** device) { (*device = device_)->AddRef(); }
void MappedView::GetDevice(ID3D11Device** device) { (*device = device_)->AddRef(); }
void MappedContext::GetDevice(ID3D11Device** device) { (*device = device_)->AddRef(); }

// ---------------------------------------------------------------------------
// The engine and a view

class Engine final : public IUnityInterfaces, public IUnityGraphicsD3D11 {
public:
    IUnityInterface* GetInterface(UnityInterfaceGUID guid) override {
        return guid == IUnityGraphicsD3D11::guid ? static_cast<IUnityGraphicsD3D11*>(this) : nullptr;
    }
    void RegisterInterface(UnityInterfaceGUID, IUnityInterface*) override {}
    ID3D11Device* GetDevice() override { return device.load(); }
    std::atomic<ID3D11Device*> device{nullptr};
};

Engine& engine() {
    static auto* e = new Engine();
    return *e;
}

platform::testing::UiThread uiThread;  // the UI loop, for the whole run

std::vector<ID3D11ShaderResourceView*> announcedViews;
void keepAnnounced(const char*, const char* method, const char* payload) {
    if (std::strcmp(method, "HandleTextureChanged") == 0)
        announcedViews.push_back(reinterpret_cast<ID3D11ShaderResourceView*>(std::stoull(payload)));
}

// A view whose frames the benchmark stores as a capture chain does.
class BenchView final : public websurface::UwpWebView3D {
public:
    BenchView() : UwpWebView3D("bench", kWidth, kHeight, false) {}
    void store(std::shared_ptr<websurface::PixelArray> frame) { storeFrame(std::move(frame), kWidth, kHeight); }
};

// A view with its texture on the device, made and announced.
struct Fixture {
    explicit Fixture(com_ptr<ID3D11Device> d) : device(std::move(d)) {
        engine().device.store(device.get());
        UnityPluginLoad(&engine());
        WebView_setSendMessageFunction(&keepAnnounced);
        view = new BenchView();
        platform::testing::drainUi();
        platform::testing::drainUi();  // the constructor's two hops to the first texture
        view->store(std::make_shared<websurface::PixelArray>(kFrameBytes, 1));
        view->render();  // announces the texture
    }
    ~Fixture() {
        auto control = platform::testing::ScriptedWebView::last();
        view->destroy();
        // The end hops through the thread pool before its UI step.
        while (control && !control->released()) {
            platform::testing::drainUi();
            std::this_thread::yield();
        }
        for (auto* v : announcedViews) WebView_destroyTexture(v);
        announcedViews.clear();
        engine().device.store(nullptr);
    }

    com_ptr<ID3D11Device> device;
    BenchView* view = nullptr;
};

com_ptr<ID3D11Device> mappedDevice() { return platform::make_com<MappedDevice>(); }
com_ptr<ID3D11Device> standInDevice() {
    com_ptr<ID3D11Device> d;
    platform::d3d11::createDevice(&d);
    return d;
}

// ---------------------------------------------------------------------------

void Memcpy1280x720(benchmark::State& state) {
    std::vector<std::uint8_t> source(kFrameBytes, 1), target(kFrameBytes, 0);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kFrameBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kFrameBytes));
}

template <com_ptr<ID3D11Device> (*MakeDevice)()>
void Render1280x720(benchmark::State& state) {
    Fixture fixture(MakeDevice());
    auto frame = std::make_shared<websurface::PixelArray>(kFrameBytes, 1);
    for (auto _ : state) {
        fixture.view->store(frame);  // one more reference, no bytes copied
        fixture.view->render();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kFrameBytes));
}

// The preview path's frame: the decoder's pixel data detached, made the pending frame and
// copied into the texture. The bytes are the decoder's own all the way.
void PreviewFrameHandOff1280x720(benchmark::State& state) {
    using Windows::Graphics::Imaging::PixelDataProvider;
    Fixture fixture(mappedDevice());
    std::vector<std::uint8_t> decoded(kFrameBytes, 1);
    for (auto _ : state) {
        const std::uint8_t* bytes = decoded.data();
        auto provider = std::make_shared<PixelDataProvider>(std::move(decoded));
        auto frame = std::make_shared<websurface::PixelArray>(provider->DetachPixelData());
        if (frame->data() != bytes) state.SkipWithError("the frame's bytes were copied on the way");
        fixture.view->store(frame);
        fixture.view->render();
        decoded = std::move(*frame);  // the same bytes again next time
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kFrameBytes));
}

// What every engine frame costs when no new frame has arrived.
void RenderWithoutANewFrame(benchmark::State& state) {
    Fixture fixture(mappedDevice());
    for (auto _ : state) fixture.view->render();
}

}  // namespace

BENCHMARK(Memcpy1280x720)->Unit(benchmark::kMicrosecond);
BENCHMARK(Render1280x720<mappedDevice>)->Name("Render1280x720/DriverMapping")->Unit(benchmark::kMicrosecond);
BENCHMARK(PreviewFrameHandOff1280x720)->Unit(benchmark::kMicrosecond);
BENCHMARK(Render1280x720<standInDevice>)->Name("Render1280x720/StandInDevice")->Unit(benchmark::kMicrosecond);
BENCHMARK(RenderWithoutANewFrame);
