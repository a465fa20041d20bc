// The application's real window: a GTK window that shows the system splash screen
// until the application first shows content, then lays out and draws the element tree
// of Window::Current (panel backgrounds, Canvas positions, images, the frames a swap
// chain presents) and shows each native web view of the tree live at its place. Input
// over the drawn content goes to the CoreWindow's events.
#include "app_window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "cairo_owned.h"
#include "platform/runtime.h"
#include "platform/ui/application.h"
#include "platform/ui/core.h"
#include "platform/ui/display.h"
#include "platform/ui/xaml.h"
#include "platform/web/backend.h"
#include "platform/web/web_view.h"
#include "presenter.h"
#include "window_host.h"

namespace platform::ui::appwindow {

namespace {

using namespace Windows::UI::Xaml;
using namespace Windows::UI::Xaml::Controls;
using Windows::Foundation::Rect;

struct Placed {
    std::shared_ptr<FrameworkElement> element;
    Rect rect;  // device-independent pixels, window coordinates
};

bool visible(const std::shared_ptr<UIElement>& e) { return e && e->Visibility() == Visibility::Visible; }

bool intersects(const Rect& a, const Rect& b) {
    return a.X < b.X + b.Width && b.X < a.X + a.Width && a.Y < b.Y + b.Height && b.Y < a.Y + a.Height;
}

std::string localPathOf(const platform::hstring& source) {
    std::string uri = platform::toUtf8(source.view());
    constexpr std::string_view kAppx = "ms-appx:///";
    if (!uri.starts_with(kAppx)) return {};
    std::string relative = uri.substr(kAppx.size());
    if (relative.find("..") != std::string::npos) return {};
    return Windows::ApplicationModel::Package::InstalledPath() + "/" + relative;
}

class AppWindow final : public windowhost::Host {
public:
    explicit AppWindow(const SplashLook& look) : look_(look) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), look.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), 1280, 720);
        overlay_ = gtk_overlay_new();
        area_ = gtk_drawing_area_new();
        gtk_widget_set_can_focus(area_, TRUE);
        gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                         GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK);
        fixed_ = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(overlay_), area_);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), fixed_);
        gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_), fixed_, TRUE);
        gtk_container_add(GTK_CONTAINER(window_), overlay_);

        g_signal_connect(area_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, AppWindow* w) -> gboolean {
                             w->draw(cr);
                             return TRUE;
                         }),
                         this);
        g_signal_connect(area_, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* r, AppWindow* w) {
                             w->resized(r->width, r->height);
                         }),
                         this);
        g_signal_connect(area_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, AppWindow* w) -> gboolean {
                             return w->button(e);
                         }),
                         this);
        g_signal_connect(area_, "button-release-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, AppWindow* w) -> gboolean { return w->button(e); }),
                         this);
        g_signal_connect(area_, "motion-notify-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, AppWindow* w) -> gboolean { return w->motion(e); }),
                         this);
        g_signal_connect(area_, "scroll-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventScroll* e, AppWindow* w) -> gboolean { return w->scroll(e); }),
                         this);
        g_signal_connect(area_, "key-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, AppWindow* w) -> gboolean { return w->key(e); }), this);
        g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                             platform::quitUiLoop();
                             return TRUE;
                         }),
                         nullptr);

        if (!look.imagePath.empty()) {
            splashImage_ = imageFromPng(look.imagePath);
        }
        if (splashImage_)
            presenter::setSplashImage({float(cairo_image_surface_get_width(splashImage_.get())),
                                       float(cairo_image_surface_get_height(splashImage_.get()))});
        if (const char* trace = std::getenv("APP_STARTUP_TRACE"); trace && *trace) trace_ = std::fopen(trace, "a");
        gtk_widget_show_all(window_);
    }

    void whenSplashShown(std::function<void()> next) {
        afterSplash_ = std::move(next);
        // Should no drawing come (an unmapped window), start anyway.
        g_timeout_add(2000, +[](gpointer data) -> gboolean {
            static_cast<AppWindow*>(data)->startAfterSplash();
            return G_SOURCE_REMOVE;
        }, this);
    }

    // --- Host

    void invalidate() noexcept override {
        if (syncQueued_) return;
        syncQueued_ = true;
        g_idle_add_full(G_PRIORITY_HIGH_IDLE + 15, +[](gpointer data) -> gboolean {
            auto* w = static_cast<AppWindow*>(data);
            w->syncQueued_ = false;
            w->sync();
            return G_SOURCE_REMOVE;
        }, this, nullptr);
    }

    void frameArrived() noexcept override {
        if (frameQueued_.exchange(true)) return;
        g_idle_add_full(G_PRIORITY_HIGH_IDLE + 15, +[](gpointer data) -> gboolean {
            auto* w = static_cast<AppWindow*>(data);
            w->frameQueued_ = false;
            gtk_widget_queue_draw(w->area_);
            return G_SOURCE_REMOVE;
        }, this, nullptr);
    }

