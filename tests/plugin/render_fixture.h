// Tests of 3D web views: the engine's interface registry with a fresh Direct3D 11 device
// for each test, render events as the engine issues them, the textures it is handed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "WebSurfacePlugin.h"
#include "engine/unity_interfaces.h"
#include "platform/activation.h"
#include "platform/testing/d3d11.h"
#include "plugin/plugin_fixture.h"
#include "render/UwpWebView3D.h"

namespace websurface::testing {

// The engine's registry as the plug-in sees it: it answers the graphics interface, whose
// device is the current test's. Lives for the whole process, as the engine's does.
class EngineInterfaces final : public IUnityInterfaces, public IUnityGraphicsD3D11 {
public:
    static EngineInterfaces& instance() {
        static auto* registry = new EngineInterfaces();
        return *registry;
    }
    IUnityInterface* GetInterface(UnityInterfaceGUID guid) override {
        return guid == IUnityGraphicsD3D11::guid ? static_cast<IUnityGraphicsD3D11*>(this) : nullptr;
    }
    void RegisterInterface(UnityInterfaceGUID, IUnityInterface*) override {}
    ID3D11Device* GetDevice() override { return device.load(); }

    std::atomic<ID3D11Device*> device{nullptr};
};

class RenderTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        ASSERT_TRUE(platform::activation::loadRegistrations(WEBSURFACE_CLASS_TABLE));
        ASSERT_EQ(platform::d3d11::createDevice(&device), S_OK);
        EngineInterfaces::instance().device.store(device.get());
        UnityPluginLoad(&EngineInterfaces::instance());
        websurface::testing::resetLimitationsWarning();
        texturesBefore = platform::testing::d3d11::liveTextureCount();
        viewsBefore = platform::testing::d3d11::liveViewCount();
    }
    void TearDown() override {
        platform::testing::clearAllFailures();
        // Held captures would keep the loops, and so their destroys, waiting.
        for (auto& control : platform::testing::ScriptedWebView::all()) {
            control->holdCaptures(false);
            control->completeCaptures();
        }
        for (auto* view : views)
            if (view) WebView_destroy(view);
        PluginTest::TearDown();
        giveBackTextures();
        EngineInterfaces::instance().device.store(nullptr);
        device = nullptr;
    }

    // A 3D web view whose first texture has been made (the constructor's two UI hops).
    UwpWebView3D* newView(std::int32_t width, std::int32_t height, bool holoLens = false, const char* id = "v3d") {
        auto* view = static_cast<UwpWebView3D*>(WebView_new(id, width, height, holoLens ? 1 : 0));
        views.push_back(view);
        drain();
        drain();
        return view;
    }
    // Ends the view and waits until its UI step has freed it. A held capture is let go
    // first: destroy waits for the capture loop to stop.
    void destroy(UwpWebView3D* view) {
        auto control = controlOf(view);
        control->holdCaptures(false);
        control->completeCaptures();
        WebView_destroy(view);
        std::erase(views, view);
        ASSERT_TRUE(waitUntil([&] { return control->released(); }));
    }
    std::shared_ptr<platform::testing::ScriptedWebView> controlOf(UwpWebView3D* view) {
        drain();
        for (auto& control : platform::testing::ScriptedWebView::all())
            if (platform::testing::runOnUi([&] { return control->control() == view->getWebView(); })) return control;
        return nullptr;
    }
    // One render event, as the engine issues it.
    void render(UwpWebView3D* view) { WebView_getRenderFunction()(WebView_depositPointer(view)); }

    // The views announced so far, oldest first; the test owns their references.
    std::vector<ID3D11ShaderResourceView*> announced() {
        std::vector<ID3D11ShaderResourceView*> r;
        for (auto& m : log.messages())
            if (m.method == "HandleTextureChanged")
                r.push_back(reinterpret_cast<ID3D11ShaderResourceView*>(std::stoull(m.payload)));
        return r;
    }
    // Gives every announced view back (WebView_destroyTexture) and forgets the log and
    // the messages.
    void giveBackTextures() {
        for (auto* view : announced()) WebView_destroyTexture(view);
        log.clear();
    }
    // A page picture whose pixel (x, y) is (x, y, x ^ y, 255) in blue, green, red, alpha.
    static std::vector<std::uint8_t> pattern(std::int32_t width, std::int32_t height) {
        std::vector<std::uint8_t> p(std::size_t(width) * height * 4);
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < width; ++x) {
                auto* px = &p[(std::size_t(y) * width + x) * 4];
                px[0] = std::uint8_t(x);
                px[1] = std::uint8_t(y);
                px[2] = std::uint8_t(x ^ y);
                px[3] = 255;
            }
        return p;
    }
    // Completes the held captures and waits until the loop has asked for the next one:
    // by then the finished capture's frame is stored.
    bool finishHeldCapture(const std::shared_ptr<platform::testing::ScriptedWebView>& control) {
        auto before = control->captureCount();
        control->completeCaptures();
        return waitUntil([&] { return control->captureCount() > before; });
    }
    // The page's DOMContentLoaded, raised by the control.
    void domContentLoaded(const std::shared_ptr<platform::testing::ScriptedWebView>& control) {
        platform::testing::runOnUi([&] { control->raiseDOMContentLoaded("https://example.test/"); });
    }

    platform::com_ptr<ID3D11Device> device;
    std::vector<UwpWebView3D*> views;
    int texturesBefore = 0;
    int viewsBefore = 0;
};

}  // namespace websurface::testing
