#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/d3d11.h"
#include "platform/testing/d3d11.h"
#include "platform/testing/failures.h"

using namespace platform;
namespace t3d = platform::testing::d3d11;

namespace {

D3D11_TEXTURE2D_DESC dynamicDesc(UINT width, UINT height) {
    return {width, height, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE,
            D3D11_CPU_ACCESS_WRITE, 0};
}

class D3D11 : public ::testing::Test {
protected:
    void SetUp() override {
        textures0 = t3d::liveTextureCount();
        views0 = t3d::liveViewCount();
        ASSERT_EQ(d3d11::createDevice(&device), S_OK);
        device->GetImmediateContext(context.put());
    }
    void TearDown() override { platform::testing::clearAllFailures(); }

    com_ptr<ID3D11Texture2D> texture(const D3D11_TEXTURE2D_DESC& desc, const D3D11_SUBRESOURCE_DATA* data = nullptr) {
        com_ptr<ID3D11Texture2D> t;
        EXPECT_EQ(device->CreateTexture2D(&desc, data, t.put()), S_OK);
        return t;
    }
    com_ptr<ID3D11ShaderResourceView> view(ID3D11Resource* resource) {
        com_ptr<ID3D11ShaderResourceView> v;
        EXPECT_EQ(device->CreateShaderResourceView(resource, nullptr, v.put()), S_OK);
        return v;
    }
    int liveTextures() const { return t3d::liveTextureCount() - textures0; }
    int liveViews() const { return t3d::liveViewCount() - views0; }

    int textures0 = 0, views0 = 0;
    com_ptr<ID3D11Device> device;
    com_ptr<ID3D11DeviceContext> context;
};

TEST_F(D3D11, ViewKeepsItsTextureAliveUntilTheLastReferenceGoes) {
    auto tex = texture(dynamicDesc(8, 4));
    auto srv = view(tex.get());
    EXPECT_EQ(t3d::referenceCount(tex.get()), 2u) << "the view holds one reference";
    EXPECT_EQ(liveTextures(), 1);
    EXPECT_EQ(liveViews(), 1);

    // The instance drops its texture while the engine still draws the view.
    tex = nullptr;
    EXPECT_EQ(liveTextures(), 1);
    com_ptr<ID3D11Resource> resource;
    srv->GetResource(resource.put());
    auto again = resource.as<ID3D11Texture2D>();
    D3D11_TEXTURE2D_DESC desc{};
    again->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 8u);
    resource = nullptr;
    again = nullptr;

    srv = nullptr;
    EXPECT_EQ(liveTextures(), 0);
    EXPECT_EQ(liveViews(), 0);
}

TEST_F(D3D11, ReleasingTheEnginesViewLeavesTheInstancesTexture) {
    auto tex = texture(dynamicDesc(8, 4));
    ID3D11ShaderResourceView* announced = view(tex.get()).detach();  // handed over as a raw reference
    announced->Release();
    EXPECT_EQ(liveViews(), 0);
    EXPECT_EQ(liveTextures(), 1);
    EXPECT_EQ(t3d::referenceCount(tex.get()), 1u);
    tex = nullptr;
    EXPECT_EQ(liveTextures(), 0);
}

TEST_F(D3D11, ChildrenAnswerTheirInterfacesAndKeepTheirDevice) {
    auto tex = texture(dynamicDesc(4, 4));
    auto srv = view(tex.get());

    EXPECT_TRUE(tex.try_as<ID3D11Resource>());
    EXPECT_TRUE(tex.try_as<ID3D11DeviceChild>());
    EXPECT_FALSE(tex.try_as<ID3D11View>());
    EXPECT_EQ(tex.try_as<IUnknown>().get(), static_cast<IUnknown*>(tex.get()));
    EXPECT_TRUE(srv.try_as<ID3D11View>());
    EXPECT_FALSE(srv.try_as<ID3D11Texture2D>());

    D3D11_SHADER_RESOURCE_VIEW_DESC vd{};
    srv->GetDesc(&vd);
    EXPECT_EQ(vd.Format, DXGI_FORMAT_B8G8R8A8_UNORM) << "no description: the texture's format";
    EXPECT_EQ(vd.ViewDimension, D3D11_SRV_DIMENSION_TEXTURE2D);

    for (ID3D11DeviceChild* child : {static_cast<ID3D11DeviceChild*>(tex.get()),
                                     static_cast<ID3D11DeviceChild*>(srv.get()),
                                     static_cast<ID3D11DeviceChild*>(context.get())}) {
        com_ptr<ID3D11Device> d;
        child->GetDevice(d.put());
        EXPECT_EQ(d.get(), device.get());
    }

    const int devices = t3d::liveDeviceCount();
    context = nullptr;
    device = nullptr;
    EXPECT_EQ(t3d::liveDeviceCount(), devices) << "children keep their device";
    tex = nullptr;
    srv = nullptr;
    EXPECT_EQ(t3d::liveDeviceCount(), devices - 1);
}

