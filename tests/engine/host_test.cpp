#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/fixture_plugin.h"
#include "engine/host.h"
#include "platform/testing/d3d11.h"

using namespace std::chrono_literals;
namespace t3d = platform::testing::d3d11;

namespace {

constexpr auto kPatience = 20s;  // only ever reached when something is broken

using NewFn = void* (*)(const char*, std::int32_t, std::int32_t, std::int32_t);
using InstanceFn = void (*)(void*);
using DepositFn = std::int32_t (*)(void*);
using ExecuteFn = void (*)(void*, const char*, const char*);

class Host : public ::testing::Test {
protected:
    void SetUp() override {
        engine::logSink().clear();
        engine::messageSink().clear();
        host.loadPlugin(ENGINE_FIXTURE_PLUGIN);
        host.connectSinks();
    }

    FixtureRecord record() {
        FixtureRecord r;
        host.symbol<FixtureRecordFn>("Fixture_record")(&r);
        return r;
    }
    void* newView(const char* id) { return host.callExport<NewFn>("WebView_new", id, 4, 3, 0); }

    // Waits until the fixture's record satisfies `ready`; the state is asserted by the caller.
    template <class Ready>
    FixtureRecord awaitRecord(Ready ready) {
        auto deadline = std::chrono::steady_clock::now() + kPatience;
        FixtureRecord r = record();
        while (!ready(r) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
            r = record();
        }
        return r;
    }

    engine::Host host;
};

TEST_F(Host, PluginGetsARegistryThatAnswersTheEnginesDevice) {
    auto r = record();
    EXPECT_TRUE(r.loaded);
    EXPECT_EQ(r.device, host.device());
    EXPECT_TRUE(r.deviceMadeTexture);

    IUnityInterfaces* registry = host.interfaces();
    ASSERT_NE(registry->Get<IUnityGraphicsD3D11>(), nullptr);
    EXPECT_EQ(registry->Get<IUnityGraphicsD3D11>()->GetDevice(), host.device());

    // Plug-ins may publish interfaces of their own.
    struct Own : IUnityInterface {
    } own;
    constexpr UnityInterfaceGUID ownId{1, 2};
    EXPECT_EQ(registry->GetInterface(ownId), nullptr);
    registry->RegisterInterface(ownId, &own);
    EXPECT_EQ(registry->GetInterface(ownId), &own);
    registry->RegisterInterface(ownId, nullptr);
    EXPECT_EQ(registry->GetInterface(ownId), nullptr);
    EXPECT_NE(registry->Get<IUnityGraphicsD3D11>(), nullptr);
}

TEST_F(Host, EveryExportRunsOnTheOneScriptThread) {
    std::vector<std::thread> callers;
    for (int k = 0; k < 4; ++k)
        callers.emplace_back([&, k] {
            void* view = newView(("v" + std::to_string(k)).c_str());
            host.callExport<ExecuteFn>("WebView_executeJavaScript", view, "1+1", "r");
            host.callExport<DepositFn>("WebView_depositPointer", view);
            host.callExport<InstanceFn>("WebView_removePointer", view);
            host.runOnScriptThread([&] { host.symbol<InstanceFn>("WebView_destroy")(view); }).get();
        });
    for (auto& t : callers) t.join();

    auto r = record();
    EXPECT_EQ(r.exportCalls, 3u + 4 * 5) << "load, the two callback setters, five calls per caller";
    EXPECT_EQ(r.exportThreads, 1u);
    EXPECT_EQ(r.exportThread, host.scriptThreadId());
    EXPECT_NE(host.scriptThreadId(), std::this_thread::get_id());
    EXPECT_NE(host.scriptThreadId(), host.renderThreadId());
}

TEST_F(Host, UnloadCallsTheEntryPointOnTheScriptThreadBeforeClosing) {
    engine::PluginLibrary keep(ENGINE_FIXTURE_PLUGIN);  // keeps the fixture mapped to read it afterwards
    auto scriptThread = host.scriptThreadId();
    host.unloadPlugin();
    EXPECT_FALSE(host.pluginLoaded());
    FixtureRecord r;
    keep.symbol<FixtureRecordFn>("Fixture_record")(&r);
    EXPECT_TRUE(r.unloaded);
    EXPECT_EQ(r.exportThread, scriptThread);
    EXPECT_THROW(host.symbol<InstanceFn>("WebView_destroy"), std::logic_error);
}

TEST_F(Host, LoadAndLookUpFailuresAreReported) {
    EXPECT_THROW(host.loadPlugin(ENGINE_FIXTURE_PLUGIN), std::logic_error) << "one plug-in at a time";
    try {
        host.symbol<InstanceFn>("WebView_noSuchExport");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("WebView_noSuchExport"), std::string::npos);
    }
    EXPECT_EQ(host.plugin().trySymbol<InstanceFn>("WebView_noSuchExport"), nullptr);
    EXPECT_THROW(engine::PluginLibrary("no-such-plugin.so"), std::runtime_error);
}

