// A UI thread for tests: a thread of its own running the process's UI loop, and
// helpers that run work on it and wait for it.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/abi.h"
#include "platform/runtime.h"

namespace platform::testing {

// Starts a thread that runs the UI loop (platform::runUiLoop) and returns once the loop
// accepts posts; the destructor waits for what was posted so far (drainUi, bounded),
// stops the loop and joins the thread. One at a time per process.
class PLATFORM_API UiThread {
public:
    UiThread();
    ~UiThread();
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;

    std::thread::id id() const noexcept { return id_; }

    // Stops the loop now (without draining) and joins the thread; idempotent.
    void stop() noexcept;

private:
    std::thread thread_;
    std::thread::id id_;
};

namespace detail {
PLATFORM_API void runOnUiAndWait(std::function<void()> work);
}

// Runs `work` on the UI thread at normal priority and waits for it; returns its value
// and rethrows its error. On the UI thread itself it simply calls it. Raises
// RPC_E_DISCONNECTED when no UI loop is running. Consumes no armed failure.
template <class F>
auto runOnUi(F&& work) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        detail::runOnUiAndWait(std::function<void()>(std::forward<F>(work)));
    } else {
        std::optional<R> result;
        detail::runOnUiAndWait([&] { result.emplace(work()); });
        return std::move(*result);
    }
}

// platform/runtime.h
using platform::drainUi;

}  // namespace platform::testing
