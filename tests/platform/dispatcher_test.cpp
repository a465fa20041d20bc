#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime.h"
#include "platform/testing/failures.h"
#include "platform/testing/ui_thread.h"
#include "platform/testing/ui_thread_test.h"
#include "platform/ui/core.h"

using namespace platform;
using platform::testing::drainUi;
using platform::testing::runOnUi;
using Windows::ApplicationModel::Core::CoreApplication;
using Windows::Foundation::AsyncStatus;
using Windows::Foundation::IAsyncAction;
using Windows::UI::Core::CoreDispatcher;
using Windows::UI::Core::CoreDispatcherPriority;
using Windows::UI::Core::CoreWindow;

namespace {

std::shared_ptr<CoreDispatcher> dispatcher() { return CoreApplication::MainView()->Dispatcher(); }

// Holds the UI thread inside a handler until opened, so that posts pile up behind it.
class UiGate {
public:
    UiGate() : state_(std::make_shared<State>()) {
        dispatcher()->RunAsync(CoreDispatcherPriority::High, [s = state_] {
            std::unique_lock l(s->m);
            s->entered = true;
            s->cv.notify_all();
            s->cv.wait(l, [&] { return s->open; });
        });
        std::unique_lock l(state_->m);
        state_->cv.wait(l, [&] { return state_->entered; });
    }
    ~UiGate() { open(); }
    void open() {
        std::lock_guard l(state_->m);
        state_->open = true;
        state_->cv.notify_all();
    }

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool entered = false, open = false;
    };
    std::shared_ptr<State> state_;
};

// Thread-safe list of what ran.
struct Log {
    std::mutex m;
    std::vector<std::string> entries;
    void add(std::string s) {
        std::lock_guard l(m);
        entries.push_back(std::move(s));
    }
    std::vector<std::string> take() {
        std::lock_guard l(m);
        return entries;
    }
};

}  // namespace

class Dispatcher : public platform::testing::UiThreadTest {};

TEST_F(Dispatcher, HandlersOfOnePriorityRunInPostingOrderOnTheUiThread) {
    std::vector<int> seen;
    std::atomic<int> offUi{0};
    for (int i = 0; i < 500; ++i) {
        dispatcher()->RunAsync(CoreDispatcherPriority::Normal, [&, i] {
            if (!ui::hasThreadAccess()) ++offUi;
            seen.push_back(i);
        });
    }
    drainUi();
    ASSERT_EQ(seen.size(), 500u);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(seen[i], i);
    EXPECT_EQ(offUi.load(), 0);
}

TEST_F(Dispatcher, HigherPrioritiesRunBeforeEarlierLowerOnes) {
    Log log;
    {
        UiGate gate;
        auto d = dispatcher();
        d->RunAsync(CoreDispatcherPriority::Idle, [&] { log.add("idle"); });
        d->RunAsync(CoreDispatcherPriority::Low, [&] { log.add("low"); });
        d->RunAsync(CoreDispatcherPriority::Normal, [&] { log.add("normal1"); });
        d->RunAsync(CoreDispatcherPriority::Normal, [&] { log.add("normal2"); });
        d->RunAsync(CoreDispatcherPriority::High, [&] { log.add("high"); });
    }
    drainUi();
    EXPECT_EQ(log.take(), (std::vector<std::string>{"high", "normal1", "normal2", "low", "idle"}));
}

TEST_F(Dispatcher, HighPostedByANormalHandlerRunsBeforeTheNormalOnesAlreadyQueued) {
    Log log;
    {
        UiGate gate;
        auto d = dispatcher();
        d->RunAsync(CoreDispatcherPriority::Normal, [&, d] {
            log.add("a");
            d->RunAsync(CoreDispatcherPriority::High, [&] { log.add("high"); });
        });
        d->RunAsync(CoreDispatcherPriority::Normal, [&] { log.add("b"); });
        d->RunAsync(CoreDispatcherPriority::Normal, [&] { log.add("c"); });
    }
    drainUi();
    EXPECT_EQ(log.take(), (std::vector<std::string>{"a", "high", "b", "c"}));
}

TEST_F(Dispatcher, APostFromTheUiThreadRunsAfterTheCurrentHandlerReturns) {
    Log log;
    IAsyncAction inner;
    runOnUi([&] {
        log.add("outer start");
        inner = dispatcher()->RunAsync(CoreDispatcherPriority::High, [&] { log.add("inner"); });
        EXPECT_EQ(inner.Status(), AsyncStatus::Started) << "never inline";
        log.add("outer end");
    });
    inner.get();
    EXPECT_EQ(log.take(), (std::vector<std::string>{"outer start", "outer end", "inner"}));
}

