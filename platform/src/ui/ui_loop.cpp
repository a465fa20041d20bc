// The UI loop and the dispatcher's queues.
//
// One mutex-protected queue per priority. Posting appends to a queue and wakes the
// main context only when every queue was empty, so a burst of posts costs one
// wake-up. Three GSources on the default main context drain the queues: one for High
// and Normal, one for Low, one for Idle, each at a GLib priority that keeps the
// dispatcher from starving the toolkit and the web engine (see kSources). A dispatch
// takes the whole queue of its highest waiting priority at once and runs it without
// holding the lock; it hands the rest back when a higher priority arrives, when the
// loop is asked to stop, or when it has run for longer than kBudget, so that other
// sources get their turn.
#include "ui_loop.h"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/base.h"
#include "platform/runtime.h"

namespace platform::uiloop {

namespace {

using Windows::Foundation::AsyncStatus;

struct Item {
    std::function<void()> work;
    std::shared_ptr<ActionState> state;
};

struct SourceSpec {
    Slot low, high;  // the slots it drains
    int glibPriority;
    const char* name;
};

// High and Normal run at GDK's redraw priority: below input events and the web
// engine's own dispatch (G_PRIORITY_HIGH_IDLE + 0..10), level with painting, so a
// handler that keeps posting the next handler cannot starve them. Low and Idle run
// only when nothing of higher priority is ready.
constexpr SourceSpec kSources[] = {
    {SlotNormal, SlotHigh, G_PRIORITY_HIGH_IDLE + 20, "CoreDispatcher High/Normal"},
    {SlotLow, SlotLow, G_PRIORITY_DEFAULT_IDLE, "CoreDispatcher Low"},
    {SlotIdle, SlotIdle, G_PRIORITY_LOW, "CoreDispatcher Idle"},
};
constexpr int kSourceCount = sizeof(kSources) / sizeof(kSources[0]);

// Longest time one dispatch runs handlers before letting other sources in.
constexpr gint64 kBudgetMicroseconds = 8000;

class Loop {
public:
    void post(Slot slot, std::function<void()> work, std::shared_ptr<ActionState> state) {
        bool wake;
        GMainContext* context;
        {
            std::lock_guard l(m_);
            if (!accepting_) throw hresult_error(RPC_E_DISCONNECTED, "no UI loop is running");
            auto& q = queues_[slot];
            q.push_back(Item{std::move(work), std::move(state)});
            counts_[slot].store(q.size(), std::memory_order_release);
            wake = total_++ == 0;
            context = context_;
        }
        // The UI thread looks at the queues before it next blocks; others wake it.
        if (wake && !ui::hasThreadAccess()) g_main_context_wakeup(context);
    }

    void run(std::function<void()>& onStarted) {
        GMainContext* context = g_main_context_default();
        if (!g_main_context_acquire(context))
            throw hresult_illegal_method_call("the default main context belongs to another thread");
        {
            std::lock_guard l(m_);
            if (active_) {
                g_main_context_release(context);
                throw hresult_illegal_method_call("a UI loop is already running");
            }
            active_ = true;
        }
        for (int i = 0; i < kSourceCount; ++i) sources_[i] = makeSource(i, context);
        {
            std::lock_guard l(m_);
            context_ = context;
            quit_.store(false);
            accepting_ = true;
        }
        ui::setUiThread(true);

        struct Stop {
            Loop* self;
            GMainContext* context;
            ~Stop() { self->stop(context); }
        } stop{this, context};

        if (onStarted) onStarted();
        while (!quit_.load(std::memory_order_acquire)) g_main_context_iteration(context, TRUE);
    }

    void quit() noexcept {
        GMainContext* context;
        {
            std::lock_guard l(m_);
            if (!accepting_) return;
            accepting_ = false;
            quit_.store(true, std::memory_order_release);
            context = context_;
        }
        g_main_context_wakeup(context);
    }

    bool running() noexcept {
        std::lock_guard l(m_);
        return accepting_;
    }

    // --- GSource callbacks

    bool ready(int source) const noexcept {
        for (int s = kSources[source].low; s <= kSources[source].high; ++s)
            if (counts_[s].load(std::memory_order_acquire) != 0) return true;
        return false;
    }

    void dispatch(int source, std::vector<Item>& batch) {
        const gint64 deadline = g_get_monotonic_time() + kBudgetMicroseconds;
        int slot = -1;
        {
            std::lock_guard l(m_);
            for (int s = kSources[source].high; s >= kSources[source].low; --s) {
                if (!queues_[s].empty()) {
                    slot = s;
                    break;
                }
            }
            if (slot < 0) return;
            batch.swap(queues_[slot]);
            counts_[slot].store(0, std::memory_order_release);
            total_ -= batch.size();
        }
        std::size_t i = 0;
        const std::size_t n = batch.size();
        for (; i < n; ++i) {
            if (quit_.load(std::memory_order_acquire)) break;
            if (higherWaiting(slot)) break;
            if ((i & 15) == 15 && g_get_monotonic_time() > deadline) break;
            runItem(batch[i]);
        }
        if (i < n) {
            std::lock_guard l(m_);
            auto& q = queues_[slot];
            q.insert(q.begin(), std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(i)),
                     std::make_move_iterator(batch.end()));
            counts_[slot].store(q.size(), std::memory_order_release);
            total_ += n - i;
        }
        batch.clear();
    }

private:
    bool higherWaiting(int slot) const noexcept {
        for (int s = slot + 1; s < SlotCount; ++s)
            if (counts_[s].load(std::memory_order_acquire) != 0) return true;
        return false;
    }

