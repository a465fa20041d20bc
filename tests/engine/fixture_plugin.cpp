// A tiny plug-in for the engine host's tests: the entry points, a few exports shaped
// like the web-view plug-in's, a deposit table and a render event that writes and
// announces a texture. It records which threads called it.
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/unity_interfaces.h"
#include "fixture_plugin.h"
#include "platform/base.h"

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

using platform::com_ptr;
using LogCallback = void (*)(const char*);
using SendMessageCallback = void (*)(const char*, const char*, const char*);

namespace {

struct FakeView {
    std::string id;
    com_ptr<ID3D11Texture2D> texture;
    ID3D11ShaderResourceView* pendingView = nullptr;  // one reference, handed to the engine when announced
    int frame = 0;
    bool destroyed = false;

    ~FakeView() {
        if (pendingView) pendingView->Release();
    }
};

std::atomic<IUnityInterfaces*> interfaces{nullptr};
std::atomic<LogCallback> logInfo{nullptr}, logWarning{nullptr}, logError{nullptr};
std::atomic<SendMessageCallback> sendMessage{nullptr};

std::mutex recordMutex;
FixtureRecord record;
std::set<std::thread::id> exportThreads, renderThreads;

std::mutex stateMutex;
std::map<std::int32_t, FakeView*> deposits;
std::uint32_t nextDepositId = 0;
std::vector<std::unique_ptr<FakeView>> views;  // destroyed ones stay, so late renders are seen
std::vector<std::thread> workers;

void exportCalled() {
    std::lock_guard lock(recordMutex);
    ++record.exportCalls;
    record.exportThread = std::this_thread::get_id();
    exportThreads.insert(record.exportThread);
    record.exportThreads = exportThreads.size();
}

ID3D11Device* device() {
    auto* graphics = interfaces.load()->Get<IUnityGraphicsD3D11>();
    return graphics ? graphics->GetDevice() : nullptr;
}

com_ptr<ID3D11Texture2D> makeTexture(ID3D11Device* d, ID3D11ShaderResourceView** view) {
    D3D11_TEXTURE2D_DESC desc{4,
                              3,
                              1,
                              1,
                              DXGI_FORMAT_B8G8R8A8_UNORM,
                              {1, 0},
                              D3D11_USAGE_DYNAMIC,
                              D3D11_BIND_SHADER_RESOURCE,
                              D3D11_CPU_ACCESS_WRITE,
                              0};
    com_ptr<ID3D11Texture2D> texture;
    if (FAILED(d->CreateTexture2D(&desc, nullptr, texture.put()))) return nullptr;
    if (FAILED(d->CreateShaderResourceView(texture.get(), nullptr, view))) return nullptr;
    return texture;
}

void send(const std::string& id, const char* method, const std::string& payload) {
    if (auto f = sendMessage.load()) f(id.c_str(), method, payload.c_str());
}

void render(FakeView* view) {
    com_ptr<ID3D11DeviceContext> context;
    device()->GetImmediateContext(context.put());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (SUCCEEDED(context->Map(view->texture.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) {
        auto* rows = static_cast<std::uint8_t*>(mapped.pData);
        const std::uint8_t bgra[4] = {std::uint8_t(++view->frame), 0x80, 0x40, 0xFF};
        for (UINT y = 0; y < 3; ++y)
            for (UINT x = 0; x < 4; ++x)
                for (int c = 0; c < 4; ++c) rows[y * mapped.RowPitch + x * 4 + c] = bgra[c];
        context->Unmap(view->texture.get(), 0);
        context->Flush();
    }
    if (ID3D11ShaderResourceView* announced = std::exchange(view->pendingView, nullptr))
        send(view->id, "HandleTextureChanged", std::to_string(reinterpret_cast<std::uintptr_t>(announced)));
}

void onRenderEvent(std::int32_t id) {
    FakeView* view = nullptr;
    {
        std::lock_guard lock(stateMutex);
        auto it = deposits.find(id);
        if (it == deposits.end()) return;
        view = it->second;
        deposits.erase(it);
    }
    {
        std::lock_guard lock(recordMutex);
        if (view->destroyed) {
            ++record.rendersOfDestroyed;
            return;
        }
        ++record.renders;
        record.renderThread = std::this_thread::get_id();
        renderThreads.insert(record.renderThread);
        record.renderThreads = renderThreads.size();
    }
    render(view);
}

}  // namespace

FIXTURE_EXPORT void UnityPluginLoad(IUnityInterfaces* registry) {
    {
        // A library kept loaded by someone else starts each load afresh.
        std::scoped_lock lock(recordMutex, stateMutex);
        record = {};
        exportThreads.clear();
        renderThreads.clear();
        deposits.clear();
        nextDepositId = 0;
    }
    exportCalled();
    interfaces = registry;
    ID3D11Device* d = device();
    ID3D11ShaderResourceView* view = nullptr;
    bool made = d && makeTexture(d, &view) && view;
    if (view) view->Release();
    std::lock_guard lock(recordMutex);
    record.loaded = true;
    record.device = d;
    record.deviceMadeTexture = made;
}

FIXTURE_EXPORT void UnityPluginUnload() {
    exportCalled();
    std::vector<std::thread> ending;
    {
        std::lock_guard lock(stateMutex);
        ending.swap(workers);
    }
    for (auto& t : ending) t.join();
    std::lock_guard lock(recordMutex);
    record.unloaded = true;
}

FIXTURE_EXPORT void WebView_setLogFunctions(LogCallback info, LogCallback warning, LogCallback error) {
    exportCalled();
    logInfo = info;
    logWarning = warning;
    logError = error;
}

FIXTURE_EXPORT void WebView_setSendMessageFunction(SendMessageCallback f) {
    exportCalled();
    sendMessage = f;
}

FIXTURE_EXPORT void* WebView_new(const char* id, std::int32_t, std::int32_t, std::int32_t) {
    exportCalled();
    auto view = std::make_unique<FakeView>();
    view->id = id;
    view->texture = makeTexture(device(), &view->pendingView);
    std::lock_guard lock(stateMutex);
    views.push_back(std::move(view));
    return views.back().get();
}

FIXTURE_EXPORT void WebView_destroy(void* instance) {
    exportCalled();
    auto* view = static_cast<FakeView*>(instance);
    std::lock_guard lock(recordMutex);
    view->destroyed = true;
    view->texture = nullptr;
    if (view->pendingView) std::exchange(view->pendingView, nullptr)->Release();
}

FIXTURE_EXPORT std::int32_t WebView_depositPointer(void* instance) {
    exportCalled();
    std::lock_guard lock(stateMutex);
    auto id = static_cast<std::int32_t>(nextDepositId++);
    deposits[id] = static_cast<FakeView*>(instance);
    return id;
}

FIXTURE_EXPORT void WebView_removePointer(void* instance) {
    exportCalled();
    std::lock_guard lock(stateMutex);
    for (auto it = deposits.begin(); it != deposits.end(); ++it)
        if (it->second == instance) {
            deposits.erase(it);
            return;
        }
}

FIXTURE_EXPORT void (*WebView_getRenderFunction())(std::int32_t) {
    exportCalled();
    return &onRenderEvent;
}

FIXTURE_EXPORT void WebView_destroyTexture(void* view) {
    exportCalled();
    static_cast<ID3D11ShaderResourceView*>(view)->Release();
}

// Answers from a thread of its own, as the real plug-in answers from the UI thread.
FIXTURE_EXPORT void WebView_executeJavaScript(void* instance, const char* script, const char* resultId) {
    exportCalled();
    std::string id = static_cast<FakeView*>(instance)->id;
    std::string payload = std::string(resultId) + "," + script;
    std::lock_guard lock(stateMutex);
    workers.emplace_back([id, payload] {
        if (auto f = logInfo.load()) f(("evaluated for " + id).c_str());
        send(id, "HandleJavaScriptResult", payload);
    });
}

// Exports of each parameter and result type, which note how they were called.
std::string lastCall;

FIXTURE_EXPORT void WebView_scrollAtPoint(void* instance, std::int32_t deltaX, std::int32_t deltaY, std::int32_t x,
                                          std::int32_t y) {
    exportCalled();
    std::lock_guard lock(recordMutex);
    lastCall = "scrollAtPoint " + static_cast<FakeView*>(instance)->id + " " + std::to_string(deltaX) + " " +
               std::to_string(deltaY) + " " + std::to_string(x) + " " + std::to_string(y);
}

FIXTURE_EXPORT bool WebView_setCookie(const char* json) {
    exportCalled();
    return std::string(json) == "stored";
}

FIXTURE_EXPORT char* WebView_getCookies(const char* url, const char* name) {
    exportCalled();
    return strdup((std::string(url) + "|" + name).c_str());
}

FIXTURE_EXPORT const char* Fixture_lastCall() {
    std::lock_guard lock(recordMutex);
    static std::string copy;
    copy = lastCall;
    return copy.c_str();
}

FIXTURE_EXPORT void Fixture_record(FixtureRecord* out) {
    std::scoped_lock lock(recordMutex, stateMutex);
    *out = record;
    out->pendingDeposits = deposits.size();
}

FIXTURE_EXPORT void Fixture_chatter(std::int32_t threads, std::int32_t lines) {
    std::mutex m;
    std::condition_variable go;
    bool started = false;
    std::vector<std::thread> talkers;
    for (int k = 0; k < threads; ++k)
        talkers.emplace_back([&, k] {
            {
                std::unique_lock lock(m);
                go.wait(lock, [&] { return started; });
            }
            const std::string id = "view" + std::to_string(k);
            for (int i = 0; i < lines; ++i) {
                const std::string line = std::to_string(k) + ":" + std::to_string(i);
                logInfo.load()(line.c_str());
                logWarning.load()(line.c_str());
                logError.load()(line.c_str());
                send(id, "HandleMessageEmitted", std::to_string(i));
            }
        });
    {
        std::lock_guard lock(m);
        started = true;
    }
    go.notify_all();
    for (auto& t : talkers) t.join();
}
