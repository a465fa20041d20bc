// Throughput of the UI thread's dispatcher against bare GLib sources on the same loop.
// Each iteration posts N no-op handlers from this (non-UI) thread and ends when the last
// has run on the UI loop.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <atomic>

#include "platform/async.h"
#include "platform/testing/ui_thread.h"
#include "platform/ui/core.h"

namespace {

using Windows::ApplicationModel::Core::CoreApplication;
using Windows::UI::Core::CoreDispatcherPriority;

platform::testing::UiThread uiThread;  // the UI loop, for the whole run

struct Counter {
    std::atomic<std::int64_t> done{0};
    std::int64_t target = 0;

    void arrive() {
        if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == target) done.notify_one();
    }
    void waitForTarget() {
        for (std::int64_t v = done.load(std::memory_order_acquire); v < target; v = done.load(std::memory_order_acquire))
            done.wait(v);
    }
};

gboolean arriveOnce(gpointer counter) {
    static_cast<Counter*>(counter)->arrive();
    return G_SOURCE_REMOVE;
}

template <class Post>
void measure(benchmark::State& state, Post post) {
    const std::int64_t n = state.range(0);
    Counter counter;
    for (auto _ : state) {
        counter.target += n;
        for (std::int64_t i = 0; i < n; ++i) post(counter);
        counter.waitForTarget();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void CoreDispatcher_RunAsync(benchmark::State& state) {
    auto dispatcher = CoreApplication::MainView()->Dispatcher();
    measure(state, [&](Counter& c) {
        dispatcher->RunAsync(CoreDispatcherPriority::Normal, [&c] { c.arrive(); });
    });
}

void Scheduling_PostToUi(benchmark::State& state) {
    measure(state, [](Counter& c) { platform::scheduling::postToUi([&c] { c.arrive(); }); });
}

void GLib_IdleAdd(benchmark::State& state) {
    measure(state, [](Counter& c) { g_idle_add(arriveOnce, &c); });
}

void GLib_MainContextInvoke(benchmark::State& state) {
    measure(state, [](Counter& c) { g_main_context_invoke(nullptr, arriveOnce, &c); });
}

}  // namespace

BENCHMARK(CoreDispatcher_RunAsync)->Arg(1000)->Arg(100000)->UseRealTime();
BENCHMARK(Scheduling_PostToUi)->Arg(1000)->Arg(100000)->UseRealTime();
BENCHMARK(GLib_IdleAdd)->Arg(1000)->Arg(100000)->UseRealTime();
BENCHMARK(GLib_MainContextInvoke)->Arg(1000)->Arg(100000)->UseRealTime();
