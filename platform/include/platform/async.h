// Asynchronous actions and operations. An operation completes once (a value,
// an error, or cancellation); continuations attached to it run in a chosen
// context: the UI apartment (posted to the UI thread's dispatcher) or the
// thread pool. Both types are also coroutine types: a coroutine returning one
// runs on the calling thread until its first wait, and each `co_await` goes on
// in the context in which the wait was made (the UI thread when made there,
// otherwise the thread pool); work that completes on the UI thread it continues on goes
// on there at once.
#pragma once

#include <condition_variable>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base.h"

namespace platform {

// Where work runs.
enum class Context {
    Default,     // the UI apartment when the continuation is attached on the UI thread, else the pool
    UiThread,    // posted to the UI thread's dispatcher at normal priority
    ThreadPool,  // a thread of the pool
};

namespace scheduling {
// Posts work to the UI thread's dispatcher at normal priority. Throws the platform error
// when there is no UI thread to post to.
PLATFORM_API void postToUi(std::function<void()> work);
PLATFORM_API void postToPool(std::function<void()> work);
inline Context resolve(Context c) {
    if (c != Context::Default) return c;
    return ui::hasThreadAccess() ? Context::UiThread : Context::ThreadPool;
}
// Runs work in the context. A post that fails runs nothing and reports nothing.
PLATFORM_API void post(Context c, std::function<void()> work) noexcept;
}  // namespace scheduling

}  // namespace platform

namespace Windows::Foundation {

enum class AsyncStatus { Started = 0, Completed = 1, Canceled = 2, Error = 3 };

template <class T>
class IAsyncOperation;
class IAsyncAction;

namespace detail {

template <class T>
struct ValueSlot {
    std::optional<T> value;
};
template <>
struct ValueSlot<void> {};

template <class T>
class AsyncState : public std::enable_shared_from_this<AsyncState<T>> {
public:
    using Continuation = std::function<void()>;

    AsyncStatus status() {
        std::lock_guard l(m_);
        return status_;
    }

    // Completion by the producer. Only the first completion counts; returns whether it did.
    template <class... V>
    bool complete(V&&... v) {
        return finish(AsyncStatus::Completed, [&] {
            if constexpr (!std::is_void_v<T>) slot_.value.emplace(std::forward<V>(v)...);
        });
    }
    bool fail(std::exception_ptr e) {
        return finish(AsyncStatus::Error, [&] { error_ = std::move(e); });
    }
    bool cancel() {
        std::function<void()> hook;
        bool producerEnds = false;
        {
            std::lock_guard l(m_);
            if (status_ != AsyncStatus::Started) return false;
            hook = std::move(onCancel_);
            producerEnds = std::exchange(producerEndsCancel_, false);
        }
        if (hook) hook();
        if (producerEnds) return true;  // the work stops, then ends the operation itself
        return finish(AsyncStatus::Canceled, [] {});
    }
    // Called once when Cancel() is called while started (to pass it on to inner work).
    // With `producerEnds`, that Cancel() only asks: the operation stays started until the
    // producer ends it (as canceled, or otherwise), once its work has stopped.
    void setCancelHook(std::function<void()> hook, bool producerEnds = false) {
        std::lock_guard l(m_);
        onCancel_ = std::move(hook);
        producerEndsCancel_ = producerEnds;
    }

    // The outcome: throws the error, or hresult_canceled; returns the value.
    decltype(auto) results() {
        std::lock_guard l(m_);
        switch (status_) {
        case AsyncStatus::Started: throw platform::hresult_illegal_method_call();
        case AsyncStatus::Canceled: throw platform::hresult_canceled();
        case AsyncStatus::Error: std::rethrow_exception(error_);
        case AsyncStatus::Completed: break;
        }
        if constexpr (!std::is_void_v<T>) return T(*slot_.value);
    }
    HRESULT errorCode() {
        std::exception_ptr e;
        {
            std::lock_guard l(m_);
            if (status_ == AsyncStatus::Canceled) return ERROR_CANCELLED_HR;
            if (status_ != AsyncStatus::Error) return S_OK;
            e = error_;
        }
        try {
            std::rethrow_exception(e);
        } catch (...) {
            return platform::to_hresult();
        }
    }

