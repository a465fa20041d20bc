// While the mixed-reality application is out of focus, the window's whole content
// (with every web view in it) is taken out of the window and kept.
#include "base/Log.h"
#include "base/UiThread.h"
#include "core/UwpWebView.h"
#include "platform/ui/xaml.h"

namespace websurface {

extern std::shared_ptr<Windows::UI::Xaml::UIElement> savedWindowContent;

using Windows::Foundation::IAsyncAction;
using Windows::UI::Xaml::Window;

IAsyncAction UwpWebView::handleMixedRealityAppFocusChanged(bool hasFocus) {
    auto step = runOnUiThread([hasFocus] {
        auto window = Window::Current();
        if (!hasFocus) {
            savedWindowContent = window->Content();
            window->Content(nullptr);
            return;
        }
        if (!savedWindowContent) {
            logError("UwpWebView::handleMixedRealityAppFocusChanged is unable to restore the window content because it is null");
            return;
        }
        window->Content(savedWindowContent);
        savedWindowContent = nullptr;
    });
    co_await step;
}

}  // namespace websurface
