// One reference to a GObject kept as a member (g_autoptr owns those on the stack).
#pragma once

#include <glib-object.h>

#include <memory>

namespace platform::detail {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace platform::detail
