// CoreDispatcher, CoreWindow, the main view, and the UI continuation context.
#include <memory>

#include "platform/runtime.h"
#include "platform/ui/core.h"
#include "presenter.h"
#include "ui_loop.h"

namespace Windows::UI::Core {
struct CoreDispatcher::Passkey {};
struct CoreWindow::Passkey {};
}  // namespace Windows::UI::Core
namespace Windows::ApplicationModel::Core {
struct CoreApplicationView::Passkey {};
}  // namespace Windows::ApplicationModel::Core

namespace {

using Windows::ApplicationModel::Core::CoreApplicationView;
using Windows::UI::Core::CoreDispatcher;
using Windows::UI::Core::CoreWindow;

constexpr HRESULT ERROR_NOT_FOUND_HR = hr(0x80070490);

// The process's one view, window and dispatcher. Never destroyed.
struct MainViewObjects {
    std::shared_ptr<CoreDispatcher> dispatcher = std::make_shared<CoreDispatcher>(CoreDispatcher::Passkey{});
    std::shared_ptr<CoreWindow> window = std::make_shared<CoreWindow>(CoreWindow::Passkey{});
    std::shared_ptr<CoreApplicationView> view = std::make_shared<CoreApplicationView>(CoreApplicationView::Passkey{});
};

MainViewObjects& mainView() {
    static auto* objects = new MainViewObjects();
    return *objects;
}

platform::uiloop::Slot slotOf(Windows::UI::Core::CoreDispatcherPriority priority) {
    auto p = static_cast<std::int32_t>(priority);
    if (p < -2 || p > 1) throw platform::hresult_invalid_argument("unknown dispatcher priority");
    return static_cast<platform::uiloop::Slot>(p + 2);
}

}  // namespace

namespace Windows::UI::Core {

Windows::Foundation::IAsyncAction CoreDispatcher::RunAsync(CoreDispatcherPriority priority,
                                                           DispatchedHandler agileCallback) const {
    platform::failurePoint("CoreDispatcher.RunAsync");
    if (!agileCallback) throw platform::hresult_invalid_argument("the handler is empty");
    auto slot = slotOf(priority);
    auto state = std::make_shared<platform::uiloop::ActionState>();
    platform::uiloop::enqueue(slot, std::move(agileCallback), state);
    return Windows::Foundation::IAsyncAction(std::move(state));
}

bool CoreDispatcher::HasThreadAccess() const noexcept { return platform::ui::hasThreadAccess(); }

std::shared_ptr<CoreDispatcher> CoreWindow::Dispatcher() const { return mainView().dispatcher; }

std::shared_ptr<CoreWindow> CoreWindow::GetForCurrentThread() {
    return platform::ui::hasThreadAccess() ? mainView().window : nullptr;
}

void SwapChain::Present(std::shared_ptr<const Frame> frame) {
    {
        std::lock_guard l(m_);
        frame_ = std::move(frame);
        ++presents_;
    }
    platform::ui::presenter::framePresented();
}
std::shared_ptr<const SwapChain::Frame> SwapChain::Current() const {
    std::lock_guard l(m_);
    return frame_;
}
std::uint64_t SwapChain::PresentCount() const {
    std::lock_guard l(m_);
    return presents_;
}
std::pair<std::int32_t, std::int32_t> SwapChain::PanelSize() const {
    std::lock_guard l(m_);
    return {width_, height_};
}
void SwapChain::setPanelSize(std::int32_t width, std::int32_t height) {
    std::lock_guard l(m_);
    width_ = width;
    height_ = height;
}

void CoreWindow::raisePointer(PointerKind kind, const std::shared_ptr<PointerEventArgs>& args) {
    platform::ui::checkThreadAccess();
    auto self = mainView().window;
    switch (kind) {
    case PointerKind::Pressed: pointerPressed_(self, args); break;
    case PointerKind::Released: pointerReleased_(self, args); break;
    case PointerKind::Moved: pointerMoved_(self, args); break;
    case PointerKind::Wheel: pointerWheelChanged_(self, args); break;
    }
}

void CoreWindow::raiseKeyDown(const std::shared_ptr<KeyEventArgs>& args) {
    platform::ui::checkThreadAccess();
    keyDown_(mainView().window, args);
}

void CoreWindow::raiseCharacterReceived(const std::shared_ptr<CharacterReceivedEventArgs>& args) {
    platform::ui::checkThreadAccess();
    characterReceived_(mainView().window, args);
}

}  // namespace Windows::UI::Core

namespace Windows::ApplicationModel::Core {

std::shared_ptr<Windows::UI::Core::CoreDispatcher> CoreApplicationView::Dispatcher() const {
    return mainView().dispatcher;
}

std::shared_ptr<Windows::UI::Core::CoreWindow> CoreApplicationView::CoreWindow() const { return mainView().window; }

std::shared_ptr<CoreApplicationView> CoreApplication::MainView() {
    platform::failurePoint("CoreApplication.MainView");
    if (!platform::uiLoopRunning()) throw platform::hresult_error(ERROR_NOT_FOUND_HR, "no UI loop is running");
    return mainView().view;
}

std::shared_ptr<CoreApplicationView> CoreApplication::GetCurrentView() {
    if (!platform::ui::hasThreadAccess())
        throw platform::hresult_error(ERROR_NOT_FOUND_HR, "the calling thread has no view");
    return mainView().view;
}

}  // namespace Windows::ApplicationModel::Core

namespace platform::scheduling {

void postToUi(std::function<void()> work) {
    if (!work) throw hresult_invalid_argument("the work is empty");
    uiloop::enqueue(uiloop::SlotNormal, std::move(work), nullptr);
}

void post(Context c, std::function<void()> work) noexcept {
    try {
        if (resolve(c) == Context::UiThread) {
            postToUi(std::move(work));
        } else {
            postToPool(std::move(work));
        }
    } catch (...) {
    }
}

}  // namespace platform::scheduling
