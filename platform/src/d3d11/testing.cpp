#include "platform/testing/d3d11.h"

#include "objects.h"

namespace platform::testing::d3d11 {

namespace detail = platform::d3d11::detail;

int liveDeviceCount() noexcept { return detail::liveDevices.load(); }
int liveTextureCount() noexcept { return detail::liveTextures.load(); }
int liveViewCount() noexcept { return detail::liveViews.load(); }
std::uint64_t mapCount() noexcept { return detail::totalMaps.load(); }

}  // namespace platform::testing::d3d11
