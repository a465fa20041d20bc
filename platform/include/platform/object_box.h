// Runtime objects across a binary interface: a projected object (a window, a panel)
// handed to another component as an IInspectable pointer, and taken back on the other
// side as the same object.
#pragma once

#include <memory>

#include "platform/base.h"
#include "platform/object.h"

namespace platform {

// An interface pointer for the object (null for null). Its GetRuntimeClassName is the
// object's runtime class name where it has one.
PLATFORM_API com_ptr<IInspectable> box(std::shared_ptr<Object> object);

// The object behind a pointer made by box (null for null); E_NOINTERFACE for any
// other pointer.
PLATFORM_API std::shared_ptr<Object> unbox(IInspectable* pointer);

template <class T>
std::shared_ptr<T> unbox_as(IInspectable* pointer) {
    return as<T>(unbox(pointer));
}

}  // namespace platform
