// The UI thread mark: the thread running the UI loop has access to UI objects.
#include "platform/base.h"

namespace platform {

namespace {
thread_local bool onUiThread = false;
}

namespace ui {
bool hasThreadAccess() noexcept { return onUiThread; }
void checkThreadAccess() {
    if (!onUiThread) throw hresult_wrong_thread();
}
void setUiThread(bool isUiThread) noexcept { onUiThread = isUiThread; }
}  // namespace ui

}  // namespace platform
