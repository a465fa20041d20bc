/*
 * Hosts one plug-in: a registry hands it interfaces by GUID, including the D3D11 graphics
 * interface built on a device made here. Load and unload run on the script thread. A clock thread
 * drives the render loop, but a tick starts a frame only when the previous one has finished.
 * depositFrame runs on the script thread, gets one id per view from the plug-in and records it in
 * pending_; then renderFrame runs on the render thread, calls the render callback for each id
 * still pending, then the frame listener, then counts the frame. loopMutex_ guards the views,
 * pending ids, callbacks and counters, and loopChanged_ wakes whoever waits for frames, removals
 * or a stop.
 */
#include "engine/host.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace engine {

// ---------------------------------------------------------------------------
// Registry

IUnityInterface* InterfaceRegistry::GetInterface(UnityInterfaceGUID guid) {
    std::lock_guard lock(mutex_);
    // A linear scan; the first matching GUID wins.
    for (const auto& [id, ptr] : entries_)
        if (id == guid) return ptr;
    return nullptr;
}

void InterfaceRegistry::RegisterInterface(UnityInterfaceGUID guid, IUnityInterface* ptr) {
    std::lock_guard lock(mutex_);
    // Registering a GUID again replaces its entry; a null pointer only removes it.
    std::erase_if(entries_, [&](const auto& e) { return e.first == guid; });
    if (ptr) entries_.emplace_back(guid, ptr);
}

// ---------------------------------------------------------------------------
// Host

namespace {
platform::com_ptr<ID3D11Device> makeDevice() {
    platform::com_ptr<ID3D11Device> device;
    platform::check_hresult(platform::d3d11::createDevice(&device));
    return device;
}
}  // namespace

Host::Host() : device_(makeDevice()), graphics_(device_) { registry_.Register<IUnityGraphicsD3D11>(&graphics_); }

Host::~Host() {
    try {
        // The plug-in unloads first, while the script and render threads still run its calls; then
        // the clock and the threads stop.
        unloadPlugin();
    } catch (...) {
        // A failing unload must not keep the threads alive.
    }
    stopRenderLoop();
    script_.stop();
    render_.stop();
}

PluginLibrary& Host::plugin() const {
    if (!plugin_) throw std::logic_error("no plug-in is loaded");
    return *plugin_;
}

void Host::loadPlugin(const std::string& path, bool keepLoaded) {
    // Only one plug-in at a time.
    if (plugin_) throw std::logic_error("a plug-in is already loaded");
    auto library = std::make_unique<PluginLibrary>(path, keepLoaded);
    auto load = library->symbol<UnityPluginLoadFn>("UnityPluginLoad");
    // Both entry points are resolved before plugin_ is set.
    library->symbol<UnityPluginUnloadFn>("UnityPluginUnload");
    plugin_ = std::move(library);
    callOnScriptThread([this, load] { load(&registry_); });
}

void Host::unloadPlugin() {
    if (!plugin_) return;
    // Stopping the clock first means no new deposits are made while views are removed.
    stopRenderLoop();
    // Every deposit is redeemed or removed before the plug-in goes.
    std::vector<void*> views;
    {
        std::lock_guard lock(loopMutex_);
        // Copied so loopMutex_ is not held while removeView runs; removeViewOnScriptThread takes
        // that lock itself.
        views = views_;
    }
    for (void* view : views) removeView(view);
    auto unload = plugin_->symbol<UnityPluginUnloadFn>("UnityPluginUnload");
    callOnScriptThread(unload);
    // Both queues are drained, so no queued task calls into the library after it is freed.
    script_.drain();
    render_.drain();
    {
        std::lock_guard lock(loopMutex_);
        deposit_ = nullptr;
        removePointer_ = nullptr;
        renderCallback_ = nullptr;
    }
    plugin_.reset();
}

void Host::connectSinks() {
    auto setLog = symbol<void (*)(LogCallback, LogCallback, LogCallback)>("WebView_setLogFunctions");
    auto setSend = symbol<void (*)(SendMessageCallback)>("WebView_setSendMessageFunction");
    callOnScriptThread([=] {
        setLog(&logInfoCallback, &logWarningCallback, &logErrorCallback);
        setSend(&sendMessageCallback);
    });
}

void Host::destroyTexture(ID3D11ShaderResourceView* view) {
    callExport<void (*)(void*)>("WebView_destroyTexture", static_cast<void*>(view));
}

std::future<void> Host::issueRenderEvent(RenderEventCallback callback, std::int32_t eventId) {
    return render_.post([callback, eventId] { callback(eventId); });
}

// ---------------------------------------------------------------------------
// Render loop

void Host::addView(void* instance) {
    std::lock_guard lock(loopMutex_);
    // Adding a view twice has no effect.
    if (std::find(views_.begin(), views_.end(), instance) == views_.end()) views_.push_back(instance);
}

void Host::removeView(void* instance) {
    callOnScriptThread([this, instance] { removeViewOnScriptThread(instance); });
}

void Host::removeViewOnScriptThread(void* instance) {
    // Deposits are made on this thread, so none can appear while this runs.
    std::unique_lock lock(loopMutex_);
    std::erase(views_, instance);
    // Every deposit still pending for this view is withdrawn, with one removePointer call each,
    // made outside the lock. pending_ is filled only when deposit_ is set, and deposit_ and
    // removePointer_ are set together, so a null removePointer_ never runs.
    int removed = static_cast<int>(std::erase_if(pending_, [&](const auto& e) { return e.second == instance; }));
    RemoveFn removePointer = removePointer_;
    lock.unlock();
    for (int i = 0; i < removed; ++i) removePointer(instance);
    lock.lock();
    // The render thread never waits for this thread, so this wait ends.
    loopChanged_.wait(lock, [&] { return inFlight_ != instance; });
}

