// Inside the platform: the link between the element tree and the application's real
// window. Without a shown window (unit tests, the command-line host) every call here
// does nothing.
#pragma once

#include <cstdint>

#include "platform/object.h"

namespace platform::ui::presenter {

// The element tree or the window changed; the window lays out and draws again soon.
// UI thread.
void changed() noexcept;
// A swap chain presented a frame. Any thread.
void framePresented() noexcept;

// Where the system splash screen puts its image in a window of the given size, in
// device-independent pixels.
Windows::Foundation::Rect splashImageRect(Windows::Foundation::Size window);

}  // namespace platform::ui::presenter

namespace platform::ui::presenter {
// The size of the splash image the system shows (the manifest's image).
void setSplashImage(Windows::Foundation::Size size);
}  // namespace platform::ui::presenter
