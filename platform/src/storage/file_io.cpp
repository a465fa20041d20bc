#include "file_io.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform::storage {

namespace {

// Enough for every file a few pages read at once, and for some that never answer.
constexpr int kMaxThreads = 64;
constexpr auto kIdleEnd = std::chrono::seconds(10);

class FileThreads {
public:
    void post(std::function<void()> work) {
        std::lock_guard lock(m_);
        queue_.push_back(std::move(work));
        // Each idle thread takes one item: more items than idle threads need a new one.
        if (static_cast<int>(queue_.size()) <= idle_) {
            cv_.notify_one();
        } else if (threads_ < kMaxThreads) {
            ++threads_;
            std::thread([this] { run(); }).detach();
        }
    }

private:
    void run() {
        std::unique_lock lock(m_);
        for (;;) {
            ++idle_;
            bool got = cv_.wait_for(lock, kIdleEnd, [&] { return !queue_.empty(); });
            --idle_;
            if (!got) break;
            auto work = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            try {
                work();
            } catch (...) {
            }
            work = nullptr;
            lock.lock();
        }
        --threads_;
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    int threads_ = 0;
    int idle_ = 0;
};

// Never destroyed: its threads may outlive static destruction at exit.
FileThreads& fileThreads() {
    static auto* threads = new FileThreads();
    return *threads;
}

}  // namespace

void postFileWork(std::function<void()> work) {
    if (!work) throw hresult_invalid_argument("the work is empty");
    fileThreads().post(std::move(work));
}

}  // namespace platform::storage
