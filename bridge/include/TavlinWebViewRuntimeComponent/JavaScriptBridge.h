// The types of the TavlinWebViewRuntimeComponent component, shared by the
// component itself and by every library that activates its class. This header
// is the component's metadata: it needs the platform, never the component.
//
// Class TavlinWebViewRuntimeComponent.JavaScriptBridge
//   - activatable without arguments; no static members, no composition;
//   - default interface IJavaScriptBridge;
//   - allowed for the web: a web view may add it to a page as a web-allowed
//     object, whose PostMessage page scripts call as postMessage;
//   - agile (threading model: both; marshalling: through the free-threaded
//     marshaler), so every method runs on the calling thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "platform/abi.h"
#include "platform/base.h"

namespace TavlinWebViewRuntimeComponent {

// The one activatable class the component serves.
inline constexpr std::u16string_view JavaScriptBridgeClassName = u"TavlinWebViewRuntimeComponent.JavaScriptBridge";
static_assert(JavaScriptBridgeClassName.size() == 46);

namespace metadata {

// Interfaces declared without an explicit ID get a name-based (version 5) UUID:
// SHA-1 over this namespace ID, in network byte order, followed by the UTF-8
// full type name. Both sides derive the same IDs from the same names.
inline constexpr GUID interfaceIdNamespace{
    0xD6009250, 0x8598, 0x4A06, {0x93, 0x41, 0x12, 0x80, 0x89, 0xB7, 0xF5, 0x1F}};

namespace detail {

constexpr std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

constexpr std::array<std::uint8_t, 16> bytesOf(const GUID& id) {
    return {static_cast<std::uint8_t>(id.Data1 >> 24), static_cast<std::uint8_t>(id.Data1 >> 16),
            static_cast<std::uint8_t>(id.Data1 >> 8),  static_cast<std::uint8_t>(id.Data1),
            static_cast<std::uint8_t>(id.Data2 >> 8),  static_cast<std::uint8_t>(id.Data2),
            static_cast<std::uint8_t>(id.Data3 >> 8),  static_cast<std::uint8_t>(id.Data3),
            id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3],
            id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]};
}

// SHA-1 of `prefix` followed by `text`, usable at compile time. The padded
// message is produced byte by byte, so no buffer of the message is needed.
constexpr std::array<std::uint8_t, 20> sha1(const std::array<std::uint8_t, 16>& prefix, std::string_view text) {
    const std::uint64_t length = prefix.size() + text.size();
    const std::uint64_t paddedLength = (length + 9 + 63) / 64 * 64;  // 0x80, then the 64-bit bit length
    auto byteAt = [&](std::uint64_t i) -> std::uint8_t {
        if (i < prefix.size()) return prefix[i];
        if (i < length) return static_cast<std::uint8_t>(text[i - prefix.size()]);
        if (i == length) return 0x80;
        if (i >= paddedLength - 8) return static_cast<std::uint8_t>((length * 8) >> (8 * (paddedLength - 1 - i)));
        return 0;
    };

    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    for (std::uint64_t block = 0; block < paddedLength; block += 64) {
        std::uint32_t w[80] = {};
        for (int t = 0; t < 16; ++t)
            for (int b = 0; b < 4; ++b) w[t] = (w[t] << 8) | byteAt(block + 4 * t + b);
        for (int t = 16; t < 80; ++t) w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int t = 0; t < 80; ++t) {
            std::uint32_t f = 0, k = 0;
            if (t < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (t < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            std::uint32_t next = rotl(a, 5) + f + e + k + w[t];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = next;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }

    std::array<std::uint8_t, 20> digest{};
    for (int i = 0; i < 20; ++i) digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

}  // namespace detail

// The version 5 UUID of `name` in `nameSpace`.
constexpr GUID nameBasedUuid(const GUID& nameSpace, std::string_view name) {
    const auto d = detail::sha1(detail::bytesOf(nameSpace), name);
    GUID id{};
    id.Data1 = (std::uint32_t(d[0]) << 24) | (std::uint32_t(d[1]) << 16) | (std::uint32_t(d[2]) << 8) | d[3];
    id.Data2 = static_cast<std::uint16_t>((d[4] << 8) | d[5]);
    id.Data3 = static_cast<std::uint16_t>((((d[6] & 0x0F) | 0x50) << 8) | d[7]);  // version 5
    id.Data4[0] = static_cast<std::uint8_t>((d[8] & 0x3F) | 0x80);                 // variant 10
    for (int i = 1; i < 8; ++i) id.Data4[i] = d[8 + i];
    return id;
}

constexpr GUID interfaceId(std::string_view fullTypeName) {
    return nameBasedUuid(interfaceIdNamespace, fullTypeName);
}

}  // namespace metadata

// Delegate: receives each text a page posts. Invoke follows IUnknown's methods.
struct MessageEmittedDelegate : IUnknown {
    static constexpr GUID iid = metadata::interfaceId("TavlinWebViewRuntimeComponent.MessageEmittedDelegate");
    virtual HRESULT Invoke(HSTRING message) = 0;

protected:
    ~MessageEmittedDelegate() = default;
};

// Default interface of JavaScriptBridge.
struct IJavaScriptBridge : IInspectable {
    static constexpr GUID iid = metadata::interfaceId("TavlinWebViewRuntimeComponent.IJavaScriptBridge");
    // Keeps `handler` (may be null) as the bridge's only delegate, releasing the previous one.
    virtual HRESULT SetMessageEmittedDelegate(MessageEmittedDelegate* handler) = 0;
    // Hands `message` (null: the empty string) to the delegate, on the calling thread.
    virtual HRESULT PostMessage(HSTRING message) = 0;

protected:
    ~IJavaScriptBridge() = default;
};

namespace detail {

class FunctionMessageEmittedDelegate final
    : public platform::implements<FunctionMessageEmittedDelegate, MessageEmittedDelegate, IAgileObject> {
public:
    explicit FunctionMessageEmittedDelegate(std::function<void(const platform::hstring&)> handler)
        : handler_(std::move(handler)) {}

    HRESULT Invoke(HSTRING message) noexcept override {
        try {
            handler_(platform::hstring::copy_of(message));
            return S_OK;
        } catch (...) {
            return platform::to_hresult();
        }
    }

private:
    std::function<void(const platform::hstring&)> handler_;
};

}  // namespace detail

// A delegate whose body is `handler`, callable from any thread. An exception
// escaping the handler becomes Invoke's HRESULT, with the thread's error information.
inline platform::com_ptr<MessageEmittedDelegate> makeMessageEmittedDelegate(
    std::function<void(const platform::hstring& message)> handler) {
    return platform::make_com<detail::FunctionMessageEmittedDelegate>(std::move(handler));
}

}  // namespace TavlinWebViewRuntimeComponent
