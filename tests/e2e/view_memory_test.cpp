// What the host process keeps of web views once they have ended: the plug-in in this process
// on the real web engine, views created, loaded and destroyed as an engine does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/host.h"
#include "platform/runtime.h"
#include "platform/testing/d3d11.h"
#include "processes.h"

namespace e2e {
namespace {

constexpr auto kLoadTimeout = std::chrono::seconds(60);

long residentKb() { return statusKb(getpid(), "VmRSS"); }

class ViewMemory : public ::testing::Test {
protected:
    void SetUp() override {
        host_.loadPlugin(WEBSURFACE_PLUGIN_PATH, true);
        host_.connectSinks();
        char path[] = "/tmp/view-memory-XXXXXX.html";
        const int fd = mkstemps(path, 5);
        ASSERT_GE(fd, 0);
        close(fd);
        page_ = path;
        std::ofstream(page_) << "<!doctype html><body style='margin:0;background:#48f'><p style='font:32px sans-serif'>"
                                "A page</p></body>";
    }
    void TearDown() override {
        host_.unloadPlugin();
        unlink(page_.c_str());
    }

    // Creates the views, loads the page into each, destroys them and waits for their ends.
    void cycle(int views, int width, int height) {
        std::vector<std::pair<std::string, void*>> made;
        const std::size_t from = engine::messageSink().size();
        for (int i = 0; i < views; ++i) {
            const std::string id = "v" + std::to_string(i);
            void* v = host_.callExport<void* (*)(const char*, std::int32_t, std::int32_t, std::int32_t)>(
                "WebView_new", id.c_str(), width, height, 0);
            ASSERT_NE(v, nullptr);
            host_.callExport<void (*)(void*, const char*)>("WebView_loadUrl", v, ("file://" + page_).c_str());
            made.emplace_back(id, v);
        }
        for (auto& [id, v] : made)
            ASSERT_TRUE(engine::messageSink().waitFor(
                [&](const engine::Message& m) { return m.id == id && m.method == "HandleLoadFinished"; }, kLoadTimeout,
                from))
                << id;
        for (auto& [id, v] : made) host_.callExport<void (*)(void*)>("WebView_destroy", v);
        // Each 3D view's end takes its texture with it.
        const auto deadline = std::chrono::steady_clock::now() + 2 * kLoadTimeout;
        while (platform::testing::d3d11::liveTextureCount() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(platform::testing::d3d11::liveTextureCount(), 0);
        platform::drainUi();
        engine::messageSink().clear();
        engine::logSink().clear();
    }

    // The resident size once it is within `bound` KB of `base`, or after a minute of looking
    // (what ended views freed goes back when the UI loop is idle).
    long residentWithin(long base, long bound) {
        long now = residentKb();
        for (int i = 0; i < 600 && now - base >= bound; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            now = residentKb();
        }
        return now;
    }

    engine::Host host_;
    std::string page_;
};

// Eight large views capture page-sized frames, well over a hundred megabytes together; once
// they end, their memory goes back to the system instead of staying with the process, and
// further cycles add next to nothing.
TEST_F(ViewMemory, TheMemoryOfEndedViewsGoesBackAndLevelsOff) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer's quarantine keeps freed memory resident";
#endif
    cycle(1, 320, 200);  // starts the web engine's processes and caches
    const long base = residentKb();
    constexpr long kEndedViewsBound = 40 * 1024;  // the same views kept about 100 MB before
    for (int i = 0; i < 3; ++i) cycle(8, 1280, 720);
    const long afterFirst = residentWithin(base, kEndedViewsBound);
    EXPECT_LT(afterFirst - base, kEndedViewsBound) << "KB resident: " << base << " before the views, " << afterFirst
                                                   << " after 24 of them ended";
    constexpr long kLevelBound = 16 * 1024;  // the web engine keeps about 20 KB of each view
    for (int i = 0; i < 3; ++i) cycle(8, 1280, 720);
    const long afterSecond = residentWithin(afterFirst, kLevelBound);
    EXPECT_LT(afterSecond - afterFirst, kLevelBound) << "KB resident: " << afterFirst << " after 24 views, " << afterSecond
                                                     << " after 48";
}

}  // namespace
}  // namespace e2e
