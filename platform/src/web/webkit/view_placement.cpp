#include "view_placement.h"

#include <algorithm>
#include <cmath>

namespace platform::web::webkit::detail {

ViewPlacement::ViewPlacement(GtkWidget* view) : view_(view), window_(gtk_offscreen_window_new()) {
    gtk_widget_set_size_request(view_, width_, height_);
    gtk_container_add(GTK_CONTAINER(window_), view_);
    gtk_widget_show_all(window_);
}

ViewPlacement::~ViewPlacement() {
    place(nullptr);
    gtk_widget_destroy(window_);
}

void ViewPlacement::place(const WebViewBackend::WindowPlacement* placement) {
    GtkWidget* target = placement ? static_cast<GtkWidget*>(placement->container) : nullptr;
    if (target != shownIn_) {
        g_autoptr(GtkWidget) moving = GTK_WIDGET(g_object_ref(view_));  // kept between its parents
        gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(view_)), view_);
        if (target)
            gtk_fixed_put(GTK_FIXED(target), view_, placement->x, placement->y);
        else
            gtk_container_add(GTK_CONTAINER(window_), view_);
        shownIn_ = target;
    }
    if (target) {
        gtk_fixed_move(GTK_FIXED(target), view_, placement->x, placement->y);
        gtk_widget_set_size_request(view_, std::max(1, placement->width), std::max(1, placement->height));
    } else {
        gtk_widget_set_size_request(view_, width_, height_);
    }
    gtk_widget_show(view_);
}

void ViewPlacement::resize(double width, double height) {
    auto whole = [](double v, int fallback) {
        return std::isfinite(v) && v >= 1 && v < 16384 ? static_cast<int>(std::lround(v)) : fallback;
    };
    width_ = whole(width, width_);
    height_ = whole(height, height_);
    if (shownIn_) return;  // the window's layout sizes it
    gtk_widget_set_size_request(view_, width_, height_);
    gtk_window_resize(GTK_WINDOW(window_), width_, height_);
}

void ViewPlacement::focus() {
    // An off-screen window never becomes the active toplevel (there is no X window to
    // focus; a made-up focus event sends GDK to X with a window it does not have), so the
    // page itself is not told it has focus.
    gtk_window_set_focus(GTK_WINDOW(window_), view_);
    gtk_widget_grab_focus(view_);
}

}  // namespace platform::web::webkit::detail
