// Direct3D 11, held in CPU memory: a device, 2D textures, shader resource views
// and the immediate context. Objects are reference counted and cross library
// boundaries as raw interface pointers, so the interfaces are real vtables.
// Texture pixels live in process memory; the testing interface reads them back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/abi.h"
#include "platform/base.h"

using UINT = std::uint32_t;
using FLOAT = float;
using SIZE_T = std::size_t;

// ---------------------------------------------------------------------------
// Enumerations and descriptions

enum DXGI_FORMAT : UINT {
    DXGI_FORMAT_UNKNOWN = 0,
    DXGI_FORMAT_R8G8B8A8_UNORM = 1,
    DXGI_FORMAT_B8G8R8A8_UNORM = 2,
};

struct DXGI_SAMPLE_DESC {
    UINT Count;
    UINT Quality;
};

enum D3D11_USAGE : UINT {
    D3D11_USAGE_DEFAULT = 0,
    D3D11_USAGE_IMMUTABLE = 1,
    D3D11_USAGE_DYNAMIC = 2,
    D3D11_USAGE_STAGING = 3,
};

enum D3D11_BIND_FLAG : UINT {
    D3D11_BIND_SHADER_RESOURCE = 0x1,
    D3D11_BIND_RENDER_TARGET = 0x2,
};

enum D3D11_CPU_ACCESS_FLAG : UINT {
    D3D11_CPU_ACCESS_WRITE = 0x1,
    D3D11_CPU_ACCESS_READ = 0x2,
};

enum D3D11_MAP : UINT {
    D3D11_MAP_READ = 1,
    D3D11_MAP_WRITE = 2,
    D3D11_MAP_READ_WRITE = 3,
    D3D11_MAP_WRITE_DISCARD = 4,
    D3D11_MAP_WRITE_NO_OVERWRITE = 5,
};

enum D3D11_MAP_FLAG : UINT {
    D3D11_MAP_FLAG_DO_NOT_WAIT = 0x1,
};

enum D3D11_RESOURCE_DIMENSION : UINT {
    D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
    D3D11_RESOURCE_DIMENSION_TEXTURE2D = 1,
};

enum D3D11_SRV_DIMENSION : UINT {
    D3D11_SRV_DIMENSION_UNKNOWN = 0,
    D3D11_SRV_DIMENSION_TEXTURE2D = 1,
};

struct D3D11_TEXTURE2D_DESC {
    UINT Width;
    UINT Height;
    UINT MipLevels;
    UINT ArraySize;
    DXGI_FORMAT Format;
    DXGI_SAMPLE_DESC SampleDesc;
    D3D11_USAGE Usage;
    UINT BindFlags;       // D3D11_BIND_FLAG bits
    UINT CPUAccessFlags;  // D3D11_CPU_ACCESS_FLAG bits
    UINT MiscFlags;
};

struct D3D11_SUBRESOURCE_DATA {
    const void* pSysMem;
    UINT SysMemPitch;
    UINT SysMemSlicePitch;
};

struct D3D11_MAPPED_SUBRESOURCE {
    void* pData;
    UINT RowPitch;
    UINT DepthPitch;
};

struct D3D11_BOX {
    UINT left;
    UINT top;
    UINT front;
    UINT right;
    UINT bottom;
    UINT back;
};

struct D3D11_TEX2D_SRV {
    UINT MostDetailedMip;
    UINT MipLevels;  // UINT32_MAX: all levels from MostDetailedMip
};

struct D3D11_SHADER_RESOURCE_VIEW_DESC {
    DXGI_FORMAT Format;  // DXGI_FORMAT_UNKNOWN: the resource's format
    D3D11_SRV_DIMENSION ViewDimension;
    D3D11_TEX2D_SRV Texture2D;
};

// The largest width or height of a 2D texture.
constexpr UINT D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION = 16384;

// ---------------------------------------------------------------------------
// Interfaces

struct ID3D11Device;

struct ID3D11DeviceChild : IUnknown {
    static constexpr GUID iid{0x7759D4B5, 0xAF8A, 0x455A, {0xA7, 0x58, 0x27, 0xB7, 0xB5, 0x76, 0xE1, 0x8E}};
    // The device that made this object, with a reference for the caller.
    virtual void GetDevice(ID3D11Device** device) = 0;

protected:
    ~ID3D11DeviceChild() = default;
};

