// The render-event path: redeeming an id with no frame, and deposit plus redeem,
// alone and while a second thread deposits and redeems too.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>

#include "WebSurfacePlugin.h"
#include "core/UwpWebView.h"
#include "platform/testing/scripted_web_view.h"
#include "platform/testing/ui_thread.h"

using namespace websurface;

namespace {

// A view whose render finds no frame, like a 3D view between captures.
class QuietView : public UwpWebView {
public:
    QuietView() : UwpWebView("bench", 0, 0, 1, 1, true) {}
    void render() override {}
};

UwpWebView* view() {
    static platform::testing::UiThread* ui = new platform::testing::UiThread();
    static UwpWebView* v = [] {
        platform::testing::useScriptedEngine();
        return new QuietView();
    }();
    (void)ui;
    return v;
}

class Contender {
public:
    explicit Contender(UwpWebView* v)
        : thread_([this, v] {
              auto render = WebView_getRenderFunction();
              while (!stop_.load(std::memory_order_relaxed)) render(WebView_depositPointer(v));
          }) {}
    ~Contender() {
        stop_.store(true);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

static void RenderEventForUnknownId(benchmark::State& state) {
    auto render = WebView_getRenderFunction();
    for (auto _ : state) render(-5);
}
BENCHMARK(RenderEventForUnknownId);

static void DepositThenRenderEvent(benchmark::State& state) {
    UwpWebView* v = view();
    auto render = WebView_getRenderFunction();
    for (auto _ : state) render(WebView_depositPointer(v));
}
BENCHMARK(DepositThenRenderEvent);

static void RenderEventForUnknownIdWithSecondDepositor(benchmark::State& state) {
    Contender contender(view());
    auto render = WebView_getRenderFunction();
    for (auto _ : state) render(-5);
}
BENCHMARK(RenderEventForUnknownIdWithSecondDepositor)->UseRealTime();

static void DepositThenRenderEventWithSecondDepositor(benchmark::State& state) {
    UwpWebView* v = view();
    Contender contender(v);
    auto render = WebView_getRenderFunction();
    for (auto _ : state) render(WebView_depositPointer(v));
}
BENCHMARK(DepositThenRenderEventWithSecondDepositor)->UseRealTime();
