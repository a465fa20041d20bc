// The way onto the UI thread, where every control of the platform lives.
#pragma once

#include <functional>

#include "platform/async.h"

namespace websurface {

// Posts the handler to the UI thread at normal priority; raises the platform error when
// the main view or its dispatcher cannot be reached.
Windows::Foundation::IAsyncAction runOnUiThread(std::function<void()> handler);

}  // namespace websurface
