// A thread that runs posted tasks one after another, in posting order. The engine's
// script thread and render thread are two of these.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace engine {

class TaskThread {
public:
    explicit TaskThread(std::string name);
    // Runs what is still queued, then joins.
    ~TaskThread();
    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;

    // Queues f; the future carries its result or its exception.
    template <class F>
    auto post(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
        using R = std::invoke_result_t<std::decay_t<F>&>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        auto future = task->get_future();
        enqueue([task] { (*task)(); });
        return future;
    }

    // Runs f on this thread and waits for it; inline when called on this thread, so
    // a task may call again without waiting for itself.
    template <class F>
    auto call(F&& f) -> std::invoke_result_t<std::decay_t<F>&> {
        if (isCurrent()) return f();
        return post(std::forward<F>(f)).get();
    }

    // Returns when every task queued before this call has run. Not on this thread.
    void drain();

    bool isCurrent() const noexcept { return std::this_thread::get_id() == id_; }
    std::thread::id id() const noexcept { return id_; }
    const std::string& name() const noexcept { return name_; }

    // Runs what is queued and ends the thread; later posts raise std::logic_error.
    void stop();

private:
    void enqueue(std::function<void()> task);
    void run();

    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
    std::thread::id id_;
};

}  // namespace engine
