// The copy of a 3D web view's frame into its texture on the render thread, against a
// plain memcpy of the same bytes in the same run, and the hand-off of a decoded frame
// from the capture to the texture (by reference, copied once into the mapped memory).
// The device is the platform's stand-in, whose write-discard map hands over its buffer
// on unmap, as a driver maps a dynamic texture.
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

constexpr std::int32_t kWidth = 1280, kHeight = 720;
constexpr std::size_t kFrameBytes = std::size_t(kWidth) * kHeight * 4;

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
        platform::testing::useScriptedEngine();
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

void Render1280x720(benchmark::State& state) {
    Fixture fixture(standInDevice());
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
    Fixture fixture(standInDevice());
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::uint8_t> decoded(kFrameBytes, 1);
        const std::uint8_t* bytes = decoded.data();
        state.ResumeTiming();
        auto provider = std::make_shared<PixelDataProvider>(std::move(decoded));
        auto frame = std::make_shared<websurface::PixelArray>(provider->DetachPixelData());
        if (frame->data() != bytes) state.SkipWithError("the frame's bytes were copied on the way");
        fixture.view->store(frame);
        fixture.view->render();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kFrameBytes));
}

// What every engine frame costs when no new frame has arrived.
void RenderWithoutANewFrame(benchmark::State& state) {
    Fixture fixture(standInDevice());
    for (auto _ : state) fixture.view->render();
}

}  // namespace

BENCHMARK(Memcpy1280x720)->Unit(benchmark::kMicrosecond);
BENCHMARK(PreviewFrameHandOff1280x720)->Unit(benchmark::kMicrosecond);
BENCHMARK(Render1280x720)->Unit(benchmark::kMicrosecond);
BENCHMARK(RenderWithoutANewFrame);
