// Windows.UI.Core and Windows.ApplicationModel.Core: the UI thread's dispatcher,
// the core window and the application's main view.
//
// The process has one UI thread: the thread that runs the UI loop (platform/runtime.h),
// a GLib main loop on the default main context. The main view, its window and its
// dispatcher are process-wide objects; the dispatcher posts to whichever UI loop is
// running, and refuses posts while none is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/async.h"
#include "platform/base.h"
#include "platform/object.h"

namespace Windows::UI::Core {

enum class CoreDispatcherPriority : std::int32_t {
    Idle = -2,   // only when nothing else is queued
    Low = -1,    // after every queued Normal and High handler
    Normal = 0,
    High = 1,    // before every queued Normal handler
};

using DispatchedHandler = std::function<void()>;

class PLATFORM_API CoreDispatcher : public platform::Object {
public:
    struct Passkey;
    explicit CoreDispatcher(const Passkey&) {}

    // Queues the handler; it runs on the UI thread, never inside this call (also when
    // called on the UI thread: it runs after the current UI work has returned to the
    // loop). Handlers of one priority run in posting order, one at a time; a higher
    // priority runs before every lower one still queued. The action completes after the
    // handler has run; an error escaping the handler is the action's error. Canceling
    // the action before the handler has started keeps it from running. Handlers still
    // queued when the UI loop stops do not run; their actions end as canceled.
    // Raises RPC_E_DISCONNECTED when no UI loop is running, E_INVALIDARG for an empty
    // handler or an unknown priority. Failure point "CoreDispatcher.RunAsync".
    Windows::Foundation::IAsyncAction RunAsync(CoreDispatcherPriority priority, DispatchedHandler agileCallback) const;

    // True on the UI thread.
    bool HasThreadAccess() const noexcept;
};

class PLATFORM_API CoreWindow : public platform::Object {
public:
    struct Passkey;
    explicit CoreWindow(const Passkey&) {}

    std::shared_ptr<CoreDispatcher> Dispatcher() const;

    // The UI thread's window; null on every other thread.
    static std::shared_ptr<CoreWindow> GetForCurrentThread();
};

}  // namespace Windows::UI::Core

namespace Windows::ApplicationModel::Core {

class PLATFORM_API CoreApplicationView : public platform::Object {
public:
    struct Passkey;
    explicit CoreApplicationView(const Passkey&) {}

    std::shared_ptr<Windows::UI::Core::CoreDispatcher> Dispatcher() const;
    std::shared_ptr<Windows::UI::Core::CoreWindow> CoreWindow() const;
    bool IsMain() const noexcept { return true; }
};

class PLATFORM_API CoreApplication {
public:
    CoreApplication() = delete;

    // The main view; the same object for the whole process. Raises ERROR_NOT_FOUND
    // (0x80070490) while no UI loop is running. Failure point "CoreApplication.MainView".
    static std::shared_ptr<CoreApplicationView> MainView();

    // The view of the calling thread: the main view on the UI thread; raises
    // ERROR_NOT_FOUND on every other thread.
    static std::shared_ptr<CoreApplicationView> GetCurrentView();
};

}  // namespace Windows::ApplicationModel::Core
