// Looking into the Direct3D 11 stand-in: what a texture holds and what a device's
// context was asked to do. For hosts that show or check what a plug-in drew.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/d3d11.h"

namespace platform::d3d11 {

// A texture's content as of its last Unmap (or creation): rows packed top to bottom,
// Width × bytes-per-pixel bytes each, no gap.
struct TextureSnapshot {
    D3D11_TEXTURE2D_DESC desc{};
    std::vector<std::uint8_t> pixels;

    UINT rowBytes() const noexcept { return desc.Width * bytesPerPixel(desc.Format); }
    const std::uint8_t* pixel(UINT x, UINT y) const noexcept {
        return pixels.data() + static_cast<std::size_t>(y) * rowBytes() + x * bytesPerPixel(desc.Format);
    }
};

// Raise hresult_invalid_argument for objects that this stand-in did not make.
PLATFORM_API TextureSnapshot readTexture(ID3D11Texture2D* texture);
PLATFORM_API TextureSnapshot readTexture(ID3D11ShaderResourceView* view);

// Runs `look` on what the view's texture holds, laid out as TextureSnapshot's pixels, without
// copying it: a frame checked at every render costs no copy of its own. The texture is held
// meanwhile (a Map waits), so `look` must be short and must not call into the texture.
PLATFORM_API void lookAtTexture(ID3D11ShaderResourceView* view,
                                const std::function<void(const D3D11_TEXTURE2D_DESC&, const std::uint8_t* pixels)>& look);

// Mappings for writing that ended on the view's texture (one per frame copied into it).
PLATFORM_API std::uint64_t textureWrites(ID3D11ShaderResourceView* view);

// Calls made on one device's immediate context since the device was created.
struct ContextCounts {
    std::uint64_t maps = 0;        // every Map call, failed ones included
    std::uint64_t failedMaps = 0;
    std::uint64_t unmaps = 0;      // Unmap calls that ended a mapping
    std::uint64_t flushes = 0;
};
PLATFORM_API ContextCounts contextCounts(ID3D11Device* device);

}  // namespace platform::d3d11