    // Runs c once the operation has completed: at once on this thread when it has,
    // otherwise on the completing thread.
    void onDone(Continuation c) {
        {
            std::lock_guard l(m_);
            if (status_ == AsyncStatus::Started) {
                continuations_.push_back(std::move(c));
                return;
            }
        }
        c();
    }

    // Blocks until done. Not on the UI thread.
    void wait() {
        if (platform::ui::hasThreadAccess()) throw platform::hresult_illegal_method_call("blocking wait on the UI thread");
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return status_ != AsyncStatus::Started; });
    }

    bool completedHandlerSet = false;  // guarded by m_ through setCompletedOnce

    bool setCompletedOnce() {
        std::lock_guard l(m_);
        return !std::exchange(completedHandlerSet, true);
    }

private:
    template <class F>
    bool finish(AsyncStatus s, F&& store) {
        std::vector<Continuation> run;
        {
            std::lock_guard l(m_);
            if (status_ != AsyncStatus::Started) return false;
            store();
            status_ = s;
            run.swap(continuations_);
            onCancel_ = nullptr;
        }
        cv_.notify_all();
        // A continuation's error is its own affair: it never reaches the producer
        // and never keeps the continuations after it from running.
        for (auto& c : run) {
            try {
                c();
            } catch (...) {
            }
        }
        return true;
    }

    std::mutex m_;
    std::condition_variable cv_;
    AsyncStatus status_ = AsyncStatus::Started;
    ValueSlot<T> slot_;
    std::exception_ptr error_;
    std::vector<Continuation> continuations_;
    std::function<void()> onCancel_;
    bool producerEndsCancel_ = false;
};

template <class T>
struct PromiseBase;

}  // namespace detail

// Common surface of actions and operations.
template <class T, class Self>
class AsyncBase {
public:
    using State = detail::AsyncState<T>;

    AsyncBase() = default;
    AsyncBase(std::nullptr_t) {}  // NOLINT
    explicit AsyncBase(std::shared_ptr<State> s) : state_(std::move(s)) {}

    explicit operator bool() const noexcept { return state_ != nullptr; }
    AsyncStatus Status() const { return state().status(); }
    HRESULT ErrorCode() const { return state().errorCode(); }
    void Cancel() const { state().cancel(); }
    void Close() const {}
    decltype(auto) GetResults() const { return state().results(); }

    // The completion handler: may be set once; runs on the completing thread (at once
    // when already complete).
    void Completed(std::function<void(const Self&, AsyncStatus)> handler) const {
        if (!state().setCompletedOnce()) throw platform::hresult_error(hr(0x80000018));  // E_ILLEGAL_DELEGATE_ASSIGNMENT
        auto s = state_;
        state().onDone([s, handler = std::move(handler)] {
            try {
                handler(Self(s), s->status());
            } catch (...) {
            }
        });
    }

    // Attaches a continuation that receives this operation once it is done, and runs
    // in `context`. Any number may be attached; they start in the order attached.
    void then(std::function<void(const Self&)> continuation, platform::Context context = platform::Context::Default) const {
        auto ctx = platform::scheduling::resolve(context);
        auto s = state_;
        state().onDone([s, ctx, continuation = std::move(continuation)]() mutable {
            // Completed in the apartment it continues in: go on there at once.
            if (ctx == platform::Context::UiThread && platform::ui::hasThreadAccess()) {
                continuation(Self(s));
                return;
            }
            platform::scheduling::post(ctx, [s, continuation = std::move(continuation)] { continuation(Self(s)); });
        });
    }

    // Blocks the calling thread (never the UI thread) and returns the results.
    decltype(auto) get() const {
        state().wait();
        return state().results();
    }