TEST_F(Dispatcher, PostsFromManyThreadsKeepEachThreadsOrder) {
    constexpr int kThreads = 8, kPosts = 2000;
    std::vector<std::vector<int>> seen(kThreads);  // touched on the UI thread only
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            auto d = dispatcher();
            for (int i = 0; i < kPosts; ++i) d->RunAsync(CoreDispatcherPriority::Normal, [&, t, i] { seen[t].push_back(i); });
        });
    }
    for (auto& p : posters) p.join();
    drainUi();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPosts)) << "thread " << t;
        for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST_F(Dispatcher, TheActionCompletesAfterTheHandlerRan) {
    std::atomic<bool> ran{false};
    auto action = dispatcher()->RunAsync(CoreDispatcherPriority::Normal, [&] { ran = true; });
    std::promise<std::pair<AsyncStatus, bool>> done;
    action.Completed([&](const IAsyncAction&, AsyncStatus s) { done.set_value({s, ran.load()}); });
    auto [status, ranBefore] = done.get_future().get();
    EXPECT_EQ(status, AsyncStatus::Completed);
    EXPECT_TRUE(ranBefore);
    EXPECT_EQ(action.ErrorCode(), S_OK);
}

TEST_F(Dispatcher, AnErrorEscapingTheHandlerIsTheActionsErrorAndTheLoopGoesOn) {
    auto failing = dispatcher()->RunAsync(CoreDispatcherPriority::Normal,
                                          [] { throw hresult_error(E_ACCESSDENIED, "denied here"); });
    auto standard = dispatcher()->RunAsync(CoreDispatcherPriority::Normal, [] { throw std::runtime_error("plain"); });
    std::atomic<bool> later{false};
    dispatcher()->RunAsync(CoreDispatcherPriority::Normal, [&] { later = true; }).get();

    EXPECT_EQ(failing.Status(), AsyncStatus::Error);
    EXPECT_EQ(failing.ErrorCode(), E_ACCESSDENIED);
    try {
        failing.GetResults();
        FAIL() << "GetResults must throw";
    } catch (const hresult_error& e) {
        EXPECT_EQ(e.code(), E_ACCESSDENIED);
        EXPECT_EQ(e.messageUtf8(), "denied here");
    }
    EXPECT_EQ(standard.ErrorCode(), E_FAIL);
    EXPECT_THROW(standard.get(), std::runtime_error);
    EXPECT_TRUE(later);
}

TEST_F(Dispatcher, ACanceledActionsHandlerNeverRuns) {
    std::atomic<bool> ran{false};
    IAsyncAction action;
    {
        UiGate gate;
        action = dispatcher()->RunAsync(CoreDispatcherPriority::Normal, [&] { ran = true; });
        action.Cancel();
    }
    drainUi();
    EXPECT_FALSE(ran);
    EXPECT_EQ(action.Status(), AsyncStatus::Canceled);
    EXPECT_THROW(action.GetResults(), hresult_canceled);
}

TEST_F(Dispatcher, ThreadAccessAndTheCurrentThreadsWindow) {
    auto d = dispatcher();
    EXPECT_FALSE(d->HasThreadAccess());
    EXPECT_EQ(CoreWindow::GetForCurrentThread(), nullptr);
    EXPECT_THROW(CoreApplication::GetCurrentView(), hresult_error);
    runOnUi([&] {
        EXPECT_TRUE(d->HasThreadAccess());
        auto window = CoreWindow::GetForCurrentThread();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window, CoreApplication::MainView()->CoreWindow());
        EXPECT_EQ(window->Dispatcher(), d);
        EXPECT_EQ(CoreApplication::GetCurrentView(), CoreApplication::MainView());
    });
}

TEST_F(Dispatcher, InvalidArgumentsAreRefused) {
    EXPECT_THROW(dispatcher()->RunAsync(CoreDispatcherPriority::Normal, nullptr), hresult_invalid_argument);
    EXPECT_THROW(dispatcher()->RunAsync(static_cast<CoreDispatcherPriority>(7), [] {}), hresult_invalid_argument);
}

TEST_F(Dispatcher, ArmedFailuresOfRunAsyncAndMainView) {
    platform::testing::failCall("CoreDispatcher.RunAsync", E_HANDLE);
    try {
        dispatcher()->RunAsync(CoreDispatcherPriority::Normal, [] {});
        FAIL() << "RunAsync must fail";
    } catch (const hresult_error& e) {
        EXPECT_EQ(e.code(), E_HANDLE);
    }
    EXPECT_NO_THROW(dispatcher()->RunAsync(CoreDispatcherPriority::Normal, [] {}).get()) << "armed once";

    platform::testing::failCall("CoreApplication.MainView", E_ACCESSDENIED);
    try {
        CoreApplication::MainView();
        FAIL() << "MainView must fail";
    } catch (const hresult_error& e) {
        EXPECT_EQ(e.code(), E_ACCESSDENIED);
    }
    EXPECT_NO_THROW(CoreApplication::MainView());
    platform::testing::clearAllFailures();
}