private:
    void startAfterSplash() {
        if (auto next = std::move(afterSplash_)) {
            afterSplash_ = nullptr;
            next();
        }
    }

    void traceOnce(bool& done, const char* what) {
        if (done) return;
        done = true;
        if (!trace_) return;
        std::fprintf(trace_, "%s %lld\n", what, static_cast<long long>(g_get_monotonic_time()));
        std::fflush(trace_);
    }

    void resized(int width, int height) {
        if (width == width_ && height == height_) return;
        width_ = width;
        height_ = height;
        try {
            Window::Current()->setBounds({0, 0, float(width), float(height)});
        } catch (...) {
        }
        invalidate();
    }

    // ---- layout

    cairo_surface_t* imageSurface(const platform::hstring& source) {
        std::string path = localPathOf(source);
        if (path.empty()) return nullptr;
        auto it = images_.find(path);
        if (it == images_.end()) it = images_.emplace(path, imageFromPng(path)).first;
        return it->second.get();
    }

    // Null when the file is no PNG picture.
    static platform::detail::CairoSurfacePtr imageFromPng(const std::string& path) {
        platform::detail::CairoSurfacePtr image(cairo_image_surface_create_from_png(path.c_str()));
        if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) image.reset();
        return image;
    }

    std::pair<double, double> naturalSize(const std::shared_ptr<FrameworkElement>& e) {
        if (auto image = std::dynamic_pointer_cast<Image>(e))
            if (cairo_surface_t* s = imageSurface(image->Source()))
                return {cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)};
        return {0, 0};
    }

    void arrange(const std::shared_ptr<UIElement>& element, Rect slot, bool inCanvas, std::vector<Placed>& out) {
        auto e = std::dynamic_pointer_cast<FrameworkElement>(element);
        if (!e || !visible(e)) return;
        auto [nw, nh] = naturalSize(e);
        double w = e->Width(), h = e->Height();
        auto ha = e->HorizontalAlignment();
        auto va = e->VerticalAlignment();
        if (std::isnan(w)) w = (!inCanvas && ha == HorizontalAlignment::Stretch) ? slot.Width : nw;
        if (std::isnan(h)) h = (!inCanvas && va == VerticalAlignment::Stretch) ? slot.Height : nh;
        double x = slot.X, y = slot.Y;
        if (!inCanvas) {
            if (ha == HorizontalAlignment::Center) x += (slot.Width - w) / 2;
            if (ha == HorizontalAlignment::Right) x += slot.Width - w;
            if (va == VerticalAlignment::Center) y += (slot.Height - h) / 2;
            if (va == VerticalAlignment::Bottom) y += slot.Height - h;
        }
        if (auto t = std::dynamic_pointer_cast<Media::TranslateTransform>(e->RenderTransform())) {
            x += t->X();
            y += t->Y();
        }
        Rect rect{float(x), float(y), float(w), float(h)};
        e->setActualSize(w, h);
        out.push_back({e, rect});

        if (auto canvas = std::dynamic_pointer_cast<Canvas>(e)) {
            auto& children = canvas->Children();
            for (std::uint32_t i = 0; i < children.Size(); ++i) {
                auto child = children.GetAt(i);
                Rect at{float(x + Canvas::GetLeft(child)), float(y + Canvas::GetTop(child)), 0, 0};
                arrange(child, at, true, out);
            }
        } else if (auto stack = std::dynamic_pointer_cast<StackPanel>(e)) {
            auto& children = stack->Children();
            double offset = 0;
            for (std::uint32_t i = 0; i < children.Size(); ++i) {
                auto child = std::dynamic_pointer_cast<FrameworkElement>(children.GetAt(i));
                if (!visible(child)) continue;
                double ch = child->Height();
                if (std::isnan(ch)) ch = naturalSize(child).second;
                arrange(child, {float(x), float(y + offset), float(w), float(ch)}, false, out);
                offset += ch;
            }
        } else if (auto panel = std::dynamic_pointer_cast<Panel>(e)) {
            auto& children = panel->Children();
            for (std::uint32_t i = 0; i < children.Size(); ++i) arrange(children.GetAt(i), rect, false, out);
        } else if (auto cc = std::dynamic_pointer_cast<ContentControl>(e)) {
            arrange(std::dynamic_pointer_cast<UIElement>(cc->Content()), rect, false, out);
        } else if (auto uc = std::dynamic_pointer_cast<UserControl>(e)) {
            arrange(uc->Content(), rect, false, out);
        }
    }

    static bool opaquePanel(const std::shared_ptr<FrameworkElement>& e) {
        auto panel = std::dynamic_pointer_cast<Panel>(e);
        if (!panel) return false;
        auto brush = std::dynamic_pointer_cast<Media::SolidColorBrush>(panel->Background());
        return brush && brush->Color().A == 255;
    }

    // Whether an element drawn after `index` hides part of it.
    bool covered(std::size_t index) const {
        for (std::size_t j = index + 1; j < placed_.size(); ++j)
            if (opaquePanel(placed_[j].element) && intersects(placed_[j].rect, placed_[index].rect)) return true;
        return false;
    }

    void sync() {
        std::shared_ptr<Window> window;
        try {
            window = Window::Current();
        } catch (...) {
            return;
        }
        if (!contentShown_ && window->activationCount() > 0) contentShown_ = true;
        placed_.clear();
        if (contentShown_) arrange(window->Content(), {0, 0, float(width_), float(height_)}, false, placed_);

        double scale = 1.0;
        try {
            scale = Windows::Graphics::Display::DisplayInformation::GetForCurrentView()->RawPixelsPerViewPixel();
        } catch (...) {
        }
        if (auto core = Windows::UI::Core::CoreWindow::GetForCurrentThread())
            core->SwapChain()->setPanelSize(std::int32_t(std::lround(width_ * scale)), std::int32_t(std::lround(height_ * scale)));
        takeBackUnshown(placeShown(scale));
        gtk_widget_queue_draw(area_);
    }

    using ViewMap = std::map<Windows::UI::Xaml::Controls::WebView*, std::weak_ptr<Windows::UI::Xaml::Controls::WebView>>;

    // Sizes the placed panels and puts the views the window shows into it; returns those views.
    ViewMap placeShown(double scale) {
        ViewMap shown;
        for (std::size_t i = 0; i < placed_.size(); ++i) {
            auto& p = placed_[i];
            if (auto panel = std::dynamic_pointer_cast<SwapChainPanel>(p.element))
                panel->SwapChain()->setPanelSize(std::int32_t(std::lround(p.rect.Width * scale)),
                                                 std::int32_t(std::lround(p.rect.Height * scale)));
            auto view = std::dynamic_pointer_cast<Windows::UI::Xaml::Controls::WebView>(p.element);
            if (!view) continue;
            auto* backend = platform::web::ControlAccess::backend(*view);
            if (!backend) continue;
            platform::web::WebViewBackend::WindowPlacement placement{
                fixed_, int(std::lround(p.rect.X * scale)), int(std::lround(p.rect.Y * scale)),
                int(std::lround(p.rect.Width * scale)), int(std::lround(p.rect.Height * scale))};
            // What an opaque element drawn after it covers stays hidden, as it would be. A view
            // wholly outside the window (a 3D view stands 10,000 pixels to the right) is shown
            // by no window: it stays in its off-screen one, whose frames are drawn and captured.
            bool show = !covered(i) && placement.width > 0 && placement.height > 0 &&
                        intersects(p.rect, {0, 0, float(width_), float(height_)});
            auto& last = placements_[view.get()];
            if (show) {
                if (!last.shown || !(last.placement == placement)) backend->placeInWindow(&placement);
                last = {view, placement, true};
                shown[view.get()] = view;
            }
        }
        return shown;
    }

    // Views placed earlier and not shown now go back to their own off-screen windows.
    void takeBackUnshown(const ViewMap& shown) {
        for (auto it = placements_.begin(); it != placements_.end();) {
            if (shown.contains(it->first)) {
                ++it;
                continue;
            }
            if (auto view = it->second.view.lock(); view && it->second.shown)
                if (auto* backend = platform::web::ControlAccess::backend(*view)) backend->placeInWindow(nullptr);
            it = placements_.erase(it);
        }
    }

    // ---- drawing

    static void fill(cairo_t* cr, const Rect& r, Windows::UI::Color c) {
        cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0);
        cairo_rectangle(cr, r.X, r.Y, r.Width, r.Height);
        cairo_fill(cr);
    }

    // Draws a surface into a rectangle: stretched, or kept in proportion and centred.
    static void paint(cairo_t* cr, cairo_surface_t* s, const Rect& r, bool uniform) {
        double sw = cairo_image_surface_get_width(s), sh = cairo_image_surface_get_height(s);
        if (sw <= 0 || sh <= 0 || r.Width <= 0 || r.Height <= 0) return;
        double kx = r.Width / sw, ky = r.Height / sh;
        double x = r.X, y = r.Y;
        if (uniform) {
            kx = ky = std::min(kx, ky);
            x += (r.Width - sw * kx) / 2;
            y += (r.Height - sh * ky) / 2;
        }
        cairo_save(cr);
        cairo_rectangle(cr, r.X, r.Y, r.Width, r.Height);
        cairo_clip(cr);
        cairo_translate(cr, x, y);
        cairo_scale(cr, kx, ky);
        cairo_set_source_surface(cr, s, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_restore(cr);
    }

    void draw(cairo_t* cr) {
        if (!contentShown_) {
            fill(cr, {0, 0, float(width_), float(height_)}, look_.colour);
            if (splashImage_) paint(cr, splashImage_.get(), presenter::splashImageRect({float(width_), float(height_)}), true);
            traceOnce(splashTraced_, "splash-shown");
            startAfterSplashSoon();
            return;
        }
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        bool frameShown = false;
        for (std::size_t i = 0; i < placed_.size(); ++i) {
            const auto& p = placed_[i];
            if (auto panel = std::dynamic_pointer_cast<Panel>(p.element)) {
                if (auto brush = std::dynamic_pointer_cast<Media::SolidColorBrush>(panel->Background()))
                    fill(cr, p.rect, brush->Color());
            }
            if (auto panel = std::dynamic_pointer_cast<SwapChainPanel>(p.element)) {
                if (auto frame = panel->SwapChain()->Current()) {
                    drawFrame(cr, *frame, p.rect);
                    frameShown = frameShown || !covered(i);
                }
            } else if (auto image = std::dynamic_pointer_cast<Image>(p.element)) {
                if (cairo_surface_t* s = imageSurface(image->Source())) paint(cr, s, p.rect, true);
            }
        }
        // A renderer that took the whole window draws over everything.
        if (auto core = Windows::UI::Core::CoreWindow::GetForCurrentThread())
            if (auto frame = core->SwapChain()->Current()) {
                drawFrame(cr, *frame, {0, 0, float(width_), float(height_)});
                frameShown = true;
            }
        if (frameShown) traceOnce(frameTraced_, "frame-shown");
    }

    static void drawFrame(cairo_t* cr, const SwapChain::Frame& frame, const Rect& r) {
        if (frame.width <= 0 || frame.height <= 0 ||
            frame.pixels.size() < std::size_t(frame.width) * std::size_t(frame.height) * 4)
            return;
        int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, frame.width);
        if (stride != frame.width * 4) return;
        g_autoptr(cairo_surface_t) s = cairo_image_surface_create_for_data(
            const_cast<unsigned char*>(frame.pixels.data()), CAIRO_FORMAT_ARGB32, frame.width, frame.height, stride);
        paint(cr, s, r, false);
    }

    void startAfterSplashSoon() {
        if (!afterSplash_ || startQueued_) return;
        startQueued_ = true;
        // After this frame has reached the screen.
        g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer data) -> gboolean {
            static_cast<AppWindow*>(data)->startAfterSplash();
            return G_SOURCE_REMOVE;
        }, this, nullptr);
    }

    // ---- input

    std::shared_ptr<Windows::UI::Core::PointerEventArgs> pointerArgs(double x, double y) {
        auto args = std::make_shared<Windows::UI::Core::PointerEventArgs>();
        args->Position = {float(x), float(y)};
        return args;
    }

    void raise(Windows::UI::Core::CoreWindow::PointerKind kind, const std::shared_ptr<Windows::UI::Core::PointerEventArgs>& args) {
        if (!contentShown_) return;
        if (auto core = Windows::UI::Core::CoreWindow::GetForCurrentThread()) core->raisePointer(kind, args);
    }

    gboolean button(GdkEventButton* e) {
        using Windows::UI::Core::PointerButton;
        if (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE) return TRUE;  // GDK's own double clicks
        auto args = pointerArgs(e->x, e->y);
        args->ChangedButton = e->button == 1 ? PointerButton::Left : e->button == 2 ? PointerButton::Middle
                              : e->button == 3 ? PointerButton::Right : PointerButton::None;
        if (e->type == GDK_BUTTON_PRESS) {
            gtk_widget_grab_focus(area_);
            GtkSettings* settings = gtk_widget_get_settings(area_);
            int time = 400, distance = 5;
            g_object_get(settings, "gtk-double-click-time", &time, "gtk-double-click-distance", &distance, nullptr);
            bool again = e->button == lastButton_ && e->time - lastPressTime_ <= guint32(time) &&
                         std::abs(e->x - lastX_) <= distance && std::abs(e->y - lastY_) <= distance;
            clicks_ = again ? clicks_ + 1 : 1;
            lastButton_ = e->button;
            lastPressTime_ = e->time;
            lastX_ = e->x;
            lastY_ = e->y;
        }
        args->ClickCount = clicks_;
        raise(e->type == GDK_BUTTON_PRESS ? Windows::UI::Core::CoreWindow::PointerKind::Pressed
                                          : Windows::UI::Core::CoreWindow::PointerKind::Released,
              args);
        return TRUE;
    }

    gboolean motion(GdkEventMotion* e) {
        raise(Windows::UI::Core::CoreWindow::PointerKind::Moved, pointerArgs(e->x, e->y));
        return TRUE;
    }

    gboolean scroll(GdkEventScroll* e) {
        auto args = pointerArgs(e->x, e->y);
        double dx = 0, dy = 0;
        switch (e->direction) {
        case GDK_SCROLL_UP: dy = -1; break;
        case GDK_SCROLL_DOWN: dy = 1; break;
        case GDK_SCROLL_LEFT: dx = -1; break;
        case GDK_SCROLL_RIGHT: dx = 1; break;
        case GDK_SCROLL_SMOOTH: gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(e), &dx, &dy); break;
        }
        if (dx != 0) {
            auto h = pointerArgs(e->x, e->y);
            h->IsHorizontalMouseWheel = true;
            h->MouseWheelDelta = int(std::lround(dx * 120));
            raise(Windows::UI::Core::CoreWindow::PointerKind::Wheel, h);
        }
        if (dy != 0) {
            args->MouseWheelDelta = int(std::lround(-dy * 120));
            raise(Windows::UI::Core::CoreWindow::PointerKind::Wheel, args);
        }
        return TRUE;
    }

    gboolean key(GdkEventKey* e) {
        if (!contentShown_) return FALSE;
        auto core = Windows::UI::Core::CoreWindow::GetForCurrentThread();
        if (!core) return FALSE;
        static const std::map<guint, const char*> names = {
            {GDK_KEY_Return, "Enter"},       {GDK_KEY_KP_Enter, "Enter"},     {GDK_KEY_BackSpace, "Backspace"},
            {GDK_KEY_Tab, "Tab"},            {GDK_KEY_Escape, "Escape"},      {GDK_KEY_Delete, "Delete"},
            {GDK_KEY_Left, "ArrowLeft"},     {GDK_KEY_Right, "ArrowRight"},   {GDK_KEY_Up, "ArrowUp"},
            {GDK_KEY_Down, "ArrowDown"},     {GDK_KEY_Home, "Home"},          {GDK_KEY_End, "End"},
            {GDK_KEY_Page_Up, "PageUp"},     {GDK_KEY_Page_Down, "PageDown"},
        };
        if (auto it = names.find(e->keyval); it != names.end()) {
            auto args = std::make_shared<Windows::UI::Core::KeyEventArgs>();
            args->KeyName = it->second;
            core->raiseKeyDown(args);
            return TRUE;
        }
        gunichar c = gdk_keyval_to_unicode(e->keyval);
        if (c && !g_unichar_iscntrl(c) && !(e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK))) {
            auto args = std::make_shared<Windows::UI::Core::CharacterReceivedEventArgs>();
            args->KeyCode = c;
            core->raiseCharacterReceived(args);
            return TRUE;
        }
        return FALSE;
    }

    struct Shown {
        std::weak_ptr<Windows::UI::Xaml::Controls::WebView> view;
        platform::web::WebViewBackend::WindowPlacement placement;
        bool shown = false;
    };

    SplashLook look_;
    GtkWidget* window_ = nullptr;
    GtkWidget* overlay_ = nullptr;
    GtkWidget* area_ = nullptr;
    GtkWidget* fixed_ = nullptr;
    platform::detail::CairoSurfacePtr splashImage_;
    std::map<std::string, platform::detail::CairoSurfacePtr> images_;
    int width_ = 0, height_ = 0;
    bool contentShown_ = false;
    bool syncQueued_ = false;
    std::atomic<bool> frameQueued_{false};
    std::vector<Placed> placed_;
    std::map<Windows::UI::Xaml::Controls::WebView*, Shown> placements_;
    std::function<void()> afterSplash_;
    bool startQueued_ = false;
    FILE* trace_ = nullptr;
    bool splashTraced_ = false, frameTraced_ = false;
    guint lastButton_ = 0;
    guint32 lastPressTime_ = 0;
    double lastX_ = 0, lastY_ = 0;
    int clicks_ = 0;
};

AppWindow* theWindow = nullptr;

}  // namespace

void open(const SplashLook& look, std::function<void()> afterSplash) {
    if (theWindow) return;
    theWindow = new AppWindow(look);  // lives as long as the process
    windowhost::setCurrent(theWindow);
    theWindow->whenSplashShown(std::move(afterSplash));
}

}  // namespace platform::ui::appwindow
