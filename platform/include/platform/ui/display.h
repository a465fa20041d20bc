// Display information and the application view of the current window.
#pragma once

#include <memory>

#include "platform/base.h"
#include "platform/object.h"

namespace Windows::Graphics::Display {

enum class DisplayOrientations : std::uint32_t {
    None = 0,
    Landscape = 1,
    Portrait = 2,
    LandscapeFlipped = 4,
    PortraitFlipped = 8,
};

class PLATFORM_API DisplayInformation : public platform::Object {
public:
    // The current view's display; UI thread only.
    static std::shared_ptr<DisplayInformation> GetForCurrentView();
    // Physical pixels per device-independent pixel.
    double RawPixelsPerViewPixel() const;
    float LogicalDpi() const;
    static DisplayOrientations AutoRotationPreferences();
    static void AutoRotationPreferences(DisplayOrientations value);
};

}  // namespace Windows::Graphics::Display

namespace Windows::UI::ViewManagement {

enum class ApplicationViewWindowingMode { Auto = 0, PreferredLaunchViewSize = 1, FullScreen = 2, CompactOverlay = 3, Maximized = 4 };

class PLATFORM_API ApplicationView : public platform::Object {
public:
    // The current view; UI thread only.
    static std::shared_ptr<ApplicationView> GetForCurrentView();
    // The visible part of the window, in device-independent pixels.
    Foundation::Rect VisibleBounds() const;
    static ApplicationViewWindowingMode PreferredLaunchWindowingMode();
    static void PreferredLaunchWindowingMode(ApplicationViewWindowingMode value);
};

}  // namespace Windows::UI::ViewManagement