    static void runItem(Item& item) {
        std::function<void()> work = std::move(item.work);
        std::shared_ptr<ActionState> state = std::move(item.state);
        if (!state) {
            try {
                work();
            } catch (...) {
            }
            return;
        }
        if (state->status() != AsyncStatus::Started) return;  // canceled before it ran
        try {
            work();
        } catch (...) {
            work = nullptr;
            state->fail(std::current_exception());
            return;
        }
        work = nullptr;  // the handler's captures go before its action completes
        state->complete();
    }

    void stop(GMainContext* context) {
        std::vector<Item> dropped;
        {
            std::lock_guard l(m_);
            accepting_ = false;
            quit_.store(true, std::memory_order_release);
            for (int s = SlotCount - 1; s >= 0; --s) {
                for (auto& item : queues_[s]) dropped.push_back(std::move(item));
                queues_[s].clear();
                counts_[s].store(0, std::memory_order_release);
            }
            total_ = 0;
        }
        // Still on the UI thread: the handlers' captures are released where they live.
        for (auto& item : dropped) {
            item.work = nullptr;
            if (item.state) item.state->cancel();
        }
        dropped.clear();
        for (auto*& source : sources_) {
            g_autoptr(GSource) owned = std::exchange(source, nullptr);
            g_source_destroy(owned);
        }
        ui::setUiThread(false);
        {
            std::lock_guard l(m_);
            context_ = nullptr;
            active_ = false;
        }
        g_main_context_release(context);
    }

    static GSource* makeSource(int index, GMainContext* context);

    std::mutex m_;
    std::vector<Item> queues_[SlotCount];
    std::atomic<std::size_t> counts_[SlotCount]{};  // sizes of the queues, for the sources' readiness
    std::size_t total_ = 0;
    bool accepting_ = false;
    bool active_ = false;  // a thread is inside run()
    std::atomic<bool> quit_{false};
    GMainContext* context_ = nullptr;
    GSource* sources_[kSourceCount]{};
};

// Never destroyed: posts may come from threads that outlive static destruction.
Loop& theLoop() {
    static Loop* loop = new Loop();
    return *loop;
}

struct DispatchSource {
    GSource base;
    int index;
    std::vector<Item>* batch;  // reused between dispatches
};

gboolean sourcePrepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return theLoop().ready(reinterpret_cast<DispatchSource*>(source)->index);
}

gboolean sourceCheck(GSource* source) { return theLoop().ready(reinterpret_cast<DispatchSource*>(source)->index); }

gboolean sourceDispatch(GSource* source, GSourceFunc, gpointer) {
    auto* s = reinterpret_cast<DispatchSource*>(source);
    theLoop().dispatch(s->index, *s->batch);
    return G_SOURCE_CONTINUE;
}

void sourceFinalize(GSource* source) {
    auto* s = reinterpret_cast<DispatchSource*>(source);
    delete s->batch;
    s->batch = nullptr;
}

GSourceFuncs sourceFuncs = {sourcePrepare, sourceCheck, sourceDispatch, sourceFinalize, nullptr, nullptr};

GSource* Loop::makeSource(int index, GMainContext* context) {
    GSource* source = g_source_new(&sourceFuncs, sizeof(DispatchSource));
    auto* s = reinterpret_cast<DispatchSource*>(source);
    s->index = index;
    s->batch = new std::vector<Item>();
    g_source_set_priority(source, kSources[index].glibPriority);
    g_source_set_name(source, kSources[index].name);
    g_source_attach(source, context);
    return source;
}

}  // namespace

void enqueue(Slot slot, std::function<void()> work, std::shared_ptr<ActionState> state) {
    theLoop().post(slot, std::move(work), std::move(state));
}

}  // namespace platform::uiloop

namespace platform {

void runUiLoop(std::function<void()> onStarted) { uiloop::theLoop().run(onStarted); }

void quitUiLoop() noexcept { uiloop::theLoop().quit(); }

bool uiLoopRunning() noexcept { return uiloop::theLoop().running(); }

void drainUi(std::chrono::milliseconds timeout) {
    if (ui::hasThreadAccess()) throw hresult_illegal_method_call("drainUi on the UI thread");
    struct Count {
        std::mutex m;
        std::condition_variable cv;
        int left = uiloop::SlotCount;
    };
    auto count = std::make_shared<Count>();
    // One marker per priority: each runs after everything queued before it at its priority.
    for (int slot = uiloop::SlotCount - 1; slot >= 0; --slot) {
        auto state = std::make_shared<uiloop::ActionState>();
        state->onDone([count] {
            std::lock_guard l(count->m);
            if (--count->left == 0) count->cv.notify_all();
        });
        uiloop::enqueue(static_cast<uiloop::Slot>(slot), [] {}, state);  // no loop: nothing left to wait for
    }
    std::unique_lock l(count->m);
    if (!count->cv.wait_for(l, timeout, [&] { return count->left == 0; }))
        throw hresult_error(E_FAIL, "drainUi: the UI thread did not run its queued work in time");
}

}  // namespace platform
