// Windows.System.Threading: the process's thread pool.
//
// A fixed number of worker threads (at least two, one per hardware thread), started
// at the first post. Work never runs inside the call that posts it. The workers are
// joined at process exit, or earlier by platform::threading::shutdownThreadPool.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/async.h"
#include "platform/base.h"

namespace Windows::System::Threading {

using WorkItemHandler = std::function<void(const Windows::Foundation::IAsyncAction& operation)>;

enum class WorkItemPriority : std::int32_t { Low = -1, Normal = 0, High = 1 };

class PLATFORM_API ThreadPool {
public:
    ThreadPool() = delete;

    // Queues the handler for a pool thread; it receives the returned action. The action
    // completes when the handler returns; an error escaping the handler is the action's
    // error. Canceling the action before the handler has started keeps it from running.
    // Items of one priority start in posting order; a higher priority starts first.
    // Raises E_INVALIDARG for an empty handler, RPC_E_DISCONNECTED once the process is
    // exiting. Failure point "ThreadPool.RunAsync".
    static Windows::Foundation::IAsyncAction RunAsync(WorkItemHandler handler);
    static Windows::Foundation::IAsyncAction RunAsync(WorkItemHandler handler, WorkItemPriority priority);
};

}  // namespace Windows::System::Threading

namespace platform::threading {

// True on a worker thread of the pool.
PLATFORM_API bool onPoolThread() noexcept;

// The number of workers the pool runs (whether or not they have started yet).
PLATFORM_API std::size_t poolThreadCount() noexcept;

// Stops the workers after the item each is running and joins them (a worker that
// calls this is left to end by itself). Items still queued do not run; the actions of
// those posted with ThreadPool::RunAsync end as canceled. A later post starts the pool
// again.
PLATFORM_API void shutdownThreadPool() noexcept;

}  // namespace platform::threading
