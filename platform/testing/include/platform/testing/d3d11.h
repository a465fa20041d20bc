// Looking into the Direct3D 11 stand-in in tests: live objects and calls over the
// whole process, besides the inspection every host has (platform/d3d11_readback.h).
#pragma once

#include <cstdint>

#include "platform/d3d11.h"
#include "platform/d3d11_readback.h"

namespace platform::testing::d3d11 {

using platform::d3d11::ContextCounts;
using platform::d3d11::contextCounts;
using platform::d3d11::readTexture;
using platform::d3d11::lookAtTexture;
using platform::d3d11::TextureSnapshot;
using platform::d3d11::textureWrites;

// Objects of all devices in the process that have not been destroyed yet.
PLATFORM_API int liveDeviceCount() noexcept;
PLATFORM_API int liveTextureCount() noexcept;
PLATFORM_API int liveViewCount() noexcept;

// Map calls on all devices since the process started.
PLATFORM_API std::uint64_t mapCount() noexcept;

// The object's current reference count (one AddRef and one Release).
inline ULONG referenceCount(IUnknown* object) noexcept {
    object->AddRef();
    return object->Release();
}

}  // namespace platform::testing::d3d11
