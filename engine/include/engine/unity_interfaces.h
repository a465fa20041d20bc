// The engine's native plug-in interface: the registry the engine hands to a plug-in
// in UnityPluginLoad, and the graphics interface that gives out its Direct3D 11 device.
//
// A plug-in asks the registry by a 128-bit interface id:
//     auto* graphics = interfaces->Get<IUnityGraphicsD3D11>();
//     ID3D11Device* device = graphics ? graphics->GetDevice() : nullptr;
// Interfaces are owned by the engine and stay valid while the plug-in is loaded.
#pragma once

#include <cstdint>

#include "platform/d3d11.h"

// The id of an interface in the registry.
struct UnityInterfaceGUID {
    std::uint64_t high;
    std::uint64_t low;

    friend constexpr bool operator==(const UnityInterfaceGUID& a, const UnityInterfaceGUID& b) noexcept {
        return a.high == b.high && a.low == b.low;
    }
};

// Base of every interface kept in the registry.
struct IUnityInterface {
protected:
    ~IUnityInterface() = default;
};

struct IUnityInterfaces {
    // The interface registered under the id, or null.
    virtual IUnityInterface* GetInterface(UnityInterfaceGUID guid) = 0;
    // Registers (or, with null, removes) an interface; a plug-in may publish its own.
    virtual void RegisterInterface(UnityInterfaceGUID guid, IUnityInterface* ptr) = 0;

    template <class T>
    T* Get() {
        return static_cast<T*>(GetInterface(T::guid));
    }
    template <class T>
    void Register(T* ptr) {
        RegisterInterface(T::guid, ptr);
    }

protected:
    ~IUnityInterfaces() = default;
};

struct IUnityGraphicsD3D11 : IUnityInterface {
    static constexpr UnityInterfaceGUID guid{0x73CF9B33604D46C9ull, 0xA7B2E1C05F3D8E41ull};

    // The device the engine renders with; owned by the engine, not counted for the caller.
    virtual ID3D11Device* GetDevice() = 0;

protected:
    ~IUnityGraphicsD3D11() = default;
};

// The plug-in's entry points, looked up by these names.
using UnityPluginLoadFn = void (*)(IUnityInterfaces* interfaces);
using UnityPluginUnloadFn = void (*)();
