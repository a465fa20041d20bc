#include "engine/task_thread.h"

#include <pthread.h>

#include <stdexcept>

namespace engine {

TaskThread::TaskThread(std::string name) : name_(std::move(name)) {
    thread_ = std::thread([this] { run(); });
    id_ = thread_.get_id();
    // Names show up in debuggers and sanitizer reports; the kernel keeps 15 bytes.
    pthread_setname_np(thread_.native_handle(), name_.substr(0, 15).c_str());
}

TaskThread::~TaskThread() { stop(); }

void TaskThread::enqueue(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) throw std::logic_error("the " + name_ + " thread has stopped");
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void TaskThread::drain() {
    post([] {}).wait();
}

void TaskThread::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !thread_.joinable()) return;
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable() && !isCurrent()) thread_.join();
}

void TaskThread::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;  // stopping, and nothing left
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();  // packaged tasks keep their exceptions
    }
}

}  // namespace engine
