// References to GObjects kept as members or in callbacks (g_autoptr owns those on the stack).
#pragma once

#include <glib-object.h>

#include <memory>

namespace platform::detail {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// A new reference, shared by the copies of a callback that holds it.
template <typename T>
std::shared_ptr<T> sharedRef(T* object) {
    return std::shared_ptr<T>(static_cast<T*>(g_object_ref(object)), GObjectUnref{});
}

}  // namespace platform::detail
