#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/system/threading.h"
#include "platform/testing/failures.h"

using namespace platform;
using Windows::Foundation::AsyncStatus;
using Windows::Foundation::IAsyncAction;
using Windows::System::Threading::ThreadPool;
using Windows::System::Threading::WorkItemPriority;

namespace {

// Occupies every worker of the pool until let go.
class PoolGate {
public:
    PoolGate() {
        std::size_t n = threading::poolThreadCount();
        for (std::size_t i = 0; i < n; ++i) {
            actions_.push_back(ThreadPool::RunAsync([this](const IAsyncAction&) {
                std::unique_lock l(m_);
                ++inside_;
                cv_.notify_all();
                cv_.wait(l, [&] { return permits_ > 0; });
                --permits_;
            }));
        }
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return inside_ == n; });
    }
    ~PoolGate() {
        letGo(1 << 20);
        for (auto& a : actions_) a.get();
    }
    // Frees `workers` of the occupied workers.
    void letGo(int workers) {
        {
            std::lock_guard l(m_);
            permits_ += workers;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t inside_ = 0;
    int permits_ = 0;
    std::vector<IAsyncAction> actions_;
};

thread_local bool insidePostingCall = false;

}  // namespace

TEST(ThreadPool, WorkRunsOnAPoolThreadAndTheActionCompletesAfterIt) {
    std::promise<bool> statusInside;
    std::atomic<bool> ran{false};
    IAsyncAction action = ThreadPool::RunAsync([&](const IAsyncAction& self) {
        statusInside.set_value(self.Status() == AsyncStatus::Started);
        EXPECT_TRUE(threading::onPoolThread());
        EXPECT_FALSE(ui::hasThreadAccess());
        ran = true;
    });
    EXPECT_FALSE(threading::onPoolThread());
    action.get();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(statusInside.get_future().get()) << "the handler receives its own running action";
    EXPECT_EQ(action.Status(), AsyncStatus::Completed);
}

TEST(ThreadPool, WorkNeverRunsInsideThePostingCall) {
    std::atomic<int> inline_{0};
    std::vector<IAsyncAction> inner;
    std::mutex m;
    auto outer = ThreadPool::RunAsync([&](const IAsyncAction&) {
        for (int i = 0; i < 200; ++i) {
            insidePostingCall = true;
            auto a = ThreadPool::RunAsync([&](const IAsyncAction&) {
                if (insidePostingCall) ++inline_;
            });
            insidePostingCall = false;
            std::lock_guard l(m);
            inner.push_back(a);
        }
    });
    outer.get();
    for (auto& a : inner) a.get();
    EXPECT_EQ(inline_.load(), 0);

}

TEST(ThreadPool, AnErrorEscapingTheHandlerIsTheActionsError) {
    auto failing = ThreadPool::RunAsync([](const IAsyncAction&) { throw hresult_error(E_ACCESSDENIED, "no"); });
    auto standard = ThreadPool::RunAsync([](const IAsyncAction&) { throw std::logic_error("logic"); });
    EXPECT_THROW(failing.get(), hresult_error);
    EXPECT_EQ(failing.Status(), AsyncStatus::Error);
    EXPECT_EQ(failing.ErrorCode(), E_ACCESSDENIED);
    EXPECT_THROW(standard.get(), std::logic_error);
    EXPECT_EQ(standard.ErrorCode(), E_FAIL);
}

TEST(ThreadPool, ItemsRunInParallelOnSeveralThreads) {
    ASSERT_GE(threading::poolThreadCount(), 2u);
    std::promise<void> firstStarted, secondStarted;
    auto first = firstStarted.get_future();
    auto second = secondStarted.get_future();
    auto a = ThreadPool::RunAsync([&](const IAsyncAction&) {
        firstStarted.set_value();
        second.wait();  // needs the other item to run meanwhile
    });
    auto b = ThreadPool::RunAsync([&](const IAsyncAction&) {
        first.wait();
        secondStarted.set_value();
    });
    a.get();
    b.get();

    std::mutex m;
    std::set<std::thread::id> threads;
    std::vector<IAsyncAction> all;
    for (int i = 0; i < 5000; ++i) {
        all.push_back(ThreadPool::RunAsync([&](const IAsyncAction&) {
            std::lock_guard l(m);
            threads.insert(std::this_thread::get_id());
        }));
    }
    for (auto& x : all) x.get();
    EXPECT_LE(threads.size(), threading::poolThreadCount());
    EXPECT_FALSE(threads.count(std::this_thread::get_id()));
}

TEST(ThreadPool, HigherPriorityItemsStartFirst) {
    std::vector<int> order;
    std::mutex m;
    std::vector<IAsyncAction> actions;
    {
        PoolGate gate;
        auto record = [&](int v) {
            return [&, v](const IAsyncAction&) {
                std::lock_guard l(m);
                order.push_back(v);
            };
        };
        actions.push_back(ThreadPool::RunAsync(record(3), WorkItemPriority::Low));
        actions.push_back(ThreadPool::RunAsync(record(2), WorkItemPriority::Normal));
        actions.push_back(ThreadPool::RunAsync(record(4), WorkItemPriority::Low));
        actions.push_back(ThreadPool::RunAsync(record(1), WorkItemPriority::High));
        gate.letGo(1);  // one worker takes them one after the other
        for (auto& a : actions) a.get();
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(ThreadPool, ACanceledItemNeverRuns) {
    std::atomic<bool> ran{false};
    IAsyncAction action;
    {
        PoolGate gate;
        action = ThreadPool::RunAsync([&](const IAsyncAction&) { ran = true; });
        action.Cancel();
    }
    ThreadPool::RunAsync([](const IAsyncAction&) {}).get();
    EXPECT_EQ(action.Status(), AsyncStatus::Canceled);
    EXPECT_FALSE(ran);
}

TEST(ThreadPool, ShutdownDropsQueuedItemsAndAPostRestartsThePool) {
    std::atomic<bool> ran{false};
    IAsyncAction queued;
    std::thread stopper;
    {
        PoolGate gate;
        queued = ThreadPool::RunAsync([&](const IAsyncAction&) { ran = true; });
        stopper = std::thread([] { threading::shutdownThreadPool(); });  // joins after the gate opens
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (queued.Status() == AsyncStatus::Started && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(queued.Status(), AsyncStatus::Canceled);
    }
    stopper.join();
    EXPECT_FALSE(ran);
    std::atomic<bool> after{false};
    ThreadPool::RunAsync([&](const IAsyncAction&) { after = true; }).get();
    EXPECT_TRUE(after);
}

TEST(ThreadPool, ArmedFailureAndInvalidArguments) {
    platform::testing::failCall("ThreadPool.RunAsync", E_ACCESSDENIED);
    EXPECT_THROW(ThreadPool::RunAsync([](const IAsyncAction&) {}), hresult_error);
    EXPECT_NO_THROW(ThreadPool::RunAsync([](const IAsyncAction&) {}).get());
    EXPECT_THROW(ThreadPool::RunAsync(nullptr), hresult_invalid_argument);
    EXPECT_THROW(scheduling::postToPool(nullptr), hresult_invalid_argument);
    platform::testing::clearAllFailures();
}
