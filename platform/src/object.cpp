#include "platform/object.h"

namespace platform {
// Anchors the type information of runtime objects in the platform library.
Object::~Object() = default;
}  // namespace platform
