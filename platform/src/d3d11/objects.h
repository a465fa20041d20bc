// The Direct3D 11 stand-in's objects, shared by the device and its testing interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base.h"
#include "platform/d3d11.h"

namespace platform::d3d11::detail {

extern std::atomic<int> liveDevices;
extern std::atomic<int> liveTextures;
extern std::atomic<int> liveViews;
extern std::atomic<std::uint64_t> totalMaps;

class Device;

class Texture final : public implements<Texture, ID3D11Texture2D> {
public:
    // Content starts as the initial data, or zeros.
    Texture(com_ptr<ID3D11Device> device, const D3D11_TEXTURE2D_DESC& desc, const D3D11_SUBRESOURCE_DATA* initial);
    ~Texture() override;

    HRESULT queryOther(REFIID riid, void** object);

    void GetDevice(ID3D11Device** device) override;
    void GetType(D3D11_RESOURCE_DIMENSION* dimension) override;
    void GetDesc(D3D11_TEXTURE2D_DESC* desc) override;

    ID3D11Device* device() const noexcept { return device_.get(); }
    const D3D11_TEXTURE2D_DESC& desc() const noexcept { return desc_; }
    UINT rowBytes() const noexcept { return desc_.Width * bytesPerPixel(desc_.Format); }

    HRESULT map(D3D11_MAP type, D3D11_MAPPED_SUBRESOURCE& mapped);
    bool unmap();  // false when it was not mapped
    // Mappings for writing that ended, since the texture was made.
    std::uint64_t writes() const noexcept { return writes_.load(); }
    std::vector<std::uint8_t> content() const;
    // Runs `look` on the content in place, holding the texture: no mapping starts meanwhile.
    void lookAt(const std::function<void(const std::uint8_t*)>& look) const;
    // Both calls leave the texture unchanged and return false when it is mapped.
    bool copyFrom(Texture& source);
    bool update(const D3D11_BOX& box, const void* source, UINT sourceRowPitch);

private:
    com_ptr<ID3D11Device> device_;
    const D3D11_TEXTURE2D_DESC desc_;

    // The context (render thread) and the creating thread meet here.
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> content_;  // packed rows
    std::vector<std::uint8_t> staging_;  // what a map hands out, reused from map to map
    std::uint8_t* mapped_ = nullptr;
    UINT mappedPitch_ = 0;
    D3D11_MAP mappedType_{};
    std::atomic<std::uint64_t> writes_{0};
};

class ShaderResourceView final : public implements<ShaderResourceView, ID3D11ShaderResourceView> {
public:
    ShaderResourceView(com_ptr<ID3D11Device> device, com_ptr<ID3D11Texture2D> texture,
                       const D3D11_SHADER_RESOURCE_VIEW_DESC& desc);
    ~ShaderResourceView() override;

    HRESULT queryOther(REFIID riid, void** object);

    void GetDevice(ID3D11Device** device) override;
    void GetResource(ID3D11Resource** resource) override;
    void GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* desc) override;

    Texture& texture() const noexcept { return *static_cast<Texture*>(texture_.get()); }

private:
    com_ptr<ID3D11Device> device_;
    com_ptr<ID3D11Texture2D> texture_;  // the view keeps its texture alive
    const D3D11_SHADER_RESOURCE_VIEW_DESC desc_;
};

// The immediate context lives inside its device and shares the device's count.
class ImmediateContext final : public ID3D11DeviceContext {
public:
    explicit ImmediateContext(Device& device) noexcept : device_(device) {}
    virtual ~ImmediateContext() = default;

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    void GetDevice(ID3D11Device** device) override;
    HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                D3D11_MAPPED_SUBRESOURCE* mapped) override;
    void Unmap(ID3D11Resource* resource, UINT subresource) override;
    void Flush() override;
    void CopyResource(ID3D11Resource* destination, ID3D11Resource* source) override;
    void UpdateSubresource(ID3D11Resource* destination, UINT subresource, const D3D11_BOX* box, const void* source,
                           UINT sourceRowPitch, UINT sourceDepthPitch) override;

    std::atomic<std::uint64_t> maps{0};
    std::atomic<std::uint64_t> failedMaps{0};
    std::atomic<std::uint64_t> unmaps{0};
    std::atomic<std::uint64_t> flushes{0};

private:
    Texture* ownTexture(ID3D11Resource* resource) const noexcept;
    Device& device_;
};

class Device final : public implements<Device, ID3D11Device> {
public:
    Device();
    ~Device() override;

    HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                            ID3D11Texture2D** texture) override;
    HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                     ID3D11ShaderResourceView** view) override;
    void GetImmediateContext(ID3D11DeviceContext** context) override;

    ImmediateContext& context() noexcept { return context_; }

private:
    ImmediateContext context_{*this};
};

// The stand-in's texture behind an interface pointer, or null for a foreign object.
Texture* textureOf(IUnknown* object) noexcept;

}  // namespace platform::d3d11::detail
