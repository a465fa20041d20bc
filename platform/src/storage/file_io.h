// File work that can block (opening, reading, renaming, deleting) runs on threads of its
// own, never on the thread pool: a file that does not answer (a file system that hangs)
// holds one of these threads, while the pool and every other file go on.
#pragma once

#include <functional>

#include "platform/async.h"

namespace platform::storage {

// Runs `work` on a file thread. A thread is added whenever all are busy, up to a bound;
// past it, work waits for the first thread that is free.
void postFileWork(std::function<void()> work);

// The operation of `work` run on a file thread: its value, or the error it raised.
template <class T, class F>
typename Windows::Foundation::AsyncCompletion<T>::Op onFileThread(F work) {
    Windows::Foundation::AsyncCompletion<T> completion;
    postFileWork([completion, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                work();
                completion.complete();
            } else {
                completion.complete(work());
            }
        } catch (...) {
            completion.fail(std::current_exception());
        }
    });
    return completion.operation();
}

}  // namespace platform::storage
