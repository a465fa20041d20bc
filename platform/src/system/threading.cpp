// The thread pool: a fixed set of workers over one queue per priority.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/system/threading.h"

namespace platform::threading {

namespace {

using ActionState = Windows::Foundation::detail::AsyncState<void>;
using Windows::Foundation::AsyncStatus;

thread_local bool isPoolThread = false;

struct Item {
    std::function<void()> work;
    std::shared_ptr<ActionState> state;  // the action of ThreadPool::RunAsync, else null
};

class Pool {
public:
    static constexpr int kPriorities = 3;  // Low, Normal, High

    void post(int priority, Item item) {
        {
            std::lock_guard l(m_);
            if (exiting_) throw hresult_error(RPC_E_DISCONNECTED, "the process is exiting");
            if (workers_.empty()) start();
            queues_[priority].push_back(std::move(item));
        }
        cv_.notify_one();
    }

    // forExit: refuse every later post, and give the workers a bounded time to end.
    void shutdown(bool forExit) noexcept {
        std::vector<std::thread> stopping;
        std::vector<Item> dropped;
        {
            std::lock_guard l(m_);
            if (forExit) exiting_ = true;
            ++generation_;
            stopping.swap(workers_);
            for (auto& q : queues_) {
                for (auto& item : q) dropped.push_back(std::move(item));
                q.clear();
            }
        }
        cv_.notify_all();
        for (auto& item : dropped) {
            item.work = nullptr;
            if (item.state) item.state->cancel();
        }
        dropped.clear();

        auto self = std::this_thread::get_id();
        if (forExit) {
            // A worker stuck in its item must not hold the exiting process up for ever.
            std::unique_lock l(m_);
            exitedCv_.wait_for(l, std::chrono::seconds(5), [&] {
                return std::none_of(stopping.begin(), stopping.end(),
                                    [&](const std::thread& t) { return t.get_id() != self && isLive(t.get_id()); });
            });
        }
        for (auto& t : stopping) {
            bool join = t.get_id() != self && (!forExit || !liveNow(t.get_id()));
            if (join) {
                t.join();
            } else {
                t.detach();  // itself, or stuck at exit: it leaves its loop after its item
            }
        }
    }

    std::size_t threadCount() const noexcept {
        return std::max<std::size_t>(2, std::thread::hardware_concurrency());
    }

private:
    void start() {
        std::uint64_t generation = generation_;
        for (std::size_t i = 0; i < threadCount(); ++i) {
            workers_.emplace_back([this, generation] { work(generation); });
            live_.push_back(workers_.back().get_id());
        }
    }

    void work(std::uint64_t generation) {
        isPoolThread = true;
        std::unique_lock l(m_);
        for (;;) {
            cv_.wait(l, [&] { return generation_ != generation || !empty(); });
            if (generation_ != generation) break;
            Item item = pop();
            l.unlock();
            run(item);
            l.lock();
        }
        // Work posted for the next generation must not be lost to this worker's wake-up.
        bool pass = !empty();
        std::erase(live_, std::this_thread::get_id());
        l.unlock();
        if (pass) cv_.notify_all();
        exitedCv_.notify_all();
    }

    static void run(Item& item) {
        if (item.state && item.state->status() != AsyncStatus::Started) return;  // canceled before it ran
        try {
            item.work();
        } catch (...) {
            // Errors of ThreadPool::RunAsync items are handled inside their work.
        }
        item.work = nullptr;
    }

    bool empty() const {
        for (auto& q : queues_)
            if (!q.empty()) return false;
        return true;
    }
    Item pop() {
        for (int p = kPriorities - 1; p >= 0; --p) {
            if (!queues_[p].empty()) {
                Item item = std::move(queues_[p].front());
                queues_[p].pop_front();
                return item;
            }
        }
        return {};
    }
    bool isLive(std::thread::id id) const { return std::find(live_.begin(), live_.end(), id) != live_.end(); }
    bool liveNow(std::thread::id id) {
        std::lock_guard l(m_);
        return isLive(id);
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::condition_variable exitedCv_;
    std::deque<Item> queues_[kPriorities];
    std::vector<std::thread> workers_;
    std::vector<std::thread::id> live_;  // workers that have not yet left their loop
    std::uint64_t generation_ = 0;
    bool exiting_ = false;
};

// Never destroyed, so that late posts find it; its workers are stopped at exit.
Pool& thePool() {
    static Pool* pool = new Pool();
    return *pool;
}

struct StopAtExit {
    StopAtExit() { thePool(); }
    ~StopAtExit() { thePool().shutdown(true); }
} stopAtExit;

}  // namespace

bool onPoolThread() noexcept { return isPoolThread; }

std::size_t poolThreadCount() noexcept { return thePool().threadCount(); }

void shutdownThreadPool() noexcept { thePool().shutdown(false); }

}  // namespace platform::threading

namespace platform::scheduling {

void postToPool(std::function<void()> work) {
    if (!work) throw hresult_invalid_argument("the work is empty");
    threading::thePool().post(1, {std::move(work), nullptr});
}

}  // namespace platform::scheduling

namespace Windows::System::Threading {

Windows::Foundation::IAsyncAction ThreadPool::RunAsync(WorkItemHandler handler) {
    return RunAsync(std::move(handler), WorkItemPriority::Normal);
}

Windows::Foundation::IAsyncAction ThreadPool::RunAsync(WorkItemHandler handler, WorkItemPriority priority) {
    platform::failurePoint("ThreadPool.RunAsync");
    if (!handler) throw platform::hresult_invalid_argument("the handler is empty");
    auto p = static_cast<std::int32_t>(priority);
    if (p < -1 || p > 1) throw platform::hresult_invalid_argument("unknown work item priority");
    auto state = std::make_shared<platform::threading::ActionState>();
    auto work = [handler = std::move(handler), s = state] {
        try {
            handler(Windows::Foundation::IAsyncAction(s));
        } catch (...) {
            s->fail(std::current_exception());
            return;
        }
        s->complete();
    };
    platform::threading::thePool().post(p + 1, {std::move(work), state});
    return Windows::Foundation::IAsyncAction(std::move(state));
}

}  // namespace Windows::System::Threading