struct ID3D11Resource : ID3D11DeviceChild {
    static constexpr GUID iid{0xDBB1CCE1, 0x3A55, 0x4BA4, {0xA6, 0x3C, 0xD8, 0xDA, 0x2D, 0xC3, 0xDA, 0xA2}};
    virtual void GetType(D3D11_RESOURCE_DIMENSION* dimension) = 0;

protected:
    ~ID3D11Resource() = default;
};

struct ID3D11Texture2D : ID3D11Resource {
    static constexpr GUID iid{0x40C4E979, 0x8ADA, 0x4DAC, {0xA8, 0x14, 0x8A, 0xE8, 0x71, 0x4C, 0x8A, 0xF6}};
    virtual void GetDesc(D3D11_TEXTURE2D_DESC* desc) = 0;

protected:
    ~ID3D11Texture2D() = default;
};

struct ID3D11View : ID3D11DeviceChild {
    static constexpr GUID iid{0xCFABEC6A, 0x72DA, 0x45FE, {0xB8, 0x12, 0x53, 0xBA, 0x3E, 0x2E, 0xD0, 0x72}};
    // The viewed resource, with a reference for the caller.
    virtual void GetResource(ID3D11Resource** resource) = 0;

protected:
    ~ID3D11View() = default;
};

struct ID3D11ShaderResourceView : ID3D11View {
    static constexpr GUID iid{0x277BC6BB, 0x54FE, 0x424C, {0x93, 0xFA, 0x7C, 0x6E, 0xCB, 0x7C, 0xF4, 0x8D}};
    virtual void GetDesc(D3D11_SHADER_RESOURCE_VIEW_DESC* desc) = 0;

protected:
    ~ID3D11ShaderResourceView() = default;
};

struct ID3D11DeviceContext : ID3D11DeviceChild {
    static constexpr GUID iid{0x11F5C057, 0x22E7, 0x49BA, {0xA1, 0x7A, 0x5F, 0xFE, 0x94, 0xA3, 0xC0, 0x2F}};
    // Dynamic textures take D3D11_MAP_WRITE_DISCARD: the returned memory's content is
    // undefined and becomes the texture's content at Unmap. Staging textures take
    // READ, WRITE and READ_WRITE as their CPU access flags allow. Rows of the mapped
    // memory are RowPitch bytes apart, which may exceed the row's size.
    virtual HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                        D3D11_MAPPED_SUBRESOURCE* mapped) = 0;
    virtual void Unmap(ID3D11Resource* resource, UINT subresource) = 0;
    virtual void Flush() = 0;
    // Whole-resource copy between textures of the same size and format.
    virtual void CopyResource(ID3D11Resource* destination, ID3D11Resource* source) = 0;
    // Writes CPU memory into a default-usage texture; box null means the whole texture.
    virtual void UpdateSubresource(ID3D11Resource* destination, UINT subresource, const D3D11_BOX* box,
                                   const void* source, UINT sourceRowPitch, UINT sourceDepthPitch) = 0;

protected:
    ~ID3D11DeviceContext() = default;
};

struct ID3D11Device : IUnknown {
    static constexpr GUID iid{0x0DBFDC24, 0x5975, 0x42F1, {0xAE, 0x93, 0xB7, 0x0E, 0xD8, 0x43, 0xA0, 0x11}};
    // A null texture pointer only validates the description (S_FALSE when valid).
    virtual HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                    ID3D11Texture2D** texture) = 0;
    // desc null: a view of the whole resource in the resource's format.
    virtual HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                             ID3D11ShaderResourceView** view) = 0;
    // The one immediate context, with a reference for the caller.
    virtual void GetImmediateContext(ID3D11DeviceContext** context) = 0;

protected:
    ~ID3D11Device() = default;
};

// ---------------------------------------------------------------------------
// Creation

namespace platform::d3d11 {

// A new device with one reference for the caller. Failure point "D3D11CreateDevice".
PLATFORM_API HRESULT createDevice(ID3D11Device** device) noexcept;

inline HRESULT createDevice(com_ptr<ID3D11Device>* device) noexcept {
    return createDevice(device->put());
}

// Bytes per pixel of the formats the device knows; 0 for others.
constexpr UINT bytesPerPixel(DXGI_FORMAT format) noexcept {
    return format == DXGI_FORMAT_R8G8B8A8_UNORM || format == DXGI_FORMAT_B8G8R8A8_UNORM ? 4 : 0;
}

}  // namespace platform::d3d11
