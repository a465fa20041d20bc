// The UI thread's hook for tests (platform/testing/ui_thread.h): it posts into the loop's
// own queues.
#include "platform/testing/ui_thread.h"

#include <memory>

#include "platform/base.h"
#include "ui_loop.h"

namespace platform::testing::detail {

void runOnUiAndWait(std::function<void()> work) {
    if (ui::hasThreadAccess()) {
        work();
        return;
    }
    auto state = std::make_shared<uiloop::ActionState>();
    uiloop::enqueue(uiloop::SlotNormal, std::move(work), state);
    state->wait();
    state->results();
}

}  // namespace platform::testing::detail
