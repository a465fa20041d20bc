// Display settings and element-tree inspection for tests.
#pragma once

#include <memory>
#include <string>

#include "platform/object.h"

namespace Windows::UI::Xaml {
class DependencyObject;
}

namespace platform::testing {

// RawPixelsPerViewPixel of the display (1.0 at start).
PLATFORM_API void setDisplayScale(double rawPixelsPerViewPixel);
// The window's visible bounds in device-independent pixels (0, 0, 1280, 720 at start).
PLATFORM_API void setVisibleBounds(Windows::Foundation::Rect bounds);
// Back to the start values, and the window emptied. UI thread.
PLATFORM_API void resetDisplay();
PLATFORM_API void resetWindow();

// A one-line description of an element and its descendants, e.g.
// "StackPanel(WebView, Canvas(Image))"; "null" for none. UI thread.
PLATFORM_API std::string describeTree(const std::shared_ptr<Windows::UI::Xaml::DependencyObject>& element);
// The same for the window's content.
PLATFORM_API std::string describeWindow();

}  // namespace platform::testing
