#include "platform/testing/ui_thread.h"

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "../../src/ui/ui_loop.h"
#include "platform/base.h"
#include "platform/runtime.h"

namespace platform::testing {

UiThread::UiThread() {
    auto started = std::make_shared<std::promise<void>>();
    auto ready = started->get_future();
    thread_ = std::thread([started] {
        bool announced = false;
        try {
            runUiLoop([&] {
                announced = true;
                started->set_value();
            });
        } catch (...) {
            if (!announced) started->set_exception(std::current_exception());
        }
    });
    id_ = thread_.get_id();
    try {
        ready.get();
    } catch (...) {
        thread_.join();
        throw;
    }
}

UiThread::~UiThread() {
    if (!thread_.joinable()) return;
    try {
        drainUi(std::chrono::seconds(10));
    } catch (...) {
        // The loop has stopped already, or a handler does not return: stop anyway.
    }
    stop();
}

void UiThread::stop() noexcept {
    if (!thread_.joinable()) return;
    quitUiLoop();
    thread_.join();
}

namespace detail {

void runOnUiAndWait(std::function<void()> work) {
    if (ui::hasThreadAccess()) {
        work();
        return;
    }
    auto state = std::make_shared<uiloop::ActionState>();
    uiloop::enqueue(uiloop::SlotNormal, std::move(work), state);
    state->wait();
    state->results();
}

}  // namespace detail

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

}  // namespace platform::testing
