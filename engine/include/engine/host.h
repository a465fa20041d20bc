// The engine stand-in's plug-in host: loads a plug-in, hands it the interface registry
// with the engine's Direct3D 11 device, calls its exports on the one script thread,
// issues render events on the render thread and collects its log lines and messages.
//
// The host is driven from one controlling thread (a test, or the command-line host);
// that thread is neither the script thread nor the render thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/plugin_library.h"
#include "engine/sinks.h"
#include "engine/task_thread.h"
#include "engine/unity_interfaces.h"
#include "platform/base.h"
#include "platform/d3d11.h"

namespace engine {

// The plug-in's callback types.
using LogCallback = void (*)(const char* line);
using SendMessageCallback = void (*)(const char* id, const char* method, const char* payload);
using RenderEventCallback = void (*)(std::int32_t eventId);

// The registry handed to UnityPluginLoad. Safe to use from any thread.
class InterfaceRegistry final : public IUnityInterfaces {
public:
    IUnityInterface* GetInterface(UnityInterfaceGUID guid) override;
    void RegisterInterface(UnityInterfaceGUID guid, IUnityInterface* ptr) override;

private:
    std::mutex mutex_;
    std::vector<std::pair<UnityInterfaceGUID, IUnityInterface*>> entries_;
};

class GraphicsD3D11 final : public IUnityGraphicsD3D11 {
public:
    explicit GraphicsD3D11(platform::com_ptr<ID3D11Device> device) : device_(std::move(device)) {}
    ID3D11Device* GetDevice() override { return device_.get(); }

private:
    platform::com_ptr<ID3D11Device> device_;
};

class Host {
public:
    // Creates the device (raising platform::hresult_error when it cannot), the registry
    // and the two threads.
    Host();
    // Unloads the plug-in if one is loaded, then ends the threads.
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    IUnityInterfaces* interfaces() noexcept { return &registry_; }
    ID3D11Device* device() const noexcept { return device_.get(); }

    // ---- Plug-in
    // Opens the library and calls its UnityPluginLoad on the script thread.
    void loadPlugin(const std::string& path, bool keepLoaded = false);
    // Stops the render loop, redeems or removes every deposit, calls UnityPluginUnload
    // on the script thread and closes the library. Nothing when none is loaded.
    void unloadPlugin();
    bool pluginLoaded() const noexcept { return plugin_ != nullptr; }
    // Raises std::logic_error when no plug-in is loaded.
    PluginLibrary& plugin() const;

    template <class Fn>
    Fn symbol(const char* name) const {
        return plugin().symbol<Fn>(name);
    }

    // Calls an export on the script thread and returns its result:
    //   host.callExport<void* (*)(const char*, int32_t, int32_t, int32_t)>("WebView_new", "id", 640, 480, 0);
    template <class Fn, class... Args>
    auto callExport(const char* name, Args... args) {
        Fn fn = symbol<Fn>(name);
        return callOnScriptThread([=] { return fn(args...); });
    }

    // Hands the plug-in the sinks' callbacks (WebView_setLogFunctions, WebView_setSendMessageFunction).
    void connectSinks();
    LogSink& logs() noexcept { return logSink(); }
    MessageSink& messages() noexcept { return messageSink(); }

    // Gives a view announced by "HandleTextureChanged" back (WebView_destroyTexture).
    void destroyTexture(ID3D11ShaderResourceView* view);

    // ---- Script thread
    template <class F>
    auto runOnScriptThread(F&& f) {
        return script_.post(std::forward<F>(f));
    }
    template <class F>
    auto callOnScriptThread(F&& f) {
        return script_.call(std::forward<F>(f));
    }
    std::thread::id scriptThreadId() const noexcept { return script_.id(); }

    // ---- Render thread
    std::future<void> issueRenderEvent(RenderEventCallback callback, std::int32_t eventId);
    template <class F>
    auto runOnRenderThread(F&& f) {
        return render_.post(std::forward<F>(f));
    }
    std::thread::id renderThreadId() const noexcept { return render_.id(); }

    // ---- Render loop: once per frame, each registered view is deposited on the script
    // thread (WebView_depositPointer) and the render-event callback is then called with
    // its id on the render thread. A frame that is still running when the next is due
    // delays it.
    void addView(void* instance);
    // After it returns, no deposit of the instance is pending and no render event for
    // it is running, so the instance may be destroyed.
    void removeView(void* instance);
    void startRenderLoop(double framesPerSecond);
    // Stops issuing frames; a frame already started still completes.
    void stopRenderLoop();
    // Frames completed since the host started.
    std::uint64_t frameCount() const;
    // Called on the render thread after each frame's render events (null: none).
    void onFrame(std::function<void()> listener);
    bool waitForFrames(std::uint64_t count, std::chrono::milliseconds timeout) const;

private:
    using DepositFn = std::int32_t (*)(void*);
    using RemoveFn = void (*)(void*);

    void removeViewOnScriptThread(void* instance);
    void depositFrame();
    void renderFrame(const std::vector<std::pair<std::int32_t, void*>>& batch);
    void runClock(std::chrono::nanoseconds period);

    platform::com_ptr<ID3D11Device> device_;
    GraphicsD3D11 graphics_;
    InterfaceRegistry registry_;
    std::unique_ptr<PluginLibrary> plugin_;

    mutable std::mutex loopMutex_;
    mutable std::condition_variable loopChanged_;
    std::vector<void*> views_;
    std::map<std::int32_t, void*> pending_;  // deposited, render event not yet issued
    void* inFlight_ = nullptr;               // instance whose render event is running
    bool frameInFlight_ = false;
    bool clockStop_ = false;
    std::uint64_t frames_ = 0;
    DepositFn deposit_ = nullptr;
    RemoveFn removePointer_ = nullptr;
    RenderEventCallback renderCallback_ = nullptr;
    std::function<void()> frameListener_;
    std::thread clock_;

    TaskThread script_{"engine-script"};
    TaskThread render_{"engine-render"};
};

// The view announced by a "HandleTextureChanged" payload: the address in unsigned
// decimal, no sign, prefix or leading zero. Null for anything else.
ID3D11ShaderResourceView* textureViewFromPayload(std::string_view payload) noexcept;

}  // namespace engine