TEST(ScriptThread, RunsTasksInOrderWithTheirResultsAndErrors) {
    engine::TaskThread thread("test-tasks");
    std::vector<int> order;
    std::vector<std::future<int>> results;
    for (int i = 0; i < 50; ++i) results.push_back(thread.post([&order, i] {
        order.push_back(i);
        return i * i;
    }));
    for (int i = 0; i < 50; ++i) EXPECT_EQ(results[i].get(), i * i);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);

    auto failing = thread.post([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(failing.get(), std::runtime_error);
    EXPECT_THROW(thread.call([] { throw std::runtime_error("boom"); }), std::runtime_error);

    // A task that calls back onto its own thread runs inline instead of waiting for itself.
    EXPECT_EQ(thread.call([&] { return thread.call([&] { return thread.isCurrent(); }); }), true);

    thread.stop();
    EXPECT_THROW(thread.post([] {}), std::logic_error);
}

std::atomic<std::int32_t> lastEventId{-1};
std::atomic<int> eventsOnRenderThread{0};
std::thread::id expectedRenderThread;

void recordRenderEvent(std::int32_t id) {
    lastEventId = id;
    if (std::this_thread::get_id() == expectedRenderThread) ++eventsOnRenderThread;
}

TEST_F(Host, RenderEventsRunOnTheRenderThread) {
    expectedRenderThread = host.renderThreadId();
    eventsOnRenderThread = 0;
    for (std::int32_t id : {7, -2, 0}) host.issueRenderEvent(&recordRenderEvent, id).get();
    EXPECT_EQ(eventsOnRenderThread, 3);
    EXPECT_EQ(lastEventId, 0);
}

TEST_F(Host, RenderLoopDepositsRendersAndHandsTheTextureBack) {
    const int textures0 = t3d::liveTextureCount(), views0 = t3d::liveViewCount();
    void* view = newView("cube");
    host.addView(view);
    host.startRenderLoop(240);

    auto announced = host.messages().waitFor(
        [](const engine::Message& m) { return m.method == "HandleTextureChanged"; }, kPatience);
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->id, "cube");
    ID3D11ShaderResourceView* srv = engine::textureViewFromPayload(announced->payload);
    ASSERT_NE(srv, nullptr);
    auto pixels = t3d::readTexture(srv);
    EXPECT_EQ(pixels.desc.Width, 4u);
    EXPECT_EQ(pixels.pixel(3, 2)[1], 0x80) << "the frame reached the announced texture";

    ASSERT_TRUE(host.waitForFrames(host.frameCount() + 3, kPatience));
    auto r = record();
    EXPECT_GE(r.renders, 3u);
    EXPECT_EQ(r.renderThreads, 1u);
    EXPECT_EQ(r.renderThread, host.renderThreadId());
    EXPECT_EQ(r.exportThreads, 1u) << "deposits run on the script thread too";
    EXPECT_EQ(r.exportThread, host.scriptThreadId());

    host.removeView(view);
    EXPECT_EQ(record().pendingDeposits, 0u);
    host.callExport<InstanceFn>("WebView_destroy", view);
    ASSERT_TRUE(host.waitForFrames(host.frameCount() + 3, kPatience));
    EXPECT_EQ(record().rendersOfDestroyed, 0u);

    // The engine's view keeps the texture alive until it gives the view back.
    EXPECT_EQ(t3d::liveViewCount() - views0, 1);
    EXPECT_EQ(t3d::liveTextureCount() - textures0, 1);
    host.destroyTexture(srv);
    EXPECT_EQ(t3d::liveViewCount() - views0, 0);
    EXPECT_EQ(t3d::liveTextureCount() - textures0, 0);
}

TEST_F(Host, RemovingAViewTakesBackItsPendingDeposits) {
    void* view = newView("late");
    host.addView(view);
    // Hold the render thread so the first frame's deposit stays pending.
    std::promise<void> release;
    auto hold = host.runOnRenderThread([f = release.get_future().share()] { f.wait(); });
    host.startRenderLoop(240);
    auto r = awaitRecord([](const FixtureRecord& r) { return r.pendingDeposits > 0; });
    ASSERT_EQ(r.pendingDeposits, 1u);

    host.removeView(view);
    EXPECT_EQ(record().pendingDeposits, 0u);
    host.callExport<InstanceFn>("WebView_destroy", view);
    release.set_value();
    hold.get();
    ASSERT_TRUE(host.waitForFrames(host.frameCount() + 2, kPatience));
    r = record();
    EXPECT_EQ(r.renders, 0u);
    EXPECT_EQ(r.rendersOfDestroyed, 0u);
}

TEST(TextureViewFromPayload, AcceptsOnlyPlainUnsignedDecimals) {
    struct Case {
        const char* payload;
        std::uintptr_t address;
    } cases[] = {
        {"123", 123},
        {"18446744073709551615", UINTPTR_MAX},
        {"0", 0},
        {"", 0},
        {"0123", 0},
        {"-5", 0},
        {"+5", 0},
        {"0x10", 0},
        {"12a", 0},
        {" 12", 0},
        {"18446744073709551616", 0},  // does not fit
    };
    for (const auto& c : cases)
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(engine::textureViewFromPayload(c.payload)), c.address) << c.payload;
}

}  // namespace
