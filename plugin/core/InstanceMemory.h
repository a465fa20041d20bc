// Where web view instances live. Their addresses are the engine's handles, so each
// instance gets addresses no earlier instance had: a handle kept after WebView_destroy
// never names a later view. The memory of an ended instance goes back to the system;
// only its addresses stay taken.
#pragma once

#include <cstddef>

namespace websurface {

// Raises std::bad_alloc when no memory is left.
void* allocateInstanceMemory(std::size_t size);
void releaseInstanceMemory(void* memory, std::size_t size) noexcept;

}  // namespace websurface
