// Inside the platform: the application's real window (app_window.cpp).
#pragma once

#include <functional>
#include <string>

#include "platform/ui/xaml.h"

namespace platform::ui::appwindow {

// What the system splash screen shows: the manifest's image on its colour.
struct SplashLook {
    std::string title;
    Windows::UI::Color colour{255, 0, 0, 0};
    std::string imagePath;  // empty: no image
};

// Opens and shows the window with the splash screen; `afterSplash` runs on the UI
// thread once the splash has been drawn (or after two seconds without a drawing).
// UI thread, GTK initialised, UI loop running.
void open(const SplashLook& look, std::function<void()> afterSplash);

}  // namespace platform::ui::appwindow
