// The WebKitGTK engine behind the WebView control. A process that wants real
// pages calls initialize() on its main thread before it runs the UI loop
// there (platform::runUiLoop); GTK and WebKit then share the loop with the
// dispatcher, so every control call, every event and every WebKit callback
// runs on that one thread.
#pragma once

#include "platform/abi.h"

namespace platform::web::webkit {

// Initialises GTK on the calling thread and makes the engine available
// (registerEngine(Engine::WebKit)); with `select`, controls made from now on use it
// (setEngine). False when GTK cannot open a display. Later calls only select.
// Also sets the process-wide user agent to WebKit's own.
PLATFORM_API bool initialize(int* argc, char*** argv, bool select = true);

// True once initialize() has succeeded.
PLATFORM_API bool initialized() noexcept;

}  // namespace platform::web::webkit
