#include "core/UwpWebView.h"

#include <cmath>

#include "base/Log.h"
#include "base/UiThread.h"
#include "core/InstanceMemory.h"
#include "core/PluginState.h"
#include "platform/foundation/uri.h"
#include "platform/system/threading.h"
#include "platform/ui/display.h"
#include "platform/ui/xaml.h"

namespace websurface {

using namespace Windows::UI::Xaml;
using namespace Windows::UI::Xaml::Controls;
using Windows::Foundation::IAsyncAction;

UwpWebView::UwpWebView(std::string id, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                       bool scaleToDips)
    : id(std::move(id)) {
    // The host's locale is left alone: numbers go into page scripts through std::to_chars.
    registerInstance(this);
    // The first view of the process clears what downloads of an earlier run left.
    cleanTemporaryFolderAtStart();
    try {
        runOnUiThread([this, x, y, width, height, scaleToDips] { initializeWebView(x, y, width, height, scaleToDips); });
    } catch (...) {
        unregisterInstance(this);  // the destructor does not run for a constructor that throws
        throw;
    }
}

UwpWebView::~UwpWebView() { unregisterInstance(this); }

void* UwpWebView::operator new(std::size_t size) { return allocateInstanceMemory(size); }

void UwpWebView::operator delete(void* instance, std::size_t size) noexcept { releaseInstanceMemory(instance, size); }

void UwpWebView::initializeWebView(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                                   bool scaleToDips) {
    webView = std::make_shared<WebView>(WebViewExecutionMode::SeparateThread);
    if (!storageEnabled.load()) webView->Settings()->IsIndexedDBEnabled(false);
    addToXamlTree(webView);
    webView->VerticalAlignment(VerticalAlignment::Top);
    webView->HorizontalAlignment(HorizontalAlignment::Left);
    auto transform = std::make_shared<Media::TranslateTransform>();
    transform->X(scaleToDips ? pixelsToDips(x) : x);
    transform->Y(scaleToDips ? pixelsToDips(y) : y);
    webView->Width(scaleToDips ? pixelsToDips(width) : width);
    webView->Height(scaleToDips ? pixelsToDips(height) : height);
    webView->RenderTransform(transform);
    webView->DefaultBackgroundColor(Windows::UI::Colors::Transparent());

    // Each subscription keeps its revoker, so that the end of the instance can detach it.
    auto control = webView;
    auto token = control->ContentLoading([this](auto& s, auto& a) { handleContentLoading(s, a); });
    eventRevokers.push_back([control, token] { control->ContentLoading(token); });
    token = control->DOMContentLoaded([this](auto& s, auto& a) { handleDomContentLoaded(s, a); });
    eventRevokers.push_back([control, token] { control->DOMContentLoaded(token); });
    token = control->NavigationStarting([this](auto& s, auto& a) { handleNavigationStarting(s, a); });
    eventRevokers.push_back([control, token] { control->NavigationStarting(token); });
    token = control->NavigationCompleted([this](auto& s, auto& a) { handleNavigationCompleted(s, a); });
    eventRevokers.push_back([control, token] { control->NavigationCompleted(token); });
    token = control->NewWindowRequested([this](auto& s, auto& a) { handleNewWindowRequested(s, a); });
    eventRevokers.push_back([control, token] { control->NewWindowRequested(token); });
    token = control->PermissionRequested([this](auto& s, auto& a) { handlePermissionRequested(s, a); });
    eventRevokers.push_back([control, token] { control->PermissionRequested(token); });
    token = control->UnsupportedUriSchemeIdentified(
        [this](auto& s, auto& a) { handleUnsupportedUriSchemeIdentified(s, a); });
    eventRevokers.push_back([control, token] { control->UnsupportedUriSchemeIdentified(token); });
    token = control->SeparateProcessLost([this](auto& s, auto& a) { handleSeparateProcessLost(s, a); });
    eventRevokers.push_back([control, token] { control->SeparateProcessLost(token); });
    token = control->LongRunningScriptDetected([this](auto& s, auto& a) { handleLongRunningScriptDetected(s, a); });
    eventRevokers.push_back([control, token] { control->LongRunningScriptDetected(token); });
}

std::int32_t UwpWebView::pixelsToDips(std::int32_t pixels) {
    double scale = Windows::Graphics::Display::DisplayInformation::GetForCurrentView()->RawPixelsPerViewPixel();
    return static_cast<std::int32_t>(std::trunc(static_cast<double>(pixels) / scale));
}

void UwpWebView::addToXamlTree(const std::shared_ptr<WebView>& control) {
    auto window = Window::Current();
    auto content = window->Content();
    std::shared_ptr<Panel> panel = platform::try_as<Panel>(content);
    if (!panel) {
        auto frame = platform::try_as<Frame>(content);
        std::shared_ptr<platform::Object> frameContent = frame ? frame->Content() : nullptr;
        if (frameContent) {
            // A frame whose content is not a page, or a page whose content is not a panel,
            // fails the conversion with "no such interface".
            auto page = platform::as<Page>(frameContent);
            panel = platform::as<Panel>(page->Content());
        } else {
            auto stackPanel = std::make_shared<StackPanel>();
            window->Content(stackPanel);
            panel = stackPanel;
        }
    }
    if (!panel) {
        logError("Unable to add the WebView instance to the XAML tree.");
        return;
    }
    panel->Children().InsertAt(0, control);
}

std::shared_ptr<UwpWebView::WebView> UwpWebView::getWebView() const { return webView; }

// ---------------------------------------------------------------------------
// Virtual operations: the native 2D behaviour

void UwpWebView::render() {}

void UwpWebView::resize(std::int32_t width, std::int32_t height) {
    runOnUiThread([this, width, height] {
        if (!webView) return;
        webView->Width(static_cast<double>(width));
        webView->Height(static_cast<double>(height));
    });
}

void UwpWebView::setRect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    runOnUiThread([this, x, y, width, height] {
        if (!webView) return;
        auto transform = std::make_shared<Media::TranslateTransform>();
        transform->X(pixelsToDips(x));
        transform->Y(pixelsToDips(y));
        webView->RenderTransform(transform);
        webView->Width(pixelsToDips(width));
        webView->Height(pixelsToDips(height));
    });
}