TEST_F(D3D11, WriteDiscardPadsRowsAndUnmapStoresThemPacked) {
    struct Case {
        UINT width, height;
    } cases[] = {{16, 3}, {10, 4}, {17, 2}, {1, 1}};
    for (auto c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        auto tex = texture(dynamicDesc(c.width, c.height));
        D3D11_MAPPED_SUBRESOURCE m{};
        ASSERT_EQ(context->Map(tex.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
        ASSERT_NE(m.pData, nullptr);
        EXPECT_GE(m.RowPitch, c.width * 4);
        EXPECT_EQ(m.RowPitch % 64, 0u);
        EXPECT_EQ(m.DepthPitch, m.RowPitch * c.height);
        auto* bytes = static_cast<std::uint8_t*>(m.pData);
        for (UINT y = 0; y < c.height; ++y) {
            for (UINT i = 0; i < c.width * 4; ++i) bytes[y * m.RowPitch + i] = std::uint8_t(y * 31 + i);
            std::memset(bytes + y * m.RowPitch + c.width * 4, 0xEE, m.RowPitch - c.width * 4);  // padding
        }
        auto before = t3d::readTexture(tex.get());
        context->Unmap(tex.get(), 0);

        auto after = t3d::readTexture(tex.get());
        EXPECT_EQ(after.desc.Width, c.width);
        ASSERT_EQ(after.pixels.size(), std::size_t(c.width) * c.height * 4);
        for (UINT y = 0; y < c.height; ++y)
            for (UINT i = 0; i < c.width * 4; ++i)
                ASSERT_EQ(after.pixels[y * c.width * 4 + i], std::uint8_t(y * 31 + i)) << "row " << y << " byte " << i;
        EXPECT_NE(before.pixels, after.pixels) << "mapped bytes reach the texture only at Unmap";
    }
}

TEST_F(D3D11, ContextCountsItsCalls) {
    auto tex = texture(dynamicDesc(4, 4));
    auto start = t3d::contextCounts(device.get());
    auto total = t3d::mapCount();
    D3D11_MAPPED_SUBRESOURCE m{};
    ASSERT_EQ(context->Map(tex.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
    EXPECT_EQ(context->Map(tex.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), DXGI_ERROR_INVALID_CALL)
        << "already mapped";
    context->Unmap(tex.get(), 0);
    context->Unmap(tex.get(), 0);  // not mapped any more: not counted
    context->Flush();
    auto end = t3d::contextCounts(device.get());
    EXPECT_EQ(end.maps - start.maps, 2u);
    EXPECT_EQ(end.failedMaps - start.failedMaps, 1u);
    EXPECT_EQ(end.unmaps - start.unmaps, 1u);
    EXPECT_EQ(end.flushes - start.flushes, 1u);
    EXPECT_EQ(t3d::mapCount() - total, 2u);
}

TEST_F(D3D11, InvalidTextureDescriptionsAreRefused) {
    struct Case {
        const char* what;
        void (*change)(D3D11_TEXTURE2D_DESC&);
    } cases[] = {
        {"zero width", [](D3D11_TEXTURE2D_DESC& d) { d.Width = 0; }},
        {"zero height", [](D3D11_TEXTURE2D_DESC& d) { d.Height = 0; }},
        {"too wide", [](D3D11_TEXTURE2D_DESC& d) { d.Width = D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION + 1; }},
        {"two mip levels", [](D3D11_TEXTURE2D_DESC& d) { d.MipLevels = 2; }},
        {"multisampled", [](D3D11_TEXTURE2D_DESC& d) { d.SampleDesc.Count = 4; }},
        {"unknown format", [](D3D11_TEXTURE2D_DESC& d) { d.Format = DXGI_FORMAT_UNKNOWN; }},
        {"dynamic without CPU write", [](D3D11_TEXTURE2D_DESC& d) { d.CPUAccessFlags = 0; }},
        {"dynamic with CPU read", [](D3D11_TEXTURE2D_DESC& d) { d.CPUAccessFlags |= D3D11_CPU_ACCESS_READ; }},
        {"immutable without data", [](D3D11_TEXTURE2D_DESC& d) {
             d.Usage = D3D11_USAGE_IMMUTABLE;
             d.CPUAccessFlags = 0;
         }},
    };
    for (const auto& c : cases) {
        auto desc = dynamicDesc(8, 8);
        c.change(desc);
        ID3D11Texture2D* out = reinterpret_cast<ID3D11Texture2D*>(0x1);
        EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &out), E_INVALIDARG) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
    }
    EXPECT_EQ(liveTextures(), 0);
    auto valid = dynamicDesc(8, 8);
    EXPECT_EQ(device->CreateTexture2D(&valid, nullptr, nullptr), S_FALSE) << "validation only";
}

TEST_F(D3D11, MapRefusesWhatCannotBeWrittenThatWay) {
    auto dynamic = texture(dynamicDesc(4, 4));
    auto plain = dynamicDesc(4, 4);
    plain.Usage = D3D11_USAGE_DEFAULT;
    plain.CPUAccessFlags = 0;
    auto fixed = texture(plain);
    com_ptr<ID3D11Device> other;
    ASSERT_EQ(d3d11::createDevice(&other), S_OK);
    com_ptr<ID3D11Texture2D> foreign;
    auto fd = dynamicDesc(4, 4);
    ASSERT_EQ(other->CreateTexture2D(&fd, nullptr, foreign.put()), S_OK);

    struct Case {
        const char* what;
        ID3D11Resource* resource;
        UINT subresource;
        D3D11_MAP type;
        UINT flags;
    } cases[] = {
        {"default usage", fixed.get(), 0, D3D11_MAP_WRITE_DISCARD, 0},
        {"dynamic mapped for plain write", dynamic.get(), 0, D3D11_MAP_WRITE, 0},
        {"dynamic mapped for read", dynamic.get(), 0, D3D11_MAP_READ, 0},
        {"second subresource", dynamic.get(), 1, D3D11_MAP_WRITE_DISCARD, 0},
        {"unknown flag", dynamic.get(), 0, D3D11_MAP_WRITE_DISCARD, 0x100},
        {"texture of another device", foreign.get(), 0, D3D11_MAP_WRITE_DISCARD, 0},
        {"no resource", nullptr, 0, D3D11_MAP_WRITE_DISCARD, 0},
    };
    for (const auto& c : cases) {
        D3D11_MAPPED_SUBRESOURCE m{reinterpret_cast<void*>(0x1), 7, 7};
        EXPECT_EQ(context->Map(c.resource, c.subresource, c.type, c.flags, &m), E_INVALIDARG) << c.what;
        EXPECT_EQ(m.pData, nullptr) << c.what;
        EXPECT_EQ(m.RowPitch, 0u) << c.what;
    }
    D3D11_MAPPED_SUBRESOURCE m{};
    EXPECT_EQ(context->Map(dynamic.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK) << "nothing was left mapped";
    context->Unmap(dynamic.get(), 0);
}

TEST_F(D3D11, ViewsNeedAShaderResourceTextureOfTheSameDevice) {
    auto target = dynamicDesc(4, 4);
    target.Usage = D3D11_USAGE_DEFAULT;
    target.CPUAccessFlags = 0;
    target.BindFlags = D3D11_BIND_RENDER_TARGET;
    auto unbound = texture(target);
    com_ptr<ID3D11Device> other;
    ASSERT_EQ(d3d11::createDevice(&other), S_OK);
    com_ptr<ID3D11Texture2D> foreign;
    auto fd = dynamicDesc(4, 4);
    ASSERT_EQ(other->CreateTexture2D(&fd, nullptr, foreign.put()), S_OK);
    auto good = texture(dynamicDesc(4, 4));
    D3D11_SHADER_RESOURCE_VIEW_DESC wrongFormat{DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_SRV_DIMENSION_TEXTURE2D, {0, 1}};

    struct Case {
        const char* what;
        ID3D11Resource* resource;
        const D3D11_SHADER_RESOURCE_VIEW_DESC* desc;
    } cases[] = {
        {"not bound as shader resource", unbound.get(), nullptr},
        {"another device's texture", foreign.get(), nullptr},
        {"no resource", nullptr, nullptr},
        {"other format", good.get(), &wrongFormat},
    };
    for (const auto& c : cases) {
        com_ptr<ID3D11ShaderResourceView> v;
        EXPECT_EQ(device->CreateShaderResourceView(c.resource, c.desc, v.put()), E_INVALIDARG) << c.what;
        EXPECT_FALSE(v) << c.what;
    }
    EXPECT_EQ(liveViews(), 0);
}

TEST_F(D3D11, InjectedFailuresReturnTheArmedCodeOnce) {
    auto tex = texture(dynamicDesc(4, 4));
    const HRESULT code = E_OUTOFMEMORY;
    auto desc = dynamicDesc(4, 4);

    platform::testing::failCall("ID3D11Device.CreateTexture2D", code);
    com_ptr<ID3D11Texture2D> t;
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, t.put()), code);
    EXPECT_FALSE(t);
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, t.put()), S_OK);

    platform::testing::failCall("ID3D11Device.CreateShaderResourceView", code);
    com_ptr<ID3D11ShaderResourceView> v;
    EXPECT_EQ(device->CreateShaderResourceView(tex.get(), nullptr, v.put()), code);
    EXPECT_FALSE(v);
    EXPECT_EQ(device->CreateShaderResourceView(tex.get(), nullptr, v.put()), S_OK);

    platform::testing::failCall("ID3D11DeviceContext.Map", code);
    D3D11_MAPPED_SUBRESOURCE m{};
    EXPECT_EQ(context->Map(tex.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), code);
    EXPECT_EQ(m.pData, nullptr);
    EXPECT_EQ(context->Map(tex.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
    context->Unmap(tex.get(), 0);

    platform::testing::failCall("D3D11CreateDevice", code);
    com_ptr<ID3D11Device> d;
    EXPECT_EQ(d3d11::createDevice(&d), code);
    EXPECT_FALSE(d);
}

TEST_F(D3D11, UpdatedContentTravelsThroughCopyToAStagingTexture) {
    auto gpu = dynamicDesc(4, 3);
    gpu.Usage = D3D11_USAGE_DEFAULT;
    gpu.CPUAccessFlags = 0;
    auto source = texture(gpu);
    std::vector<std::uint8_t> patch(2 * 2 * 4, 0x5A);
    D3D11_BOX box{1, 1, 0, 3, 3, 1};
    context->UpdateSubresource(source.get(), 0, &box, patch.data(), 2 * 4, 0);

    auto cpu = dynamicDesc(4, 3);
    cpu.Usage = D3D11_USAGE_STAGING;
    cpu.BindFlags = 0;
    cpu.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    auto staging = texture(cpu);
    context->CopyResource(staging.get(), source.get());

    D3D11_MAPPED_SUBRESOURCE m{};
    ASSERT_EQ(context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
    auto* bytes = static_cast<const std::uint8_t*>(m.pData);
    for (UINT y = 0; y < 3; ++y)
        for (UINT x = 0; x < 4; ++x) {
            bool inBox = x >= 1 && x < 3 && y >= 1;
            EXPECT_EQ(bytes[y * m.RowPitch + x * 4], inBox ? 0x5A : 0) << x << "," << y;
        }
    context->Unmap(staging.get(), 0);
}

TEST_F(D3D11, RenderThreadWritesWhileAnotherThreadCreatesAndReads) {
    auto tex = texture(dynamicDesc(33, 9));
    std::atomic<bool> done{false};
    std::thread render([&] {
        for (int frame = 1; frame <= 300; ++frame) {
            D3D11_MAPPED_SUBRESOURCE m{};
            ASSERT_EQ(context->Map(tex.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
            std::memset(m.pData, frame & 0xFF, m.DepthPitch);
            context->Unmap(tex.get(), 0);
            context->Flush();
        }
        done = true;
    });
    auto shown = view(tex.get());
    int snapshots = 0;
    while (!done || snapshots == 0) {
        auto other = texture(dynamicDesc(5, 5));
        auto v = view(other.get());
        auto snap = t3d::readTexture(tex.get());
        for (auto b : snap.pixels) ASSERT_EQ(b, snap.pixels[0]) << "a frame was read half written";
        // Looked at in place, a frame is whole as well.
        t3d::lookAtTexture(shown.get(), [](const D3D11_TEXTURE2D_DESC& desc, const std::uint8_t* pixels) {
            ASSERT_EQ(desc.Width, 33u);
            for (std::size_t i = 0; i < std::size_t(33) * 9 * 4; ++i)
                ASSERT_EQ(pixels[i], pixels[0]) << "a frame was looked at half written";
        });
        ++snapshots;
    }
    render.join();
    EXPECT_EQ(t3d::readTexture(tex.get()).pixels[0], 300 & 0xFF);
    int last = -1;
    t3d::lookAtTexture(shown.get(), [&](const D3D11_TEXTURE2D_DESC&, const std::uint8_t* pixels) { last = pixels[0]; });
    EXPECT_EQ(last, 300 & 0xFF);
    EXPECT_THROW(t3d::lookAtTexture(nullptr, [](const D3D11_TEXTURE2D_DESC&, const std::uint8_t*) {}),
                 platform::hresult_error);
}

}  // namespace
