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
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

// The surface a renderer presents its frames into: a swap-chain panel's, or the
// window's own when a renderer takes the whole window. Safe to use from any thread.
class PLATFORM_API SwapChain {
public:
    struct Frame {
        std::int32_t width = 0, height = 0;
        std::vector<std::uint8_t> pixels;  // BGRA, premultiplied alpha, rows packed
    };
    // Shows the frame in the panel from the window's next drawing on.
    void Present(std::shared_ptr<const Frame> frame);
    // The newest frame presented, or null; how many were presented.
    std::shared_ptr<const Frame> Current() const;
    std::uint64_t PresentCount() const;
    // The surface's size in physical pixels, as the window last laid it out (0 x 0 before).
    std::pair<std::int32_t, std::int32_t> PanelSize() const;
    void setPanelSize(std::int32_t width, std::int32_t height);

private:
    mutable std::mutex m_;
    std::shared_ptr<const Frame> frame_;
    std::uint64_t presents_ = 0;
    std::int32_t width_ = 0, height_ = 0;
};

enum class PointerButton : std::int32_t { None = 0, Left = 1, Right = 2, Middle = 3 };

// A pointer's press, release, move or wheel turn over the window, in device-independent
// pixels from the window's top left corner.
class PLATFORM_API PointerEventArgs : public platform::Object {
public:
    Foundation::Point Position;
    PointerButton ChangedButton = PointerButton::None;  // pressed or released
    std::int32_t ClickCount = 0;                        // presses in a row (press and release)
    std::int32_t MouseWheelDelta = 0;                   // 120 a notch; positive: away from the user / right
    bool IsHorizontalMouseWheel = false;
    bool Handled = false;
};

// A key pressed while the window has the keyboard: its name ("Enter", "Backspace",
// "ArrowLeft", ...; empty for keys that make characters).
class PLATFORM_API KeyEventArgs : public platform::Object {
public:
    std::string KeyName;
    bool Handled = false;
};

// A character the keyboard made.
class PLATFORM_API CharacterReceivedEventArgs : public platform::Object {
public:
    char32_t KeyCode = 0;
    bool Handled = false;
};

class PLATFORM_API CoreWindow : public platform::Object {
public:
    struct Passkey;
    explicit CoreWindow(const Passkey&) {}

    std::shared_ptr<CoreDispatcher> Dispatcher() const;

    // The UI thread's window; null on every other thread.
    static std::shared_ptr<CoreWindow> GetForCurrentThread();

    // The window's own swap chain, for a renderer that draws the whole window: what it
    // presents is shown over the window's content.
    std::shared_ptr<Core::SwapChain> SwapChain() const { return swapChain_; }

    // Input over the window's content (not over a native web view shown in it). Raised
    // on the UI thread.
    using PointerHandler = std::function<void(const std::shared_ptr<CoreWindow>&, const std::shared_ptr<PointerEventArgs>&)>;
    platform::event_token PointerPressed(PointerHandler handler) { return pointerPressed_.add(std::move(handler)); }
    void PointerPressed(platform::event_token token) { pointerPressed_.remove(token); }
    platform::event_token PointerReleased(PointerHandler handler) { return pointerReleased_.add(std::move(handler)); }
    void PointerReleased(platform::event_token token) { pointerReleased_.remove(token); }
    platform::event_token PointerMoved(PointerHandler handler) { return pointerMoved_.add(std::move(handler)); }
    void PointerMoved(platform::event_token token) { pointerMoved_.remove(token); }
    platform::event_token PointerWheelChanged(PointerHandler handler) { return pointerWheelChanged_.add(std::move(handler)); }
    void PointerWheelChanged(platform::event_token token) { pointerWheelChanged_.remove(token); }
    using KeyHandler = std::function<void(const std::shared_ptr<CoreWindow>&, const std::shared_ptr<KeyEventArgs>&)>;
    platform::event_token KeyDown(KeyHandler handler) { return keyDown_.add(std::move(handler)); }
    void KeyDown(platform::event_token token) { keyDown_.remove(token); }
    using CharacterHandler =
        std::function<void(const std::shared_ptr<CoreWindow>&, const std::shared_ptr<CharacterReceivedEventArgs>&)>;
    platform::event_token CharacterReceived(CharacterHandler handler) { return characterReceived_.add(std::move(handler)); }
    void CharacterReceived(platform::event_token token) { characterReceived_.remove(token); }

    // The window's own input (the application's real window, tests). UI thread.
    enum class PointerKind { Pressed, Released, Moved, Wheel };
    void raisePointer(PointerKind kind, const std::shared_ptr<PointerEventArgs>& args);
    void raiseKeyDown(const std::shared_ptr<KeyEventArgs>& args);
    void raiseCharacterReceived(const std::shared_ptr<CharacterReceivedEventArgs>& args);

private:
    std::shared_ptr<Core::SwapChain> swapChain_ = std::make_shared<Core::SwapChain>();
    platform::event<const std::shared_ptr<CoreWindow>&, const std::shared_ptr<PointerEventArgs>&> pointerPressed_,
        pointerReleased_, pointerMoved_, pointerWheelChanged_;
    platform::event<const std::shared_ptr<CoreWindow>&, const std::shared_ptr<KeyEventArgs>&> keyDown_;
    platform::event<const std::shared_ptr<CoreWindow>&, const std::shared_ptr<CharacterReceivedEventArgs>&> characterReceived_;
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
