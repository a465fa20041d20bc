// g_autoptr for cairo's objects, which GLib and GTK leave out.
#pragma once

#include <cairo.h>
#include <glib.h>

#include <memory>

G_DEFINE_AUTOPTR_CLEANUP_FUNC(cairo_t, cairo_destroy)
G_DEFINE_AUTOPTR_CLEANUP_FUNC(cairo_surface_t, cairo_surface_destroy)

namespace platform::detail {

struct CairoSurfaceDestroy {
    void operator()(cairo_surface_t* surface) const noexcept { cairo_surface_destroy(surface); }
};
// A cairo surface kept as a member.
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDestroy>;

}  // namespace platform::detail