    // co_await: goes on in the context of the wait.
    struct Awaiter {
        std::shared_ptr<State> s;
        bool await_ready() const { return s->status() != AsyncStatus::Started; }
        void await_suspend(std::coroutine_handle<> h) {
            auto ctx = platform::scheduling::resolve(platform::Context::Default);
            s->onDone([h, ctx] {
                if (ctx == platform::Context::UiThread && platform::ui::hasThreadAccess()) {
                    h.resume();  // completed on the UI thread the wait was made on
                    return;
                }
                platform::scheduling::post(ctx, [h] { h.resume(); });
            });
        }
        decltype(auto) await_resume() { return s->results(); }
    };
    Awaiter operator co_await() const {
        state();  // a null operation raises here, not at the wait
        return Awaiter{state_};
    }

    const std::shared_ptr<State>& stateHandle() const { return state_; }

protected:
    State& state() const {
        if (!state_) throw platform::hresult_error(E_POINTER);
        return *state_;
    }
    std::shared_ptr<State> state_;
};

class IAsyncAction : public AsyncBase<void, IAsyncAction> {
public:
    using AsyncBase::AsyncBase;
    struct promise_type;
};

template <class T>
class IAsyncOperation : public AsyncBase<T, IAsyncOperation<T>> {
public:
    using AsyncBase<T, IAsyncOperation<T>>::AsyncBase;
    struct promise_type;
};

// A producer's handle: completes the operation it created.
template <class T>
class AsyncCompletion {
public:
    using Op = std::conditional_t<std::is_void_v<T>, IAsyncAction, IAsyncOperation<T>>;
    AsyncCompletion() : state_(std::make_shared<detail::AsyncState<T>>()) {}
    Op operation() const { return Op(state_); }
    template <class... V>
    bool complete(V&&... v) const { return state_->complete(std::forward<V>(v)...); }
    bool fail(std::exception_ptr e) const { return state_->fail(std::move(e)); }
    bool fail(HRESULT code, std::string_view message = {}) const {
        return fail(std::make_exception_ptr(message.empty() ? platform::hresult_error(code)
                                                            : platform::hresult_error(code, message)));
    }
    bool cancel() const { return state_->cancel(); }
    void setCancelHook(std::function<void()> hook, bool producerEnds = false) const {
        state_->setCancelHook(std::move(hook), producerEnds);
    }
    AsyncStatus status() const { return state_->status(); }

protected:
    const std::shared_ptr<detail::AsyncState<T>>& operationState() const { return state_; }

private:
    std::shared_ptr<detail::AsyncState<T>> state_;
};

namespace detail {

// The progress handler of an operation with progress.
template <class P>
struct ProgressSlot {
    std::mutex m;
    std::function<void(const P&)> handler;
};

}  // namespace detail

// An operation that reports progress while it runs. Its progress handler may be set once;
// it is called on the producer's thread, one report at a time, never after completion.
template <class T, class P>
class IAsyncOperationWithProgress : public IAsyncOperation<T> {
public:
    using Handler = std::function<void(const IAsyncOperationWithProgress&, const P&)>;

    IAsyncOperationWithProgress() = default;
    IAsyncOperationWithProgress(std::shared_ptr<detail::AsyncState<T>> state,
                                std::shared_ptr<detail::ProgressSlot<P>> progress)
        : IAsyncOperation<T>(std::move(state)), progress_(std::move(progress)) {}

    void Progress(Handler handler) const {
        if (!progress_) throw platform::hresult_error(E_POINTER);
        auto self = *this;
        std::lock_guard l(progress_->m);
        if (progress_->handler) throw platform::hresult_error(hr(0x80000018));  // E_ILLEGAL_DELEGATE_ASSIGNMENT
        // The handler holds the operation's state only, not the slot it is stored in.
        std::weak_ptr<detail::ProgressSlot<P>> slot = progress_;
        progress_->handler = [state = this->state_, slot, handler = std::move(handler)](const P& p) {
            handler(IAsyncOperationWithProgress(state, slot.lock()), p);
        };
    }

private:
    std::shared_ptr<detail::ProgressSlot<P>> progress_;
};

