// Process-wide state of the component: the count of its live objects.
#pragma once

#include <atomic>
#include <cstdint>

#if defined(__GNUC__)
#define TAVLIN_COMPONENT_API __attribute__((visibility("default")))
#else
#define TAVLIN_COMPONENT_API
#endif

namespace TavlinWebViewRuntimeComponent {

// Live objects of the component: bridges, factories and their weak-reference
// blocks. The library may be unloaded only when it is zero.
extern std::atomic<std::uint32_t> moduleObjectCount;

// Counts its owner in moduleObjectCount for as long as it lives.
class ModuleObject {
public:
    ModuleObject() noexcept { moduleObjectCount.fetch_add(1, std::memory_order_relaxed); }
    ModuleObject(const ModuleObject&) = delete;
    ModuleObject& operator=(const ModuleObject&) = delete;
    // Release ordering: whoever reads zero with acquire sees the object's end.
    ~ModuleObject() { moduleObjectCount.fetch_sub(1, std::memory_order_release); }
};

}  // namespace TavlinWebViewRuntimeComponent
