// The process's UI loop: one thread at a time runs it, and that thread is the UI
// thread (platform::ui::hasThreadAccess). It is a GLib main loop over the default
// main context, so a GTK program runs it on its main thread after gtk_init and GTK's
// and the web engine's sources are dispatched by the same loop. The dispatcher
// (platform/ui/core.h) posts into it. The loop may be stopped and run again, on the
// same or another thread.
#pragma once

#include <chrono>
#include <functional>

#include "platform/abi.h"

namespace platform {

// Runs the UI loop on the calling thread until quitUiLoop(). The thread is the UI
// thread while it runs. `onStarted`, when given, runs on the UI thread once the loop
// accepts posts and before the first handler runs; an error escaping it stops the
// loop and leaves runUiLoop. Handlers still queued when the loop stops do not run
// (their actions end as canceled). Raises E_ILLEGAL_METHOD_CALL when a UI loop is
// already running or the default main context is owned by another thread.
PLATFORM_API void runUiLoop(std::function<void()> onStarted = {});

// Asks the running UI loop to stop, from any thread: the handler running now ends,
// no further handler runs, and runUiLoop returns. Does nothing when no loop runs.
PLATFORM_API void quitUiLoop() noexcept;

// True from the moment the loop accepts posts until it has been asked to stop.
PLATFORM_API bool uiLoopRunning() noexcept;

// Waits until every handler posted to the UI thread before the call, at any priority,
// has run (or was dropped). Not on the UI thread. Raises E_ILLEGAL_METHOD_CALL on the
// UI thread, and hresult_error(E_FAIL) when the wait takes longer than `timeout`.
PLATFORM_API void drainUi(std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace platform
