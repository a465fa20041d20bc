#include "platform/d3d11_readback.h"

#include "objects.h"

namespace platform::d3d11 {

namespace {

detail::Texture& textureOfView(ID3D11ShaderResourceView* view) {
    auto* v = view ? dynamic_cast<detail::ShaderResourceView*>(view) : nullptr;
    if (!v) throw hresult_invalid_argument("not a view of this device");
    return v->texture();
}

}  // namespace

TextureSnapshot readTexture(ID3D11Texture2D* texture) {
    detail::Texture* t = detail::textureOf(texture);
    if (!t) throw hresult_invalid_argument("not a texture of this device");
    return {t->desc(), t->content()};
}

TextureSnapshot readTexture(ID3D11ShaderResourceView* view) {
    const detail::Texture& texture = textureOfView(view);
    return {texture.desc(), texture.content()};
}

void lookAtTexture(ID3D11ShaderResourceView* view,
                   const std::function<void(const D3D11_TEXTURE2D_DESC&, const std::uint8_t* pixels)>& look) {
    const detail::Texture& texture = textureOfView(view);
    const D3D11_TEXTURE2D_DESC desc = texture.desc();
    texture.lookAt([&](const std::uint8_t* pixels) { look(desc, pixels); });
}

std::uint64_t textureWrites(ID3D11ShaderResourceView* view) {
    return textureOfView(view).writes();
}

ContextCounts contextCounts(ID3D11Device* device) {
    auto* d = device ? dynamic_cast<detail::Device*>(device) : nullptr;
    if (!d) throw hresult_invalid_argument("not a device of this stand-in");
    auto& c = d->context();
    return {c.maps.load(), c.failedMaps.load(), c.unmaps.load(), c.flushes.load()};
}

}  // namespace platform::d3d11