TEST_F(Dispatcher, AChainOfPostsDoesNotStarveTheToolkitsSources) {
    // A handler that posts its successor for ever, as a capture loop without a page does.
    std::atomic<bool> stop{false};
    std::atomic<int> links{0};
    std::function<void()> link = [&] {
        ++links;
        if (!stop) dispatcher()->RunAsync(CoreDispatcherPriority::Normal, link);
    };
    dispatcher()->RunAsync(CoreDispatcherPriority::Normal, link);

    // A source at the web engine's dispatch priority, and one at GLib's default priority.
    std::promise<void> engine, input;
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer p) -> gboolean {
            static_cast<std::promise<void>*>(p)->set_value();
            return G_SOURCE_REMOVE;
        },
        &engine, nullptr);
    g_main_context_invoke(
        nullptr,
        [](gpointer p) -> gboolean {
            static_cast<std::promise<void>*>(p)->set_value();
            return G_SOURCE_REMOVE;
        },
        &input);
    EXPECT_EQ(engine.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(input.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    stop = true;
    drainUi();  // a link running when `stop` was set may have posted one more after the first drain's markers
    drainUi();
    EXPECT_GT(links.load(), 0);
}

TEST_F(Dispatcher, RunOnUiReturnsValuesAndRethrows) {
    EXPECT_EQ(runOnUi([] { return ui::hasThreadAccess() ? 42 : 0; }), 42);
    EXPECT_THROW(runOnUi([] { throw hresult_wrong_thread(); }), hresult_wrong_thread);
    runOnUi([] { EXPECT_EQ(runOnUi([] { return 7; }), 7) << "inline on the UI thread"; });
    EXPECT_THROW(runOnUi([] { drainUi(); }), hresult_illegal_method_call);
}

TEST(DispatcherWithoutLoop, MainViewAndRunAsyncRaise) {
    ASSERT_FALSE(uiLoopRunning());
    EXPECT_THROW(CoreApplication::MainView(), hresult_error);

    std::shared_ptr<CoreDispatcher> kept;
    {
        platform::testing::UiThread ui;
        kept = dispatcher();
        EXPECT_TRUE(uiLoopRunning());
    }
    EXPECT_FALSE(uiLoopRunning());
    try {
        kept->RunAsync(CoreDispatcherPriority::Normal, [] {});
        FAIL() << "RunAsync without a loop must raise";
    } catch (const hresult_error& e) {
        EXPECT_EQ(e.code(), RPC_E_DISCONNECTED);
    }
    EXPECT_THROW(scheduling::postToUi([] {}), hresult_error);
    EXPECT_THROW(runOnUi([] {}), hresult_error);
    EXPECT_THROW(drainUi(), hresult_error);
    scheduling::post(Context::UiThread, [] { ADD_FAILURE() << "must not run"; });  // swallowed
}

TEST(DispatcherWithoutLoop, TheLoopRestartsAndKeepsTheSameViewAndDispatcher) {
    std::shared_ptr<CoreDispatcher> first;
    std::thread::id firstThread;
    {
        platform::testing::UiThread ui;
        first = dispatcher();
        firstThread = ui.id();
        EXPECT_EQ(runOnUi([] { return std::this_thread::get_id(); }), firstThread);
    }
    {
        platform::testing::UiThread ui;
        EXPECT_EQ(dispatcher(), first);
        EXPECT_EQ(runOnUi([] { return std::this_thread::get_id(); }), ui.id());
    }
}

TEST(DispatcherWithoutLoop, HandlersStillQueuedWhenTheLoopStopsDoNotRunAndAreCanceled) {
    std::atomic<bool> ran{false};
    IAsyncAction action;
    {
        platform::testing::UiThread ui;
        std::promise<void> entered, quitAsked;
        auto enteredFuture = entered.get_future();
        auto quitAskedFuture = quitAsked.get_future();
        dispatcher()->RunAsync(CoreDispatcherPriority::Normal, [&] {
            entered.set_value();
            quitAskedFuture.wait();
        });
        enteredFuture.wait();
        action = dispatcher()->RunAsync(CoreDispatcherPriority::Normal, [&] { ran = true; });
        quitUiLoop();
        EXPECT_FALSE(uiLoopRunning());
        EXPECT_THROW(dispatcher(), hresult_error) << "no loop to post to once asked to stop";
        quitAsked.set_value();
        ui.stop();
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(action.Status(), AsyncStatus::Canceled);
}

TEST(DispatcherWithoutLoop, OnlyOneLoopAtATime) {
    platform::testing::UiThread ui;
    EXPECT_THROW(platform::testing::UiThread second, hresult_illegal_method_call);
    EXPECT_THROW(runOnUi([] { runUiLoop(); }), hresult_illegal_method_call);
    EXPECT_TRUE(uiLoopRunning());
}

TEST(DispatcherWithoutLoop, AHandlerThatStopsTheLoopIsTheLastToRun) {
    platform::testing::UiThread ui;
    std::atomic<bool> laterRan{false};
    IAsyncAction quitting, later;
    {
        UiGate gate;  // both are queued before either runs
        quitting = dispatcher()->RunAsync(CoreDispatcherPriority::Normal, [] { quitUiLoop(); });
        later = dispatcher()->RunAsync(CoreDispatcherPriority::Normal, [&] { laterRan = true; });
    }
    EXPECT_NO_THROW(quitting.get());
    ui.stop();
    EXPECT_EQ(later.Status(), AsyncStatus::Canceled);
    EXPECT_FALSE(laterRan);
}
