// Where a page's view is: in an off-screen window of the control's size, or live at its
// place in a container of the application's window. UI thread only.
#pragma once

#include <gtk/gtk.h>

#include "platform/web/backend.h"

namespace platform::web::webkit::detail {

class ViewPlacement {
public:
    explicit ViewPlacement(GtkWidget* view);  // in its off-screen window, shown
    ~ViewPlacement();                         // the window goes; the view is taken out of it first

    // In a container of the application's window, or (null) back in the off-screen window.
    void place(const WebViewBackend::WindowPlacement* placement);
    // The control's size, from the layout; a view in the application's window has its own.
    void resize(double width, double height);
    // The view takes the focus inside its window.
    void focus();
    // A person sees the view: it is drawn whole, and opens its own popups.
    bool shown() const { return shownIn_ != nullptr; }

private:
    GtkWidget* view_;
    GtkWidget* window_;
    GtkWidget* shownIn_ = nullptr;  // the window's container the view is in, or null
    int width_ = 800, height_ = 600;
};

}  // namespace platform::web::webkit::detail
