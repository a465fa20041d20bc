#include <algorithm>
#include <cstring>
#include <new>

#include "objects.h"

namespace platform::d3d11 {
namespace detail {

std::atomic<int> liveDevices{0};
std::atomic<int> liveTextures{0};
std::atomic<int> liveViews{0};
std::atomic<std::uint64_t> totalMaps{0};

namespace {

// Mapped rows are padded the way a GPU pads them, so callers must honour RowPitch.
constexpr UINT kRowAlignment = 64;

UINT alignedPitch(UINT rowBytes) noexcept { return (rowBytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment; }

HRESULT validate(const D3D11_TEXTURE2D_DESC& d, const D3D11_SUBRESOURCE_DATA* initial) noexcept {
    if (d.Width == 0 || d.Height == 0) return E_INVALIDARG;
    if (d.Width > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION || d.Height > D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION)
        return E_INVALIDARG;
    // One subresource per texture is all the stand-in keeps.
    if (d.MipLevels != 1 || d.ArraySize != 1) return E_INVALIDARG;
    if (bytesPerPixel(d.Format) == 0) return E_INVALIDARG;
    if (d.SampleDesc.Count != 1 || d.SampleDesc.Quality != 0) return E_INVALIDARG;
    if (d.MiscFlags != 0) return E_INVALIDARG;
    if (d.BindFlags & ~UINT(D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET)) return E_INVALIDARG;
    if (d.CPUAccessFlags & ~UINT(D3D11_CPU_ACCESS_WRITE | D3D11_CPU_ACCESS_READ)) return E_INVALIDARG;
    switch (d.Usage) {
        case D3D11_USAGE_DEFAULT:
            if (d.CPUAccessFlags != 0) return E_INVALIDARG;
            break;
        case D3D11_USAGE_IMMUTABLE:
            if (d.CPUAccessFlags != 0 || !initial) return E_INVALIDARG;
            break;
        case D3D11_USAGE_DYNAMIC:
            if (d.CPUAccessFlags != D3D11_CPU_ACCESS_WRITE || (d.BindFlags & D3D11_BIND_RENDER_TARGET))
                return E_INVALIDARG;
            break;
        case D3D11_USAGE_STAGING:
            if (d.CPUAccessFlags == 0 || d.BindFlags != 0) return E_INVALIDARG;
            break;
        default:
            return E_INVALIDARG;
    }
    if (initial && (!initial->pSysMem || initial->SysMemPitch < d.Width * bytesPerPixel(d.Format)))
        return E_INVALIDARG;
    return S_OK;
}

}  // namespace

Texture* textureOf(IUnknown* object) noexcept {
    // Foreign objects never derive from the stand-in's class.
    return object ? dynamic_cast<Texture*>(object) : nullptr;
}

// ---------------------------------------------------------------------------
// Texture

Texture::Texture(com_ptr<ID3D11Device> device, const D3D11_TEXTURE2D_DESC& desc, const D3D11_SUBRESOURCE_DATA* initial)
    : device_(std::move(device)), desc_(desc), content_(std::size_t(rowBytes()) * desc.Height) {
    if (initial) {
        const auto* src = static_cast<const std::uint8_t*>(initial->pSysMem);
        for (UINT y = 0; y < desc_.Height; ++y)
            std::memcpy(content_.data() + std::size_t(y) * rowBytes(), src + std::size_t(y) * initial->SysMemPitch,
                        rowBytes());
    }
    liveTextures.fetch_add(1);
}

Texture::~Texture() { liveTextures.fetch_sub(1); }

HRESULT Texture::queryOther(REFIID riid, void** object) {
    if (riid == ID3D11Resource::iid)
        *object = static_cast<ID3D11Resource*>(this);
    else if (riid == ID3D11DeviceChild::iid)
        *object = static_cast<ID3D11DeviceChild*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

void Texture::GetDevice(ID3D11Device** device) { device_.copy_to(device); }
void Texture::GetType(D3D11_RESOURCE_DIMENSION* dimension) { *dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D; }
void Texture::GetDesc(D3D11_TEXTURE2D_DESC* desc) { *desc = desc_; }

HRESULT Texture::map(D3D11_MAP type, D3D11_MAPPED_SUBRESOURCE& mapped) {
    const bool canRead = desc_.CPUAccessFlags & D3D11_CPU_ACCESS_READ;
    const bool canWrite = desc_.CPUAccessFlags & D3D11_CPU_ACCESS_WRITE;
    bool allowed = false;
    if (desc_.Usage == D3D11_USAGE_DYNAMIC) {
        allowed = type == D3D11_MAP_WRITE_DISCARD;
    } else if (desc_.Usage == D3D11_USAGE_STAGING) {
        allowed = (type == D3D11_MAP_READ && canRead) || (type == D3D11_MAP_WRITE && canWrite) ||
                  (type == D3D11_MAP_READ_WRITE && canRead && canWrite);
    }
    if (!allowed) return E_INVALIDARG;

    std::lock_guard lock(mutex_);
    if (mapped_) return DXGI_ERROR_INVALID_CALL;
    const UINT pitch = alignedPitch(rowBytes());
    try {
        staging_.resize(std::size_t(pitch) * desc_.Height);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Write-discard leaves the old content undefined, as a GPU does: the buffer is reused
    // as it is, not cleared.
    if (type != D3D11_MAP_WRITE_DISCARD)
        for (UINT y = 0; y < desc_.Height; ++y)
            std::memcpy(staging_.data() + std::size_t(y) * pitch, content_.data() + std::size_t(y) * rowBytes(),
                        rowBytes());
    mapped_ = staging_.data();
    mappedPitch_ = pitch;
    mappedType_ = type;
    mapped = {mapped_, pitch, pitch * desc_.Height};
    return S_OK;
}

bool Texture::unmap() {
    std::lock_guard lock(mutex_);
    if (!mapped_) return false;
    if (mappedType_ != D3D11_MAP_READ) {
        if (mappedPitch_ == rowBytes()) {
            content_.swap(staging_);  // rows without padding: the mapped buffer becomes the content
        } else {
            for (UINT y = 0; y < desc_.Height; ++y)
                std::memcpy(content_.data() + std::size_t(y) * rowBytes(),
                            staging_.data() + std::size_t(y) * mappedPitch_, rowBytes());
        }
    }
    if (mappedType_ != D3D11_MAP_READ) writes_.fetch_add(1);
    mapped_ = nullptr;
    return true;
}

std::vector<std::uint8_t> Texture::content() const {
    std::lock_guard lock(mutex_);
    return content_;
}

void Texture::lookAt(const std::function<void(const std::uint8_t*)>& look) const {
    std::lock_guard lock(mutex_);
    look(content_.data());
}

bool Texture::copyFrom(Texture& source) {
    std::scoped_lock lock(mutex_, source.mutex_);
    if (mapped_ || source.mapped_) return false;
    content_ = source.content_;
    return true;
}

bool Texture::update(const D3D11_BOX& box, const void* source, UINT sourceRowPitch) {
    std::lock_guard lock(mutex_);
    if (mapped_) return false;
    const UINT bpp = bytesPerPixel(desc_.Format);
    const std::size_t bytes = std::size_t(box.right - box.left) * bpp;
    const auto* src = static_cast<const std::uint8_t*>(source);
    for (UINT y = box.top; y < box.bottom; ++y)
        std::memcpy(content_.data() + std::size_t(y) * rowBytes() + std::size_t(box.left) * bpp,
                    src + std::size_t(y - box.top) * sourceRowPitch, bytes);
    return true;
}

// ---------------------------------------------------------------------------
// Shader resource view

ShaderResourceView::ShaderResourceView(com_ptr<ID3D11Device> device, com_ptr<ID3D11Texture2D> texture,
                                       const D3D11_SHADER_RESOURCE_VIEW_DESC& desc)
    : device_(std::move(device)), texture_(std::move(texture)), desc_(desc) {
    liveViews.fetch_add(1);
}

ShaderResourceView::~ShaderResourceView() { liveViews.fetch_sub(1); }

HRESULT ShaderResourceView::queryOther(REFIID riid, void** object) {
    if (riid == ID3D11View::iid)
        *object = static_cast<ID3D11View*>(this);
    else if (riid == ID3D11DeviceChild::iid)
        *object = static_cast<ID3D11DeviceChild*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

void ShaderResourceView::GetDevice(ID3D11Device** device) { device_.copy_to(device); }

void ShaderResourceView::GetResource(ID3D11Resource** resource) {
    texture_->AddRef();
    *resource = texture_.get();
}

void ShaderResourceView::GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* desc) { *desc = desc_; }

// ---------------------------------------------------------------------------
// Immediate context

HRESULT ImmediateContext::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid == IUnknown::iid || riid == ID3D11DeviceChild::iid || riid == ID3D11DeviceContext::iid) {
        *object = static_cast<ID3D11DeviceContext*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG ImmediateContext::AddRef() { return device_.AddRef(); }
ULONG ImmediateContext::Release() { return device_.Release(); }

void ImmediateContext::GetDevice(ID3D11Device** device) {
    device_.AddRef();
    *device = &device_;
}

Texture* ImmediateContext::ownTexture(ID3D11Resource* resource) const noexcept {
    Texture* t = textureOf(resource);
    return t && t->device() == &device_ ? t : nullptr;
}

HRESULT ImmediateContext::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                              D3D11_MAPPED_SUBRESOURCE* mapped) {
    maps.fetch_add(1);
    totalMaps.fetch_add(1);
    HRESULT h = injectedFailure("ID3D11DeviceContext.Map");
    Texture* texture = ownTexture(resource);
    if (SUCCEEDED(h) && (!texture || !mapped || subresource != 0 || (mapFlags & ~UINT(D3D11_MAP_FLAG_DO_NOT_WAIT))))
        h = E_INVALIDARG;
    if (SUCCEEDED(h)) h = texture->map(mapType, *mapped);
    if (FAILED(h)) {
        failedMaps.fetch_add(1);
        if (mapped) *mapped = {};
    }
    return h;
}

void ImmediateContext::Unmap(ID3D11Resource* resource, UINT subresource) {
    Texture* texture = ownTexture(resource);
    if (texture && subresource == 0 && texture->unmap()) unmaps.fetch_add(1);
}

void ImmediateContext::Flush() { flushes.fetch_add(1); }

void ImmediateContext::CopyResource(ID3D11Resource* destination, ID3D11Resource* source) {
    // Invalid calls are dropped, as the device drops them.
    Texture* dst = ownTexture(destination);
    Texture* src = ownTexture(source);
    if (!dst || !src || dst == src) return;
    const auto &a = dst->desc(), &b = src->desc();
    if (a.Width != b.Width || a.Height != b.Height || a.Format != b.Format || a.Usage == D3D11_USAGE_IMMUTABLE) return;
    dst->copyFrom(*src);
}

void ImmediateContext::UpdateSubresource(ID3D11Resource* destination, UINT subresource, const D3D11_BOX* box,
                                         const void* source, UINT sourceRowPitch, UINT) {
    Texture* dst = ownTexture(destination);
    if (!dst || subresource != 0 || !source || dst->desc().Usage != D3D11_USAGE_DEFAULT) return;
    const auto& d = dst->desc();
    D3D11_BOX whole{0, 0, 0, d.Width, d.Height, 1};
    const D3D11_BOX& b = box ? *box : whole;
    if (b.left >= b.right || b.top >= b.bottom || b.right > d.Width || b.bottom > d.Height) return;
    if (sourceRowPitch < (b.right - b.left) * bytesPerPixel(d.Format) && b.bottom - b.top > 1) return;
    dst->update(b, source, sourceRowPitch);
}

// ---------------------------------------------------------------------------
// Device

Device::Device() { liveDevices.fetch_add(1); }
Device::~Device() { liveDevices.fetch_sub(1); }

HRESULT Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                ID3D11Texture2D** texture) {
    if (texture) *texture = nullptr;
    if (HRESULT h = injectedFailure("ID3D11Device.CreateTexture2D"); FAILED(h)) return h;
    if (!desc) return E_INVALIDARG;
    if (HRESULT h = validate(*desc, initialData); FAILED(h)) return h;
    if (!texture) return S_FALSE;
    try {
        com_ptr<ID3D11Device> self;
        self.copy_from(this);
        *texture = make_com<Texture>(std::move(self), *desc, initialData).detach();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT Device::CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                         ID3D11ShaderResourceView** view) {
    if (view) *view = nullptr;
    if (HRESULT h = injectedFailure("ID3D11Device.CreateShaderResourceView"); FAILED(h)) return h;
    Texture* texture = textureOf(resource);
    if (!texture || texture->device() != this) return E_INVALIDARG;
    const auto& td = texture->desc();
    if (!(td.BindFlags & D3D11_BIND_SHADER_RESOURCE)) return E_INVALIDARG;
    D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc{td.Format, D3D11_SRV_DIMENSION_TEXTURE2D, {0, 1}};
    if (desc) {
        if (desc->ViewDimension != D3D11_SRV_DIMENSION_TEXTURE2D) return E_INVALIDARG;
        if (desc->Format != DXGI_FORMAT_UNKNOWN && desc->Format != td.Format) return E_INVALIDARG;
        if (desc->Texture2D.MostDetailedMip != 0 ||
            (desc->Texture2D.MipLevels != 1 && desc->Texture2D.MipLevels != UINT32_MAX))
            return E_INVALIDARG;
    }
    if (!view) return S_FALSE;
    try {
        com_ptr<ID3D11Device> self;
        self.copy_from(this);
        com_ptr<ID3D11Texture2D> viewed;
        viewed.copy_from(texture);
        *view = make_com<ShaderResourceView>(std::move(self), std::move(viewed), viewDesc).detach();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

void Device::GetImmediateContext(ID3D11DeviceContext** context) {
    context_.AddRef();
    *context = &context_;
}

}  // namespace detail

HRESULT createDevice(ID3D11Device** device) noexcept {
    if (!device) return E_POINTER;
    *device = nullptr;
    if (HRESULT h = injectedFailure("D3D11CreateDevice"); FAILED(h)) return h;
    try {
        *device = make_com<detail::Device>().detach();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace platform::d3d11
