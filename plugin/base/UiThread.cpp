#include "base/UiThread.h"

#include "platform/ui/core.h"

namespace websurface {

Windows::Foundation::IAsyncAction runOnUiThread(std::function<void()> handler) {
    using namespace Windows::UI::Core;
    auto view = Windows::ApplicationModel::Core::CoreApplication::MainView();
    auto dispatcher = view->Dispatcher();
    return dispatcher->RunAsync(CoreDispatcherPriority::Normal, std::move(handler));
}

}  // namespace websurface