void Host::startRenderLoop(double framesPerSecond) {
    // Zero, negative and NaN rates are rejected.
    if (!(framesPerSecond > 0)) throw std::invalid_argument("the frame rate must be positive");
    stopRenderLoop();
    auto deposit = symbol<DepositFn>("WebView_depositPointer");
    auto removePointer = symbol<RemoveFn>("WebView_removePointer");
    auto getRenderFunction = symbol<RenderEventCallback (*)()>("WebView_getRenderFunction");
    // The render function is fetched on the script thread.
    RenderEventCallback callback = callOnScriptThread(getRenderFunction);
    {
        std::lock_guard lock(loopMutex_);
        deposit_ = deposit;
        removePointer_ = removePointer;
        renderCallback_ = callback;
        clockStop_ = false;
    }
    // 60 frames per second gives a period of 16,666,666 ns after truncation.
    auto period = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(1.0 / framesPerSecond));
    clock_ = std::thread([this, period] { runClock(period); });
}

void Host::stopRenderLoop() {
    {
        std::lock_guard lock(loopMutex_);
        // Set under the lock so the clock's wait predicate sees it before it wakes.
        clockStop_ = true;
    }
    loopChanged_.notify_all();
    if (clock_.joinable()) clock_.join();
}

void Host::onFrame(std::function<void()> listener) {
    std::lock_guard lock(loopMutex_);
    frameListener_ = std::move(listener);
}

std::uint64_t Host::frameCount() const {
    std::lock_guard lock(loopMutex_);
    return frames_;
}

bool Host::waitForFrames(std::uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(loopMutex_);
    // Returns true if the count was reached before the timeout.
    return loopChanged_.wait_for(lock, timeout, [&] { return frames_ >= count; });
}

void Host::runClock(std::chrono::nanoseconds period) {
    auto next = std::chrono::steady_clock::now();
    std::unique_lock lock(loopMutex_);
    while (!clockStop_) {
        // While a frame is still in flight, ticks start nothing new, so at most one frame is under
        // way.
        if (!frameInFlight_) {
            frameInFlight_ = true;
            lock.unlock();
            try {
                // A logic_error from post ends the clock loop.
                script_.post([this] { depositFrame(); });
            } catch (const std::logic_error&) {
                lock.lock();
                frameInFlight_ = false;
                break;
            }
            lock.lock();
        }
        next += period;
        auto now = std::chrono::steady_clock::now();
        // After a 100 ms stall at a 16.7 ms period, next becomes now, so the clock does not fire a
        // burst of ticks to catch up.
        if (next < now) next = now;  // late frames are not made up for
        loopChanged_.wait_until(lock, next, [&] { return clockStop_; });
    }
}

void Host::depositFrame() {
    std::vector<void*> views;
    DepositFn deposit;
    {
        std::lock_guard lock(loopMutex_);
        views = views_;
        deposit = deposit_;
    }
    std::vector<std::pair<std::int32_t, void*>> batch;
    if (deposit) {
        // Each deposit returns the id that renderFrame later hands to the render callback.
        for (void* view : views) batch.emplace_back(deposit(view), view);
    }
    {
        std::lock_guard lock(loopMutex_);
        pending_.insert(batch.begin(), batch.end());
    }
    try {
        render_.post([this, batch = std::move(batch)] { renderFrame(batch); });
    } catch (const std::logic_error&) {
        std::lock_guard lock(loopMutex_);
        // With the render thread stopped the frame will never finish, so it is marked done here.
        frameInFlight_ = false;
    }
}

void Host::renderFrame(const std::vector<std::pair<std::int32_t, void*>>& batch) {
    for (const auto& [id, view] : batch) {
        RenderEventCallback callback;
        {
            std::lock_guard lock(loopMutex_);
            // Removed meanwhile: its deposit is gone from the plug-in's table too.
            if (pending_.erase(id) == 0) continue;
            inFlight_ = view;
            callback = renderCallback_;
        }
        if (callback) callback(id);
        {
            std::lock_guard lock(loopMutex_);
            inFlight_ = nullptr;
        }
        loopChanged_.notify_all();
    }
    std::function<void()> listener;
    {
        std::lock_guard lock(loopMutex_);
        listener = frameListener_;
    }
    // The listener runs after every callback in the batch, so it sees this frame's textures.
    if (listener) listener();
    {
        std::lock_guard lock(loopMutex_);
        // Clearing frameInFlight_ lets the next tick deposit again; frames_ wakes waitForFrames.
        frameInFlight_ = false;
        ++frames_;
    }
    loopChanged_.notify_all();
}

// ---------------------------------------------------------------------------

ID3D11ShaderResourceView* textureViewFromPayload(std::string_view payload) noexcept {
    // Only decimal text starting with 1 to 9 is accepted, so an empty payload, zero, leading
    // zeros, signs and blanks give null.
    if (payload.empty() || payload.front() < '1' || payload.front() > '9') return nullptr;
    std::uint64_t address = 0;
    auto [end, error] = std::from_chars(payload.data(), payload.data() + payload.size(), address);
    // Trailing characters or a value beyond 64 bits give null.
    if (error != std::errc() || end != payload.data() + payload.size()) return nullptr;
    // Where pointers are narrower than 64 bits, an address that does not fit gives null.
    if constexpr (sizeof(std::uintptr_t) < sizeof(std::uint64_t))
        if (address > UINTPTR_MAX) return nullptr;
    return reinterpret_cast<ID3D11ShaderResourceView*>(static_cast<std::uintptr_t>(address));
}

}  // namespace engine