void UwpWebView::setRenderingEnabled(bool) {}

void UwpWebView::setVisible(bool visible) {
    runOnUiThread([this, visible] {
        if (!webView) return;
        webView->Visibility(visible ? Visibility::Visible : Visibility::Collapsed);
    });
}

void UwpWebView::zoomIn() {
    logWarning("IWebView.ZoomIn() was called, but ZoomIn() is disabled when running in native 2D mode.");
}

void UwpWebView::zoomOut() {
    logWarning("IWebView.ZoomOut() was called, but ZoomOut() is disabled when running in native 2D mode.");
}

std::int32_t UwpWebView::toViewCoordinate(std::int32_t value) { return value; }

std::int32_t UwpWebView::scaledHeight() {
    return webView ? static_cast<std::int32_t>(std::trunc(webView->Height())) : 0;
}

std::int32_t UwpWebView::scaledWidth() { return webView ? static_cast<std::int32_t>(std::trunc(webView->Width())) : 0; }

void UwpWebView::handleDomContentLoaded(const std::shared_ptr<WebView>&,
                                        const std::shared_ptr<WebViewDOMContentLoadedEventArgs>&) {
    if (destroyed.load()) return;
    navigating.store(false);
    if (!loadedOnce.load()) loadedOnce.store(true);
    sendMessage("HandleLoadProgressUpdate", "0.66");
}

IAsyncAction UwpWebView::prepareForDestroy() { return platform::completedAction(); }

bool UwpWebView::focusesNativeControl() { return true; }

// ---------------------------------------------------------------------------
// End of an instance

void UwpWebView::destroy() {
    destroyed.store(true);
    prepareForDestroy().then(
        [this](const IAsyncAction&) {
            try {
                runOnUiThread([this] { destroyOnUiThread(); });
            } catch (...) {
                // Nothing to report to: the engine has let go of the handle.
            }
        },
        platform::Context::ThreadPool);
}

void UwpWebView::revokeEventHandlers() {
    for (auto& revoke : eventRevokers) {
        try {
            revoke();
        } catch (...) {
        }
    }
    eventRevokers.clear();
}

void UwpWebView::destroyOnUiThread() {
    // A render event that began before the destroy is still drawing: the end comes back
    // here once it is done. (No new one begins: the instance is no longer live.)
    bool deferred = deferWhileRendering(this, [this] {
        try {
            runOnUiThread([this] { destroyOnUiThread(); });
        } catch (...) {
            // No way back to the UI thread: the instance stays allocated rather than freed
            // on a thread that may not touch its control.
        }
    });
    if (deferred) return;
    // Free the instance whatever happens below: it must never outlive its end.
    std::unique_ptr<UwpWebView> self(this);
    {
        // Waits for page messages being handled on other threads; later ones find no view.
        std::unique_lock lock(bridgeLink->mutex);
        bridgeLink->view = nullptr;
    }
    lifetime.reset();
    revokeEventHandlers();
    if (!webView) return;
    try {
        webView->Navigate(std::make_shared<Windows::Foundation::Uri>(platform::hstring(u"about:blank")));
    } catch (...) {
    }
    std::shared_ptr<DependencyObject> parent;
    try {
        parent = Media::VisualTreeHelper::GetParent(webView);
    } catch (...) {
    }
    if (auto panel = platform::try_as<Panel>(parent)) {
        std::uint32_t index = 0;
        if (panel->Children().IndexOf(webView, index)) panel->Children().RemoveAt(index);
    } else {
        logError("Couldn't remove the native webview from the XAML tree because its parent isn't a panel.");
    }
}

}  // namespace websurface
