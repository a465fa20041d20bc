// Inside the platform library: the UI loop's queues, shared by the dispatcher and
// the continuation contexts.
#pragma once

#include <functional>
#include <memory>

#include "platform/async.h"

namespace platform::uiloop {

// Queue slots, lowest first; the values of CoreDispatcherPriority plus two.
enum Slot : int { SlotIdle = 0, SlotLow = 1, SlotNormal = 2, SlotHigh = 3, SlotCount = 4 };

using ActionState = Windows::Foundation::detail::AsyncState<void>;

// Queues work for the UI thread. With a state, the work is skipped when the state was
// canceled before it starts, and the state completes with the work's outcome; without
// one, an error escaping the work is dropped. Raises RPC_E_DISCONNECTED when no UI
// loop is running.
void enqueue(Slot slot, std::function<void()> work, std::shared_ptr<ActionState> state);

}  // namespace platform::uiloop
