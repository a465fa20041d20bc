// Inside the platform: the application's real window (GTK), which draws the element
// tree of Window::Current and shows the system splash screen until the application
// first shows content.
#pragma once

#include <atomic>
#include <string>

namespace platform::ui::windowhost {

class Host {
public:
    virtual ~Host() = default;
    // The tree changed: lay out and draw again soon. UI thread.
    virtual void invalidate() noexcept = 0;
    // A swap chain has a new frame. Any thread.
    virtual void frameArrived() noexcept = 0;
};

// The shown window's host, or null.
Host* current() noexcept;
void setCurrent(Host* host) noexcept;

}  // namespace platform::ui::windowhost
