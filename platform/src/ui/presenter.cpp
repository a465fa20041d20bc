// The splash screen's placement, and the hand-off of tree changes to the window
// host when a real window is shown.
#include "presenter.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/testing/application.h"
#include "window_host.h"

namespace platform::ui::presenter {

namespace {
std::mutex splashMutex;
Windows::Foundation::Size splashImage{620, 300};
}  // namespace

void changed() noexcept {
    if (auto* host = windowhost::current()) host->invalidate();
}

void framePresented() noexcept {
    if (auto* host = windowhost::current()) host->frameArrived();
}

Windows::Foundation::Rect splashImageRect(Windows::Foundation::Size window) {
    Windows::Foundation::Size image;
    {
        std::lock_guard l(splashMutex);
        image = splashImage;
    }
    // Centred at its own size; scaled down to fit a smaller window.
    float scale = 1.0f;
    if (image.Width > 0 && image.Height > 0)
        scale = std::min({1.0f, window.Width / image.Width, window.Height / image.Height});
    scale = std::max(scale, 0.0f);
    float w = image.Width * scale, h = image.Height * scale;
    return {(window.Width - w) / 2, (window.Height - h) / 2, w, h};
}

void setSplashImage(Windows::Foundation::Size size) {
    std::lock_guard l(splashMutex);
    splashImage = size;
}

}  // namespace platform::ui::presenter

namespace platform::testing {
void setSplashImageSize(Windows::Foundation::Size size) { platform::ui::presenter::setSplashImage(size); }
}  // namespace platform::testing
