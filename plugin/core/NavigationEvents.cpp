// Handlers of the hosted control's navigation events.
#include "core/UwpWebView.h"

namespace websurface {

using namespace Windows::UI::Xaml::Controls;

void UwpWebView::handleContentLoading(const std::shared_ptr<WebView>&,
                                      const std::shared_ptr<WebViewContentLoadingEventArgs>&) {
    if (destroyed.load()) return;
}

void UwpWebView::handleNavigationStarting(const std::shared_ptr<WebView>&,
                                          const std::shared_ptr<WebViewNavigationStartingEventArgs>&) {
    if (destroyed.load()) return;
    navigating.store(true);
}

void UwpWebView::handleNavigationCompleted(const std::shared_ptr<WebView>&,
                                           const std::shared_ptr<WebViewNavigationCompletedEventArgs>&) {
    if (destroyed.load()) return;
}

void UwpWebView::handleNewWindowRequested(const std::shared_ptr<WebView>&,
                                          const std::shared_ptr<WebViewNewWindowRequestedEventArgs>&) {
    if (destroyed.load()) return;
}

void UwpWebView::handlePermissionRequested(const std::shared_ptr<WebView>&,
                                           const std::shared_ptr<WebViewPermissionRequestedEventArgs>&) {}

void UwpWebView::handleUnsupportedUriSchemeIdentified(
    const std::shared_ptr<WebView>&, const std::shared_ptr<WebViewUnsupportedUriSchemeIdentifiedEventArgs>&) {}

}  // namespace websurface
