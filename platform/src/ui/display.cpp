// DisplayInformation and ApplicationView: the display's scale and the window's visible
// bounds, with the hooks tests set them through.
#include "platform/ui/display.h"

#include <atomic>
#include <mutex>

#include "platform/testing/display.h"
#include "platform/ui/core.h"

namespace {
std::atomic<double> displayScale{1.0};
std::mutex boundsMutex;
Windows::Foundation::Rect visibleBounds{0, 0, 1280, 720};
std::atomic<std::uint32_t> autoRotation{0};
std::atomic<int> launchMode{0};
}  // namespace

namespace Windows::Graphics::Display {
std::shared_ptr<DisplayInformation> DisplayInformation::GetForCurrentView() {
    platform::ui::checkThreadAccess();
    platform::failurePoint("DisplayInformation.GetForCurrentView");
    static auto* info = new std::shared_ptr<DisplayInformation>(std::make_shared<DisplayInformation>());
    return *info;
}
double DisplayInformation::RawPixelsPerViewPixel() const {
    platform::ui::checkThreadAccess();
    return displayScale.load();
}
float DisplayInformation::LogicalDpi() const {
    platform::ui::checkThreadAccess();
    return static_cast<float>(96.0 * displayScale.load());
}
DisplayOrientations DisplayInformation::AutoRotationPreferences() {
    return static_cast<DisplayOrientations>(autoRotation.load());
}
void DisplayInformation::AutoRotationPreferences(DisplayOrientations value) {
    autoRotation.store(static_cast<std::uint32_t>(value));
}
}  // namespace Windows::Graphics::Display

namespace Windows::UI::ViewManagement {
std::shared_ptr<ApplicationView> ApplicationView::GetForCurrentView() {
    platform::ui::checkThreadAccess();
    platform::failurePoint("ApplicationView.GetForCurrentView");
    static auto* view = new std::shared_ptr<ApplicationView>(std::make_shared<ApplicationView>());
    return *view;
}
Foundation::Rect ApplicationView::VisibleBounds() const {
    platform::ui::checkThreadAccess();
    std::lock_guard l(boundsMutex);
    return visibleBounds;
}
ApplicationViewWindowingMode ApplicationView::PreferredLaunchWindowingMode() {
    return static_cast<ApplicationViewWindowingMode>(launchMode.load());
}
void ApplicationView::PreferredLaunchWindowingMode(ApplicationViewWindowingMode value) {
    launchMode.store(static_cast<int>(value));
}
}  // namespace Windows::UI::ViewManagement

// ---------------------------------------------------------------------------
// Testing interface

namespace platform::testing {

void setDisplayScale(double rawPixelsPerViewPixel) { displayScale.store(rawPixelsPerViewPixel); }

void setVisibleBounds(Windows::Foundation::Rect bounds) {
    std::lock_guard l(boundsMutex);
    visibleBounds = bounds;
}

void resetDisplay() {
    setDisplayScale(1.0);
    setVisibleBounds({0, 0, 1280, 720});
}

}  // namespace platform::testing