// A producer's handle on an operation with progress.
template <class T, class P>
class AsyncCompletionWithProgress : public AsyncCompletion<T> {
public:
    IAsyncOperationWithProgress<T, P> operation() const {
        return IAsyncOperationWithProgress<T, P>(this->operationState(), progress_);
    }
    // Tells the handler, if one is set, while the operation runs.
    void report(const P& progress) const {
        std::function<void(const P&)> handler;
        {
            std::lock_guard l(progress_->m);
            handler = progress_->handler;
        }
        if (handler && this->status() == AsyncStatus::Started) handler(progress);
    }

private:
    std::shared_ptr<detail::ProgressSlot<P>> progress_ = std::make_shared<detail::ProgressSlot<P>>();
};

namespace detail {

// The coroutine keeps its outcome until its frame is gone (its locals destroyed), and
// only then completes the operation: a waiter that goes on at completion never races
// the destructors of the coroutine's locals.
template <class T>
struct PromiseBase {
    std::shared_ptr<AsyncState<T>> state = std::make_shared<AsyncState<T>>();
    ValueSlot<T> result;
    std::exception_ptr error;
    bool canceled = false;
    bool returned = false;

    PromiseBase() = default;
    PromiseBase(const PromiseBase&) = delete;
    PromiseBase& operator=(const PromiseBase&) = delete;
    // A frame destroyed before it finished (never resumed again) ends its operation as canceled.
    ~PromiseBase() {
        if (state) state->cancel();
    }

    std::suspend_never initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        template <class Promise>
        void await_suspend(std::coroutine_handle<Promise> h) const noexcept {
            PromiseBase& p = h.promise();
            std::shared_ptr<AsyncState<T>> s = std::move(p.state);
            ValueSlot<T> value = std::move(p.result);
            std::exception_ptr e = std::move(p.error);
            bool wasCanceled = p.canceled, wasReturned = p.returned;
            h.destroy();
            if (wasCanceled) {
                s->cancel();
            } else if (e) {
                s->fail(std::move(e));
            } else if (wasReturned) {
                if constexpr (std::is_void_v<T>) {
                    s->complete();
                } else {
                    s->complete(std::move(*value.value));
                }
            } else {
                s->cancel();
            }
        }
        void await_resume() const noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }

    void unhandled_exception() noexcept {
        try {
            throw;
        } catch (const platform::hresult_canceled&) {
            canceled = true;
        } catch (...) {
            error = std::current_exception();
        }
    }
};

}  // namespace detail

struct IAsyncAction::promise_type : detail::PromiseBase<void> {
    IAsyncAction get_return_object() { return IAsyncAction(state); }
    void return_void() { returned = true; }
};

template <class T>
struct IAsyncOperation<T>::promise_type : detail::PromiseBase<T> {
    IAsyncOperation<T> get_return_object() { return IAsyncOperation<T>(this->state); }
    template <class V>
    void return_value(V&& v) {
        this->result.value.emplace(std::forward<V>(v));
        this->returned = true;
    }
};

}  // namespace Windows::Foundation

namespace platform {

// A coroutine nobody waits for; an escaping error ends it silently.
struct fire_and_forget {
    struct promise_type {
        fire_and_forget get_return_object() const noexcept { return {}; }
        std::suspend_never initial_suspend() const noexcept { return {}; }
        std::suspend_never final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        void unhandled_exception() const noexcept {}
    };
};

// co_await resume_background(): goes on on a thread of the pool.
struct resume_background {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const { scheduling::postToPool([h] { h.resume(); }); }
    void await_resume() const noexcept {}
};

// co_await resume_foreground(): goes on on the UI thread (never inline).
struct resume_foreground {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const { scheduling::postToUi([h] { h.resume(); }); }
    void await_resume() const noexcept {}
};

// An action that has already completed.
inline Windows::Foundation::IAsyncAction completedAction() {
    Windows::Foundation::AsyncCompletion<void> c;
    c.complete();
    return c.operation();
}

}  // namespace platform
