/*
 * Tests the platform's coroutine-based async operations: where a coroutine resumes after co_await,
 * where then() continuations run, and how cancellation, errors, null operations and blocking get()
 * behave. AsyncCompletion is a producer driven by hand. A test takes its operation(), starts a
 * coroutine or attaches handlers, then completes, fails or cancels it from a thread it chooses.
 * here() records whether the current thread is the UI thread or a pool thread, plus its id, so a
 * test can compare where code ran before and after a wait. runOnUi runs a lambda on the UI thread
 * and returns the lambda's result.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/async.h"
#include "platform/system/threading.h"
#include "platform/testing/ui_thread.h"
#include "platform/testing/ui_thread_test.h"

using namespace platform;
using namespace Windows::Foundation;
using platform::testing::drainUi;
using platform::testing::runOnUi;

namespace {

struct Where {
    bool ui = false;
    bool pool = false;
    std::thread::id id;
};
// Takes a snapshot of the calling thread; comparing snapshots taken before and after a co_await
// shows where the coroutine resumed.
Where here() { return {ui::hasThreadAccess(), threading::onPoolThread(), std::this_thread::get_id()}; }

// Records where it starts and where it goes on after waiting for `op`.
IAsyncOperation<int> awaitAndReport(IAsyncOperation<int> op, Where* before, Where* after) {
    *before = here();
    // The thread this line resumes on is what the tests check: it depends on the context the await
    // started in, not on the thread that completes op.
    int v = co_await op;
    *after = here();
    // Adds one, so completing the source with 41 gives 42.
    co_return v + 1;
}

}  // namespace

class Async : public platform::testing::UiThreadTest {};

TEST_F(Async, AWaitMadeOnTheUiThreadGoesOnOnTheUiThread) {
    AsyncCompletion<int> source;
    Where before, after;
    // The coroutine runs on the UI thread until it waits, so it comes back still Started.
    auto coro = runOnUi([&] { return awaitAndReport(source.operation(), &before, &after); });
    EXPECT_EQ(coro.Status(), AsyncStatus::Started);
    std::thread([&] { source.complete(41); }).join();  // completed on a thread that is neither
    // get() blocks on the test thread; it may not be called on the UI thread, as
    // BlockingOnTheUiThreadIsRefused shows.
    EXPECT_EQ(coro.get(), 42);
    EXPECT_TRUE(before.ui);
    EXPECT_TRUE(after.ui);
    EXPECT_FALSE(after.pool);
}

TEST_F(Async, AWaitMadeOnAPoolThreadGoesOnOnAPoolThread) {
    AsyncCompletion<int> source;
    Where before, after;
    std::promise<IAsyncOperation<int>> started;
    // The coroutine is started on a pool thread, and the promise hands its operation back to the
    // test.
    scheduling::postToPool([&] { started.set_value(awaitAndReport(source.operation(), &before, &after)); });
    auto coro = started.get_future().get();
    runOnUi([&] { source.complete(1); });  // completed on the UI thread
    EXPECT_EQ(coro.get(), 2);
    EXPECT_TRUE(before.pool);
    EXPECT_TRUE(after.pool);
    EXPECT_FALSE(after.ui);
}

TEST_F(Async, AWaitMadeOnAnotherThreadGoesOnOnThePool) {
    AsyncCompletion<int> source;
    Where before, after;
    // Started on the test thread, which is neither the UI thread nor a pool thread, so the
    // coroutine resumes on the pool.
    auto coro = awaitAndReport(source.operation(), &before, &after);
    runOnUi([&] { source.complete(1); });
    EXPECT_EQ(coro.get(), 2);
    EXPECT_EQ(before.id, std::this_thread::get_id());
    EXPECT_TRUE(after.pool);
}

TEST_F(Async, ContinuationsRunInTheirChosenContext) {
    AsyncCompletion<int> source;
    auto op = source.operation();
    std::promise<Where> ui, pool, defaultOnUi, defaultElsewhere;
    // An explicit context wins wherever then() is called. Without one, a continuation runs on the
    // UI thread if attached there and on the pool otherwise.
    op.then([&](const IAsyncOperation<int>&) { ui.set_value(here()); }, Context::UiThread);
    op.then([&](const IAsyncOperation<int>&) { defaultElsewhere.set_value(here()); });
    runOnUi([&] {
        op.then([&](const IAsyncOperation<int>&) { pool.set_value(here()); }, Context::ThreadPool);
        op.then([&](const IAsyncOperation<int>&) { defaultOnUi.set_value(here()); });
    });
    // Completing from the test thread; each future then waits for its own continuation to report
    // where it ran.
    source.complete(3);
    EXPECT_TRUE(ui.get_future().get().ui);
    EXPECT_TRUE(pool.get_future().get().pool);
    EXPECT_TRUE(defaultOnUi.get_future().get().ui);
    EXPECT_TRUE(defaultElsewhere.get_future().get().pool);
}

TEST_F(Async, AContinuationReceivesTheCompletedOperation) {
    AsyncCompletion<std::string> source;
    std::promise<std::string> got;
    // The continuation gets the completed operation itself, so GetResults gives the produced
    // value.
    source.operation().then([&](const IAsyncOperation<std::string>& op) { got.set_value(op.GetResults()); });
    source.complete("value");
    EXPECT_EQ(got.get_future().get(), "value");
}

TEST_F(Async, AContinuationAttachedAfterCompletionStillRunsInItsContext) {
    auto done = completedAction();
    std::promise<Where> where;
    // Even on an operation that is already done, the continuation is sent to the UI thread, not
    // run on the test thread.
    done.then([&](const IAsyncAction&) { where.set_value(here()); }, Context::UiThread);
    EXPECT_TRUE(where.get_future().get().ui);
}

namespace {
IAsyncAction eager(std::thread::id* startedOn, bool* reached, IAsyncAction wait) {
    *startedOn = std::this_thread::get_id();
    *reached = true;
    co_await wait;
}
IAsyncOperation<std::thread::id> idAfter(IAsyncAction wait) {
    co_await wait;
    co_return std::this_thread::get_id();
}
}  // namespace

// The body up to the first co_await runs before the call returns, on the caller's thread.
TEST_F(Async, ACoroutineRunsOnItsCallerUntilItsFirstWait) {
    AsyncCompletion<void> gate;
    std::thread::id startedOn;
    bool reached = false;
    auto coro = eager(&startedOn, &reached, gate.operation());
    EXPECT_TRUE(reached) << "started before the call returned";
    EXPECT_EQ(startedOn, std::this_thread::get_id());
    EXPECT_EQ(coro.Status(), AsyncStatus::Started);
    gate.complete();
    EXPECT_NO_THROW(coro.get());
    EXPECT_EQ(coro.Status(), AsyncStatus::Completed);
}

TEST_F(Async, WaitingForACompletedOperationDoesNotSuspend) {
    // Awaiting a completed action does not suspend, so the coroutine finishes inside the call and
    // reports the caller's thread id.
    auto coro = idAfter(completedAction());
    EXPECT_EQ(coro.Status(), AsyncStatus::Completed);
    EXPECT_EQ(coro.GetResults(), std::this_thread::get_id());
}

TEST_F(Async, SwitchingBetweenThePoolAndTheUiThread) {
    Where a, b;
    auto hop = [](Where* a, Where* b) -> IAsyncAction {
        // resume_background moves to a pool thread; resume_foreground then moves to the UI thread.
        co_await resume_background();
        *a = here();
        co_await resume_foreground();
        *b = here();
    };
    hop(&a, &b).get();
    EXPECT_TRUE(a.pool);
    EXPECT_TRUE(b.ui);
}

TEST_F(Async, CancellationOutcome) {
    AsyncCompletion<int> source;
    auto op = source.operation();
    std::atomic<int> calls{0}, hooks{0};
    AsyncStatus seen = AsyncStatus::Started;
    source.setCancelHook([&] { ++hooks; });
    op.Completed([&](const IAsyncOperation<int>&, AsyncStatus s) {
        ++calls;
        seen = s;
    });
    // Before any outcome, GetResults throws hresult_illegal_method_call and ErrorCode is S_OK.
    EXPECT_THROW(op.GetResults(), hresult_illegal_method_call) << "not done yet";
    EXPECT_EQ(op.ErrorCode(), S_OK);

    op.Cancel();
    EXPECT_EQ(op.Status(), AsyncStatus::Canceled);
    EXPECT_EQ(op.ErrorCode(), ERROR_CANCELLED_HR);
    EXPECT_THROW(op.GetResults(), hresult_canceled);
    EXPECT_THROW(op.get(), hresult_canceled);
    // Cancel set the outcome, so complete returns false. A second Cancel neither calls the handler
    // again nor runs the cancel hook again.
    EXPECT_FALSE(source.complete(5)) << "only the first outcome counts";
    op.Cancel();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(hooks.load(), 1);
    EXPECT_EQ(seen, AsyncStatus::Canceled);
    // Only one Completed handler may be set; a second one throws.
    EXPECT_THROW(op.Completed([](const IAsyncOperation<int>&, AsyncStatus) {}), hresult_error)
        << "the handler is set once";
}

namespace {
IAsyncAction awaitOnly(IAsyncOperation<int> op) { co_await op; }
IAsyncOperation<int> failAfter(IAsyncAction wait) {
    co_await wait;
    // wait is not null here, so the coroutine always throws after its wait.
    if (wait) throw hresult_error(E_ACCESSDENIED, "refused");
    co_return 0;
}
}  // namespace

TEST_F(Async, ACoroutineWaitingForACanceledOperationEndsCanceled) {
    AsyncCompletion<int> source;
    auto coro = awaitOnly(source.operation());
    // Canceling the awaited operation ends the waiting coroutine as Canceled, not Error.
    source.cancel();
    EXPECT_THROW(coro.get(), hresult_canceled);
    EXPECT_EQ(coro.Status(), AsyncStatus::Canceled);
}

TEST_F(Async, ErrorOutcome) {
    AsyncCompletion<void> gate;
    auto coro = failAfter(gate.operation());
    std::atomic<int> calls{0};
    std::promise<AsyncStatus> seen;
    coro.Completed([&](const IAsyncOperation<int>&, AsyncStatus s) {
        ++calls;
        seen.set_value(s);
    });
    // The thrown hresult_error becomes the outcome: status Error, its code in ErrorCode, and a
    // GetResults that throws it again with the same message.
    runOnUi([&] { gate.complete(); });
    EXPECT_EQ(seen.get_future().get(), AsyncStatus::Error);
    EXPECT_EQ(coro.Status(), AsyncStatus::Error);
    EXPECT_EQ(coro.ErrorCode(), E_ACCESSDENIED);
    try {
        coro.GetResults();
        FAIL() << "GetResults must throw";
    } catch (const hresult_error& e) {
        EXPECT_EQ(e.code(), E_ACCESSDENIED);
        EXPECT_EQ(e.messageUtf8(), "refused");
    }
    EXPECT_EQ(calls.load(), 1);

    AsyncCompletion<void> failed;
    // fail() sets an error outcome directly on the producer, without a coroutine.
    failed.fail(E_HANDLE, "bad handle");
    EXPECT_EQ(failed.operation().ErrorCode(), E_HANDLE);
    EXPECT_THROW(failed.operation().get(), hresult_error);
}

TEST_F(Async, BlockingOnTheUiThreadIsRefused) {
    AsyncCompletion<int> pending;
    auto done = completedAction();
    runOnUi([&] {
        // Blocking get() on the UI thread always throws, even when the operation is already
        // complete.
        EXPECT_THROW(pending.operation().get(), hresult_illegal_method_call);
        EXPECT_THROW(done.get(), hresult_illegal_method_call) << "even when already complete";
    });
}

namespace {
struct SetOnDestroy {
    std::atomic<bool>* flag;
    ~SetOnDestroy() { *flag = true; }
};
// The guard lives in the coroutine frame, so destroyed shows whether the frame was gone when
// Completed ran.
IAsyncAction withLocal(std::atomic<bool>* destroyed, IAsyncAction wait) {
    SetOnDestroy guard{destroyed};
    co_await wait;
}
}  // namespace

TEST_F(Async, ACoroutineCompletesOnlyAfterItsLocalsAreGone) {
    std::atomic<bool> destroyed{false};
    AsyncCompletion<void> gate;
    auto coro = withLocal(&destroyed, gate.operation());
    std::promise<bool> atCompletion;
    coro.Completed([&](const IAsyncAction&, AsyncStatus) { atCompletion.set_value(destroyed.load()); });
    gate.complete();
    EXPECT_TRUE(atCompletion.get_future().get());
}

TEST_F(Async, AFailingContinuationDoesNotStopTheOthersOrReachTheProducer) {
    AsyncCompletion<void> source;
    auto op = source.operation();
    std::promise<void> other;
    // The exception from this handler must not reach source.complete(), and the ThreadPool
    // continuation must still run.
    op.Completed([](const IAsyncAction&, AsyncStatus) { throw std::runtime_error("handler"); });
    op.then([&](const IAsyncAction&) { other.set_value(); }, Context::ThreadPool);
    EXPECT_NO_THROW(source.complete());
    // The ten-second limit makes a lost continuation fail the test instead of hanging it.
    EXPECT_EQ(other.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(Async, ANullOperationRaisesOnUse) {
    IAsyncAction none;
    EXPECT_FALSE(none);
    EXPECT_THROW(none.Status(), hresult_error);
    auto awaitNull = [](IAsyncAction a) -> IAsyncAction { co_await a; };
    // Awaiting a null action does not throw at the call; the coroutine ends with E_POINTER as its
    // error code.
    auto coro = awaitNull(none);
    EXPECT_EQ(coro.ErrorCode(), E_POINTER);
}
