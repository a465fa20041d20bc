#include "platform/testing/ui_thread.h"

#include <future>
#include <memory>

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

}  // namespace platform::testing
